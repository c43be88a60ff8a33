// Offer notification: a time-sensitive local notification with the offer's summary, one of its
// own for every call, grouped in the thread of the extension's offers.
#include "platform/foundation/uuid.h"
#include "platform/notifications/user_notification_center.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {

void SampleHandler::notify(const std::string& summary) {
  using namespace ravo::notifications;
  UNMutableNotificationContent content;
  content.setTitle("画面分析");
  content.setBody(summary);
  content.setSound(UNNotificationSound::defaultSound());
  content.setInterruptionLevel(UNNotificationInterruptionLevel::timeSensitive);
  content.setRelevanceScore(1.0);
  content.setThreadIdentifier("analytics-price-scan");
  auto request = UNNotificationRequest::requestWithIdentifier(ravo::foundation::UUID().UUIDString(),
                                                              std::move(content));
  UNUserNotificationCenter::current().add(request);
}

}  // namespace scanvex
