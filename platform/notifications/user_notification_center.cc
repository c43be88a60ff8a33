#include "platform/notifications/user_notification_center.h"

#include <errno.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ravo::notifications {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultSoundName = "message-new-instant";
// How long connecting to the bus (with its authentication) may take.
constexpr guint kConnectTimeoutMs = 5000;
// How long learning the service's capabilities may take (the service may be started on
// demand by the bus).
constexpr int kCapabilitiesTimeoutMs = 5000;

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
using ConnectionHandle = std::unique_ptr<GDBusConnection, GObjectDeleter<GDBusConnection>>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// The session bus's address; none when there is no session bus to be found. GLib's own
// lookup is not used because it falls back to launching a bus.
std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat status;
    if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
      char* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return std::nullopt;
}

std::uint8_t urgencyOf(UNNotificationInterruptionLevel level) {
  switch (level) {
    case UNNotificationInterruptionLevel::passive:
      return 0;  // low
    case UNNotificationInterruptionLevel::active:
    case UNNotificationInterruptionLevel::timeSensitive:
      return 1;  // normal: shown at once, leaves the screen by itself
    case UNNotificationInterruptionLevel::critical:
      return 2;  // critical: stays until dismissed, shown through do-not-disturb
  }
  return 1;
}

// Text as D-Bus carries it: valid UTF-8 without NUL characters.
std::string validUTF8(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\0') clean.push_back(c);
  }
  if (g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) return clean;
  char* valid = g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The arguments of Notify: (app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout).
GVariant* notifyParameters(const UNNotificationRequest& request, bool bodyMarkup) {
  const UNMutableNotificationContent& content = request.content();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency",
                        g_variant_new_byte(urgencyOf(content.interruptionLevel())));
  if (content.sound()) {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kDefaultSoundName));
  } else {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }
  g_variant_builder_add(&hints, "{sv}", "x-notification-identifier",
                        g_variant_new_string(request.identifier().c_str()));
  if (!content.threadIdentifier().empty()) {
    g_variant_builder_add(&hints, "{sv}", "x-thread-identifier",
                          g_variant_new_string(content.threadIdentifier().c_str()));
  }
  // The body is plain text; a service that reads markup would take "<" and "&" as tags.
  char* body = bodyMarkup ? g_markup_escape_text(content.body().c_str(), -1)
                          : g_strdup(content.body().c_str());
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", validUTF8(program_invocation_short_name).c_str(), 0u, "",
                    content.title().c_str(), body, nullptr, &hints, -1);
  g_free(body);
  return parameters;
}

}  // namespace

// The centre's thread: a GLib main loop of its own that connects, asks and sends with the
// asynchronous calls of GDBus, one step at a time, each bounded by a timeout. The queue is
// shared with the callers; everything else belongs to the thread.
class UNUserNotificationCenter::Sender {
 public:
  Sender() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Sender() {
    post(&Sender::shutDown);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  void add(std::optional<std::string> address, const UNNotificationRequest& request,
           CompletionHandler completion) {
    std::optional<Pending> displaced;
    bool wakeUp = false;
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= kMaxWaitingRequests) {
        displaced = std::move(queue_.front());
        queue_.pop_front();
      }
      queue_.push_back(Pending{std::move(address), request, std::move(completion)});
      wakeUp = !std::exchange(woken_, true);
    }
    if (wakeUp) post(&Sender::wake);
    if (displaced) {
      displaced->tell(UNError{UNError::Code::tooManyWaiting,
                              "more than " + std::to_string(kMaxWaitingRequests) +
                                  " notification requests waited for the bus, and this one, the "
                                  "oldest, gave way to a newer one"});
    }
  }

 private:
  struct Pending {
    std::optional<std::string> address;  // none: no session bus to be found
    UNNotificationRequest request;
    CompletionHandler completion;

    void tell(std::optional<UNError> error) {
      if (completion) std::exchange(completion, nullptr)(std::move(error));
    }
  };
  enum class Step { none, connecting, asking };
  using Work = void (Sender::*)();

  // Runs `work` on the centre's thread.
  void post(Work work) {
    struct Call {
      Sender* sender;
      Work work;
    };
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          (call->sender->*call->work)();
          return G_SOURCE_REMOVE;
        },
        new Call{this, work}, [](gpointer data) { delete static_cast<Call*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    endStep();
    bus_.reset();
    std::deque<Pending> unsent;
    {
      std::lock_guard lock(mutex_);
      unsent.swap(queue_);
    }
    if (current_) unsent.push_front(*std::exchange(current_, std::nullopt));
    for (Pending& pending : unsent) {
      pending.tell(UNError{UNError::Code::centerEnded,
                           "the notification centre ended before it sent the request"});
    }
    g_main_context_pop_thread_default(context_);
  }

  void shutDown() {
    stopping_ = true;
    if (cancellable_) g_cancellable_cancel(cancellable_);
    g_main_loop_quit(loop_);
  }

  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = false;
    }
    sendWhatWaits();
  }

  // Sends the waiting requests in order, until one needs a step that has to wait for the bus.
  void sendWhatWaits() {
    while (!stopping_ && step_ == Step::none) {
      if (!current_) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          plainForNow_ = false;
          return;
        }
        current_ = std::move(queue_.front());
        queue_.pop_front();
      }
      const std::optional<std::string>& address = current_->address;
      if (bus_ &&
          (!address || *address != busAddress_ || g_dbus_connection_is_closed(bus_.get()))) {
        bus_.reset();
      }
      if (!address) {
        finishCurrent(UNError{UNError::Code::noBus,
                              "there is no session bus: DBUS_SESSION_BUS_ADDRESS is not set and "
                              "there is no $XDG_RUNTIME_DIR/bus"});
      } else if (!bus_) {
        startConnecting(*address);
      } else if (!bodyMarkup_ && !capabilitiesGivenUp_ && !plainForNow_) {
        startAsking();
      } else {
        send(current_->request);
        finishCurrent(std::nullopt);
      }
    }
  }

  // Tells the current request's handler what became of it, and lets the next one come.
  void finishCurrent(std::optional<UNError> error) {
    std::optional<Pending> finished = std::exchange(current_, std::nullopt);
    finished->tell(std::move(error));
  }

  void startStep(Step step) {
    step_ = step;
    cancellable_ = g_cancellable_new();
  }

  void endStep() {
    if (timeout_) {
      g_source_destroy(timeout_);
      g_source_unref(timeout_);
      timeout_ = nullptr;
    }
    if (cancellable_) {
      g_object_unref(cancellable_);
      cancellable_ = nullptr;
    }
    step_ = Step::none;
  }

  void startConnecting(const std::string& address) {
    startStep(Step::connecting);
    // Connecting has no timeout of its own (a peer may accept and never speak): it is cancelled.
    timeout_ = g_timeout_source_new(kConnectTimeoutMs);
    g_source_set_callback(
        timeout_,
        [](gpointer self) -> gboolean {
          g_cancellable_cancel(static_cast<Sender*>(self)->cancellable_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timeout_, context_);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_, &Sender::connected, this);
  }

  static void connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Sender*>(data);
    GError* rawError = nullptr;
    ConnectionHandle bus(g_dbus_connection_new_for_address_finish(result, &rawError));
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    if (self->stopping_) return;
    self->endStep();
    if (bus) {
      g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
      self->bus_ = std::move(bus);
      self->busAddress_ = *self->current_->address;
      self->bodyMarkup_.reset();
      self->capabilitiesGivenUp_ = false;
      self->plainForNow_ = false;
    } else {
      const std::string& address = *self->current_->address;
      const bool timedOut = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
      self->passOverRequestsFor(
          address, UNError{UNError::Code::busUnreachable,
                           "cannot connect to the bus at " + address + ": " +
                               (timedOut ? "it did not answer within " +
                                               std::to_string(kConnectTimeoutMs / 1000) + " s"
                                         : std::string(error ? error->message : "no reason"))});
    }
    self->sendWhatWaits();
  }

  // A bus that could not be reached: the current request and every other one waiting for it
  // are passed over at once. The address is a copy: passing the current request over ends the
  // string it came from.
  void passOverRequestsFor(std::string address, const UNError& error) {
    std::deque<Pending> passedOver;
    passedOver.push_back(*std::exchange(current_, std::nullopt));
    {
      std::lock_guard lock(mutex_);
      for (auto pending = queue_.begin(); pending != queue_.end();) {
        if (pending->address == address) {
          passedOver.push_back(std::move(*pending));
          pending = queue_.erase(pending);
        } else {
          ++pending;
        }
      }
    }
    for (Pending& pending : passedOver) pending.tell(error);
  }

  void startAsking() {
    startStep(Step::asking);
    g_dbus_connection_call(bus_.get(), kServiceName, kObjectPath, kInterface, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                           kCapabilitiesTimeoutMs, cancellable_, &Sender::answered, this);
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Sender*>(data);
    GError* rawError = nullptr;
    std::unique_ptr<GVariant, VariantDeleter> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError));
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    if (self->stopping_) return;
    self->endStep();
    if (reply) {
      std::unique_ptr<GVariant, VariantDeleter> capabilities(
          g_variant_get_child_value(reply.get(), 0));
      gsize count = 0;
      const gchar** names = g_variant_get_strv(capabilities.get(), &count);
      bool markup = false;
      for (gsize i = 0; i < count; ++i) markup = markup || g_str_equal(names[i], "body-markup");
      g_free(names);
      self->bodyMarkup_ = markup;
    } else if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      // A service that does not answer is not asked again on this connection: plain text.
      self->capabilitiesGivenUp_ = true;
    } else {
      // No service (yet): plain text for what waits now, and the question again afterwards.
      self->plainForNow_ = true;
    }
    self->sendWhatWaits();
  }

  void send(const UNNotificationRequest& request) {
    UNMutableNotificationContent content = request.content();
    content.setTitle(validUTF8(content.title()));
    content.setBody(validUTF8(content.body()));
    content.setThreadIdentifier(validUTF8(content.threadIdentifier()));
    UNNotificationRequest cleaned =
        UNNotificationRequest::requestWithIdentifier(validUTF8(request.identifier()), content);
    // Without a reply handler the call is sent as needing no reply: nothing waits for the
    // service, and nothing is told of its answer.
    g_dbus_connection_call(bus_.get(), kServiceName, kObjectPath, kInterface, "Notify",
                           notifyParameters(cleaned, bodyMarkup_.value_or(false)),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;

  std::mutex mutex_;
  std::deque<Pending> queue_;
  bool woken_ = false;

  // The centre's thread only.
  bool stopping_ = false;
  std::optional<Pending> current_;
  ConnectionHandle bus_;
  std::string busAddress_;
  std::optional<bool> bodyMarkup_;  // whether the service reads markup in the body
  bool capabilitiesGivenUp_ = false;
  bool plainForNow_ = false;
  Step step_ = Step::none;
  GCancellable* cancellable_ = nullptr;
  GSource* timeout_ = nullptr;
};

UNUserNotificationCenter& UNUserNotificationCenter::current() {
  // Never destroyed, so that a request added while the process exits stays safe.
  static auto* center = new UNUserNotificationCenter();
  return *center;
}

UNUserNotificationCenter::UNUserNotificationCenter(std::optional<std::string> busAddress)
    : busAddress_(std::move(busAddress)), sender_(std::make_unique<Sender>()) {}

UNUserNotificationCenter::~UNUserNotificationCenter() = default;

void UNUserNotificationCenter::add(const UNNotificationRequest& request,
                                   CompletionHandler completionHandler) {
  sender_->add(busAddress_ ? busAddress_ : sessionBusAddress(), request,
               std::move(completionHandler));
}

}  // namespace ravo::notifications
