// Test helpers for notifications: a private session bus (a dbus-daemon of its own, which
// starts no services) and a desktop notification service on it that records every Notify call.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawnp so that the daemon inherits the test process's environment.
extern char** environ;

namespace ravo::notifications::testing {

// A dbus-daemon on a socket in a temporary directory, stopped when the object goes.
class PrivateSessionBus {
 public:
  // Any failure here leaves address() empty: a directory that cannot be made, a pipe that cannot
  // be opened, a daemon that cannot be spawned, or one that prints no address line.
  PrivateSessionBus() {
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array and not a
    // string literal.
    char pattern[] = "/tmp/ravo-bus-XXXXXX";
    if (!mkdtemp(pattern)) return;
    directory_ = pattern;
    std::filesystem::path config = directory_ / "bus.conf";
    // The configuration makes a session-type bus listening only on the socket in the new
    // directory, with EXTERNAL authentication and a policy that lets any client own any name and
    // send anywhere; it names no service directories.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>"
        << "<listen>unix:path=" << (directory_ / "socket").string() << "</listen>"
        << "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    int output[2];
    // With O_CLOEXEC the daemon keeps neither original end; it only gets the write end duplicated
    // as its standard output.
    if (pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The daemon's own remarks (such as a file limit it may not raise) are not the test's.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string configArgument = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address"), configArgument.data(), nullptr};
    // On a failed spawn pid_ is set to -1, so the read loop below is skipped and stop() does
    // nothing.
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read returns 0 once the daemon exits or closes its
    // output, instead of blocking for ever.
    close(output[1]);
    // The daemon prints its address once it listens.
    std::string line;
    pollfd ready{output[0], POLLIN, 0};
    // Reads until a newline arrives. Each poll waits up to 30 s, and end of file or a read error
    // stops the loop early.
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&ready, 1, 30000) == 1) {
      char buffer[256];
      ssize_t count = read(output[0], buffer, sizeof buffer);
      if (count <= 0) break;
      line.append(buffer, static_cast<std::size_t>(count));
    }
    close(output[0]);
    // Only the first line is kept as the address; with no newline the address stays empty.
    if (auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
  }
  // The daemon is stopped before its socket's directory is removed.
  ~PrivateSessionBus() {
    stop();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }

  // Safe to call more than once: after the daemon has been signalled and reaped, pid_ is reset so
  // later calls return at once.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path directory_;
  pid_t pid_ = -1;
  std::string address_;
};

// One Notify call as the service received it. Hint values are in GVariant's text form with
// their type, e.g. "byte 0x01", "'message-new-instant'", "true".
struct ReceivedNotification {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Keyed by hint name, with each value printed with its type as described above.
  std::map<std::string, std::string> hints;
  std::int32_t expireTimeout = 0;
};

// Owns org.freedesktop.Notifications on a bus and records what it is asked to show, on a
// thread of its own.
class NotificationServiceRecorder {
 public:
  // With `answersCapabilities` false, the service never answers GetCapabilities (as a hung
  // service does).
  NotificationServiceRecorder(const std::string& busAddress, std::vector<std::string> capabilities,
                              bool answersCapabilities = true)
      : capabilities_(std::move(capabilities)), answersCapabilities_(answersCapabilities) {
    // The constructor blocks until run() has connected, registered and asked for the name, or
    // failed. Only then are owned() and loop_ meaningful.
    thread_ = std::thread([this, busAddress] { run(busAddress); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~NotificationServiceRecorder() {
    // loop_ is null when connecting or parsing the introspection failed; run() then ends by itself
    // and only the join is needed. Otherwise the quit is handed to the service thread's context so
    // that the loop is stopped from its own thread.
    if (loop_) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  NotificationServiceRecorder(const NotificationServiceRecorder&) = delete;
  NotificationServiceRecorder& operator=(const NotificationServiceRecorder&) = delete;

  // True once the service owns its name on the bus.
  bool owned() const { return owned_; }

  // The calls received so far, after waiting (up to a minute) until there are `count`.
  std::vector<ReceivedNotification> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After the minute it returns whatever has arrived, which may be fewer than `count`, so
    // callers must check the size.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.size() >= count; });
    return received_;
  }

  // The calls received so far.
  std::vector<ReceivedNotification> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // How often the service was asked for its capabilities.
  int capabilityQuestions() {
    std::lock_guard lock(mutex_);
    return capabilityQuestions_;
  }

 private:
  // Only this one interface is registered; its four methods match the names that handle()
  // dispatches on.
  static constexpr const char* kIntrospection =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/></method>"
      "</interface></node>";

  void run(const std::string& busAddress) {
    // The context is made the thread default before connecting and registering, so that method
    // calls for the object are dispatched on this thread's loop.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (bus && node) {
      // Without this, the daemon going away while the test still runs could end the whole test
      // process.
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      static const GDBusInterfaceVTable vtable = {
          &NotificationServiceRecorder::handle, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
      // owned_ stays false when the call fails or gives no reply; it is true only when the reply
      // is 1.
      if (reply) {
        std::uint32_t result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;  // primary owner
        g_variant_unref(reply);
      }
      // The loop is created only on success, which is how the destructor tells whether it must
      // quit it.
      loop_ = g_main_loop_new(context_, FALSE);
    }
    {
      std::lock_guard lock(mutex_);
      // started_ is set on the failure path as well, so the constructor never waits for ever.
      started_ = true;
    }
    changed_.notify_all();
    if (loop_) g_main_loop_run(loop_);
    if (loop_) g_main_loop_unref(loop_);
    // Held GetCapabilities calls get an error now instead of leaving the caller to run into its
    // own timeout; returning also gives up the held invocation.
    for (GDBusMethodInvocation* unanswered : unanswered_) {
      g_dbus_method_invocation_return_dbus_error(unanswered, "org.freedesktop.DBus.Error.Failed",
                                                 "the service ends");
    }
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
    // The context is popped before its last reference is dropped.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs on the service thread, called by GDBus for every method call on the registered object;
  // `self` is the recorder given at registration.
  static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer self) {
    auto* recorder = static_cast<NotificationServiceRecorder*>(self);
    std::string name = method;
    if (name == "GetCapabilities") {
      {
        std::lock_guard lock(recorder->mutex_);
        // Counted even when the question goes unanswered, so tests can see that a hung service was
        // asked.
        ++recorder->capabilityQuestions_;
      }
      if (!recorder->answersCapabilities_) {
        // The invocation is kept without a reply, so the caller waits until its own timeout or
        // until run() fails it at the end.
        recorder->unanswered_.push_back(invocation);
        return;
      }
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : recorder->capabilities_) {
        g_variant_builder_add(&list, "s", capability.c_str());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (name == "Notify") {
      ReceivedNotification notification;
      const gchar *appName, *icon, *summary, *body;
      GVariantIter *actions, *hints;
      // The &s strings point into `parameters` and are only valid during this call, so they are
      // copied into std::string below. The as and a{sv} arguments come out as iterators that must
      // be freed.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &notification.replacesId, &icon,
                    &summary, &body, &actions, &hints, &notification.expireTimeout);
      notification.appName = appName;
      notification.appIcon = icon;
      notification.summary = summary;
      notification.body = body;
      const gchar* action;
      while (g_variant_iter_next(actions, "&s", &action)) notification.actions.push_back(action);
      const gchar* key;
      GVariant* value;
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        // TRUE adds type annotations, giving forms like "byte 0x01".
        gchar* text = g_variant_print(value, TRUE);
        notification.hints[key] = text;
        g_free(text);
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      std::uint32_t id;
      {
        std::lock_guard lock(recorder->mutex_);
        recorder->received_.push_back(std::move(notification));
        // The returned id is the count of calls recorded so far, so the first Notify gets 1 and
        // the second gets 2.
        id = static_cast<std::uint32_t>(recorder->received_.size());
      }
      // Waiters are woken after the lock is released, so waitFor can take it at once.
      recorder->changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "recorder", "ravo tests", "1", "1.2"));
    } else {
      // CloseNotification, and anything else, is answered with an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::vector<std::string> capabilities_;
  bool answersCapabilities_ = true;
  // Only touched by handle() and the end of run(), which both run on the service thread, so it
  // needs no lock.
  std::vector<GDBusMethodInvocation*> unanswered_;  // the service's thread only
  int capabilityQuestions_ = 0;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Written by the service thread before started_ is set under the mutex, and read only after the
  // constructor has seen started_.
  bool owned_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::vector<ReceivedNotification> received_;
};

}  // namespace ravo::notifications::testing
