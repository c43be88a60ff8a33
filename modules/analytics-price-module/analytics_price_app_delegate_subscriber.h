// The analysis control module's hook into the application's lifecycle: keeps the foreground
// flag "analysis.appForeground" of the app group's shared defaults in step with the
// application, true once it has become active and false once it has entered the background,
// so that the extension reads frames only while the courier is in another app.
//
// The build registers the class as an application-delegate subscriber; the runtime's
// application-delegate base class makes it and passes it the application's events on the
// main thread. When the app group's suite cannot be opened it writes nothing, anywhere.
#pragma once

#include <memory>

#include "platform/foundation/user_defaults.h"
#include "platform/runtime/application_delegate_subscriber.h"

namespace analytics_price_module {

class AnalyticsPriceAppDelegateSubscriber : public ravo::runtime::ApplicationDelegateSubscriber {
 public:
  AnalyticsPriceAppDelegateSubscriber() = default;

  void applicationDidBecomeActive(ravo::uikit::UIApplication& application) override;
  void applicationDidEnterBackground(ravo::uikit::UIApplication& application) override;

 private:
  // The app group's suite, opened afresh on every access; none when it cannot be opened (no
  // fall-back to the process's standard defaults).
  static std::shared_ptr<ravo::foundation::UserDefaults> sharedDefaults();
};

}  // namespace analytics_price_module
