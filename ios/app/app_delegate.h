// The application's delegate: on launch it makes the runtime factory with its delegate and
// the build's dependency provider, creates the window over the main screen and starts the
// JavaScript application "main" in it; opened URLs and continued user activities go to the
// runtime's application-delegate base class and its linking manager. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/runtime/application_delegate_base.h"
#include "platform/runtime/runtime_factory.h"
#include "platform/runtime/runtime_factory_delegate.h"
#include "platform/uikit/application.h"
#include "platform/uikit/window.h"

namespace app {

class AppDelegate : public ravo::runtime::ApplicationDelegateBase {
 public:
  // The class's name for the application main; makes the class known to it by that name.
  static const char* className();

  std::shared_ptr<ravo::uikit::UIWindow> window() const override { return window_; }
  void setWindow(std::shared_ptr<ravo::uikit::UIWindow> window) override {
    window_ = std::move(window);
  }

  // Launch; answers the base class's answer.
  bool application(ravo::uikit::UIApplication& application,
                   const std::optional<ravo::uikit::LaunchOptions>& launchOptions) override;
  // The base class first; the linking manager only when the base class declines.
  bool application(ravo::uikit::UIApplication& application, const ravo::foundation::URL& url,
                   const ravo::uikit::OpenURLOptions& options) override;
  // The linking manager, then the base class; true when either handled the activity.
  bool application(ravo::uikit::UIApplication& application,
                   const ravo::uikit::NSUserActivity& userActivity,
                   const ravo::uikit::RestorationHandler& restorationHandler) override;

  AppDelegate() = default;

  const std::shared_ptr<ravo::runtime::RuntimeFactoryDelegate>& reactNativeDelegate() const {
    return reactNativeDelegate_;
  }
  const std::shared_ptr<ravo::runtime::RuntimeFactory>& reactNativeFactory() const {
    return reactNativeFactory_;
  }

 private:
  std::shared_ptr<ravo::uikit::UIWindow> window_;
  std::shared_ptr<ravo::runtime::RuntimeFactoryDelegate> reactNativeDelegate_;
  std::shared_ptr<ravo::runtime::RuntimeFactory> reactNativeFactory_;
};

}  // namespace app
