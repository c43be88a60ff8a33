// An application-delegate subscriber: an object that the build registers to hear the
// application's events from the runtime's application-delegate base class.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/uikit/application.h"

namespace ravo::runtime {

class ApplicationDelegateSubscriber {
 public:
  virtual ~ApplicationDelegateSubscriber() = default;
  // didFinishLaunchingWithOptions; false asks the application not to go on.
  virtual bool application(uikit::UIApplication& application,
                           const std::optional<uikit::LaunchOptions>& launchOptions) {
    (void)application, (void)launchOptions;
    return true;
  }
  // open:options:; true when the subscriber handled the URL.
  virtual bool application(uikit::UIApplication& application, const foundation::URL& url,
                           const uikit::OpenURLOptions& options) {
    (void)application, (void)url, (void)options;
    return false;
  }
  // continue:restorationHandler:; true when the subscriber handled the activity.
  virtual bool application(uikit::UIApplication& application,
                           const uikit::NSUserActivity& userActivity,
                           const uikit::RestorationHandler& restorationHandler) {
    (void)application, (void)userActivity, (void)restorationHandler;
    return false;
  }
  virtual void applicationDidBecomeActive(uikit::UIApplication&) {}
  virtual void applicationWillResignActive(uikit::UIApplication&) {}
  virtual void applicationDidEnterBackground(uikit::UIApplication&) {}
  virtual void applicationWillEnterForeground(uikit::UIApplication&) {}
  virtual void applicationWillTerminate(uikit::UIApplication&) {}
};

// A subscriber class as the build registers it: makes one with its no-argument initialiser.
using ApplicationDelegateSubscriberClass =
    std::function<std::unique_ptr<ApplicationDelegateSubscriber>()>;

}  // namespace ravo::runtime
