// The notification centre: hands local notification requests to the desktop's notification
// service (org.freedesktop.Notifications on the session D-Bus).
//
// A request is mapped as well as that service allows: the title is the summary, the body is
// shown as plain text (escaped when the service reads markup), the default sound is the sound
// name "message-new-instant" (no sound suppresses the service's own), the interruption level
// is the urgency (passive: low; active and time-sensitive: normal; critical: critical, which
// stays on screen and shows through do-not-disturb), and the request's identifier and thread
// identifier travel as the hints "x-notification-identifier" and "x-thread-identifier". The
// relevance score has no counterpart and is not sent.
//
// Adding never reports anything: with no session bus, no notification service or a refusing
// one, the request is passed over without a trace, as on a phone that does not allow the
// application's notifications.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/notifications/notification_request.h"

namespace ravo::notifications {

class UNUserNotificationCenter {
 public:
  // The process's centre, on the session bus.
  static UNUserNotificationCenter& current();

  // A centre on the bus at `busAddress` (a D-Bus address such as "unix:path=/run/bus"); none:
  // the session bus, found from DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus each time the
  // centre connects. It connects on the first request, and again after the bus connection has
  // closed or the session bus address has changed.
  explicit UNUserNotificationCenter(std::optional<std::string> busAddress = std::nullopt);
  ~UNUserNotificationCenter();
  UNUserNotificationCenter(const UNUserNotificationCenter&) = delete;
  UNUserNotificationCenter& operator=(const UNUserNotificationCenter&) = delete;

  // Sends the request and returns without waiting for the service's answer. Safe from any
  // thread; only connecting to the bus, on the first request, waits for the bus.
  void add(const UNNotificationRequest& request);

 private:
  struct Connection;

  std::optional<std::string> busAddress_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace ravo::notifications
