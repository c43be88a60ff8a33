#include "modules/analytics-price-module/analytics_price_app_delegate_subscriber.h"

namespace analytics_price_module {

namespace {
// The subscriber keeps its own copies of the module's and the extension's names.
namespace AnalyticsPriceSubscriberConstants {
constexpr const char* appGroup = "group.me.tavrin.ravo.onesignal";
constexpr const char* appForegroundKey = "analysis.appForeground";
}  // namespace AnalyticsPriceSubscriberConstants
}  // namespace

std::shared_ptr<ravo::foundation::UserDefaults>
AnalyticsPriceAppDelegateSubscriber::sharedDefaults() {
  return ravo::foundation::UserDefaults::suite(AnalyticsPriceSubscriberConstants::appGroup);
}

void AnalyticsPriceAppDelegateSubscriber::applicationDidBecomeActive(ravo::uikit::UIApplication&) {
  if (auto defaults = sharedDefaults()) {
    defaults->setBool(true, AnalyticsPriceSubscriberConstants::appForegroundKey);
  }
}

void AnalyticsPriceAppDelegateSubscriber::applicationDidEnterBackground(
    ravo::uikit::UIApplication&) {
  if (auto defaults = sharedDefaults()) {
    defaults->setBool(false, AnalyticsPriceSubscriberConstants::appForegroundKey);
  }
}

}  // namespace analytics_price_module
