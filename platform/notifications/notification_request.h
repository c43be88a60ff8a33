// A request to show a local notification: its identifier and content. Requests here carry no
// trigger, so each is delivered as soon as it is added.
#pragma once

#include <string>

#include "platform/notifications/notification_content.h"

namespace ravo::notifications {

class UNNotificationRequest {
 public:
  static UNNotificationRequest requestWithIdentifier(std::string identifier,
                                                     UNMutableNotificationContent content) {
    return UNNotificationRequest(std::move(identifier), std::move(content));
  }

  const std::string& identifier() const { return identifier_; }
  const UNMutableNotificationContent& content() const { return content_; }

 private:
  UNNotificationRequest(std::string identifier, UNMutableNotificationContent content)
      : identifier_(std::move(identifier)), content_(std::move(content)) {}

  std::string identifier_;
  UNMutableNotificationContent content_;
};

}  // namespace ravo::notifications
