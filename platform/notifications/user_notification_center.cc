#include "platform/notifications/user_notification_center.h"

#include <errno.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace ravo::notifications {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultSoundName = "message-new-instant";
// How long learning the service's capabilities may take (the service may be started on
// demand by the bus).
constexpr int kCapabilitiesTimeoutMs = 1000;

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

struct UNUserNotificationCenter::Connection {
  std::string address;
  ConnectionHandle bus;
  // Whether the service reads markup in the body; none until it has answered.
  std::optional<bool> bodyMarkup;
};

UNUserNotificationCenter& UNUserNotificationCenter::current() {
  // Never destroyed, so that a request added while the process exits stays safe.
  static auto* center = new UNUserNotificationCenter();
  return *center;
}

UNUserNotificationCenter::UNUserNotificationCenter(std::optional<std::string> busAddress)
    : busAddress_(std::move(busAddress)) {}

UNUserNotificationCenter::~UNUserNotificationCenter() = default;

void UNUserNotificationCenter::add(const UNNotificationRequest& request) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> address = busAddress_ ? busAddress_ : sessionBusAddress();
  if (connection_ && (!address || connection_->address != *address ||
                      g_dbus_connection_is_closed(connection_->bus.get()))) {
    connection_.reset();
  }
  if (!address) return;
  if (!connection_) {
    GError* rawError = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError);
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    if (!bus) return;  // no bus: the request is passed over
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    connection_ = std::make_unique<Connection>(Connection{*address, ConnectionHandle(bus), {}});
  }
  GDBusConnection* bus = connection_->bus.get();
  if (!connection_->bodyMarkup) {
    // Asked again on the next request when the service does not answer now.
    GError* rawError = nullptr;
    std::unique_ptr<GVariant, VariantDeleter> reply(
        g_dbus_connection_call_sync(bus, kServiceName, kObjectPath, kInterface, "GetCapabilities",
                                    nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                    kCapabilitiesTimeoutMs, nullptr, &rawError));
    std::unique_ptr<GError, ErrorDeleter> error(rawError);
    if (reply) {
      std::unique_ptr<GVariant, VariantDeleter> capabilities(
          g_variant_get_child_value(reply.get(), 0));
      gsize count = 0;
      const gchar** names = g_variant_get_strv(capabilities.get(), &count);
      bool markup = false;
      for (gsize i = 0; i < count; ++i) markup = markup || g_str_equal(names[i], "body-markup");
      g_free(names);
      connection_->bodyMarkup = markup;
    }
  }
  UNMutableNotificationContent content = request.content();
  content.setTitle(validUTF8(content.title()));
  content.setBody(validUTF8(content.body()));
  content.setThreadIdentifier(validUTF8(content.threadIdentifier()));
  UNNotificationRequest cleaned =
      UNNotificationRequest::requestWithIdentifier(validUTF8(request.identifier()), content);
  // Without a reply handler the call is sent as needing no reply: nothing waits for the
  // service, and nothing is told of its answer.
  g_dbus_connection_call(bus, kServiceName, kObjectPath, kInterface, "Notify",
                         notifyParameters(cleaned, connection_->bodyMarkup.value_or(false)),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

}  // namespace ravo::notifications
