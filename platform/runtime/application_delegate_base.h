// The runtime's application-delegate base class: the application's delegate passes every event
// on to the build's application-delegate subscribers, in the build's order, and answers what
// they answer. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/application_delegate_subscriber.h"
#include "platform/uikit/application.h"
#include "platform/uikit/window.h"

namespace ravo::runtime {

class ApplicationDelegateBase : public uikit::UIApplicationDelegate {
 public:
  // Makes one subscriber of each registered class, in the order registered.
  ApplicationDelegateBase();
  // With these subscribers instead of the registered classes.
  explicit ApplicationDelegateBase(
      std::vector<std::unique_ptr<ApplicationDelegateSubscriber>> subscribers);

  // The classes that every later base object makes (replacing those registered before). The
  // build's generated dependency provider registers the build's list before main runs.
  static void registerSubscriberClasses(std::vector<ApplicationDelegateSubscriberClass> classes);

  // Launch: true unless a subscriber answers false. Every subscriber is told.
  bool application(uikit::UIApplication& application,
                   const std::optional<uikit::LaunchOptions>& launchOptions) override;
  // Opened URL and continued activity: true when any subscriber answers true. Every
  // subscriber is told.
  bool application(uikit::UIApplication& application, const foundation::URL& url,
                   const uikit::OpenURLOptions& options) override;
  bool application(uikit::UIApplication& application, const uikit::NSUserActivity& userActivity,
                   const uikit::RestorationHandler& restorationHandler) override;
  void applicationDidBecomeActive(uikit::UIApplication& application) override;
  void applicationWillResignActive(uikit::UIApplication& application) override;
  void applicationDidEnterBackground(uikit::UIApplication& application) override;
  void applicationWillEnterForeground(uikit::UIApplication& application) override;
  void applicationWillTerminate(uikit::UIApplication& application) override;

  const std::vector<std::unique_ptr<ApplicationDelegateSubscriber>>& subscribers() const {
    return subscribers_;
  }

 private:
  std::vector<std::unique_ptr<ApplicationDelegateSubscriber>> subscribers_;
};

}  // namespace ravo::runtime
