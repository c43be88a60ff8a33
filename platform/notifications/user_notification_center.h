// The notification centre: hands local notification requests to the desktop's notification
// service (org.freedesktop.Notifications on the session D-Bus).
//
// A request is mapped as well as that service allows: the title is the summary, the body is
// shown as plain text (escaped when the service says it reads markup), the default sound is the
// sound name "message-new-instant" (no sound suppresses the service's own), the interruption level
// is the urgency (passive: low; active and time-sensitive: normal; critical: critical, which
// stays on screen and shows through do-not-disturb), and the request's identifier and thread
// identifier travel as the hints "x-notification-identifier" and "x-thread-identifier". The
// relevance score has no counterpart and is not sent.
//
// Adding never waits: the request is handed to the centre's own thread, which connects to the
// bus, learns the service's capabilities and sends, each step with a timeout. With no session
// bus, a bus that does not answer, no notification service or a refusing one, the request is
// passed over, as on a phone that does not allow the application's notifications: without a
// trace, unless its adder gave a completion handler, which is told why.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/notifications/notification_error.h"
#include "platform/notifications/notification_request.h"

namespace ravo::notifications {

class UNUserNotificationCenter {
 public:
  // The process's centre, on the session bus.
  static UNUserNotificationCenter& current();

  // A centre on the bus at `busAddress` (a D-Bus address such as "unix:path=/run/bus"); none:
  // the session bus, found from DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus at each
  // request. It connects for the first request, and again after the bus connection has closed,
  // the session bus address has changed, or connecting has failed.
  explicit UNUserNotificationCenter(std::optional<std::string> busAddress = std::nullopt);
  // Ends the centre's thread at once; requests it has not sent yet are passed over (their
  // handlers are told so on the centre's thread before this returns).
  ~UNUserNotificationCenter();
  UNUserNotificationCenter(const UNUserNotificationCenter&) = delete;
  UNUserNotificationCenter& operator=(const UNUserNotificationCenter&) = delete;

  // What became of a request: no error once it has been handed to the bus for the notification
  // service (which may still not show it: there may be no service, or one that refuses), or
  // why it was passed over. Called once, on the centre's thread; for a request that gives way
  // at the queue's limit, on the thread of the add that displaced it, before that add returns.
  using CompletionHandler = std::function<void(std::optional<UNError> error)>;

  // The most requests that wait for the bus at a time.
  static constexpr std::size_t kMaxWaitingRequests = 64;

  // Queues the request for the centre's thread and returns at once. Safe from any thread.
  // Requests are sent in the order they were added. While the bus holds them up, at most
  // kMaxWaitingRequests wait: beyond that the oldest waiting one gives way to the newest (of
  // offers, the newest matter most), and its handler is told so.
  void add(const UNNotificationRequest& request, CompletionHandler completionHandler = nullptr);

 private:
  class Sender;

  std::optional<std::string> busAddress_;
  std::unique_ptr<Sender> sender_;
};

}  // namespace ravo::notifications
