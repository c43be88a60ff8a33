#include "ios/app/app_delegate.h"

#include "ios/app/generated_dependency_provider.h"
#include "ios/app/react_native_delegate.h"
#include "platform/runtime/linking_manager.h"
#include "platform/uikit/screen.h"

namespace app {

using ravo::runtime::ApplicationDelegateBase;
using ravo::runtime::LinkingManager;
using ravo::runtime::RuntimeFactory;

const char* AppDelegate::className() {
  static const char* name = [] {
    ravo::uikit::registerDelegateClass("AppDelegate",
                                       [] { return std::make_unique<AppDelegate>(); });
    return "AppDelegate";
  }();
  return name;
}

bool AppDelegate::application(ravo::uikit::UIApplication& application,
                              const std::optional<ravo::uikit::LaunchOptions>& launchOptions) {
  auto delegate = std::make_shared<ReactNativeDelegate>();
  auto factory = RuntimeFactory::make(delegate);
  delegate->setDependencyProvider(std::make_shared<GeneratedDependencyProvider>());
  reactNativeDelegate_ = delegate;
  reactNativeFactory_ = factory;

  window_ = std::make_shared<ravo::uikit::UIWindow>(ravo::uikit::UIScreen::main().bounds());
  factory->startApplication("main", window(), launchOptions);

  return ApplicationDelegateBase::application(application, launchOptions);
}

bool AppDelegate::application(ravo::uikit::UIApplication& application,
                              const ravo::foundation::URL& url,
                              const ravo::uikit::OpenURLOptions& options) {
  if (ApplicationDelegateBase::application(application, url, options)) return true;
  return LinkingManager::application(application, url, options);
}

bool AppDelegate::application(ravo::uikit::UIApplication& application,
                              const ravo::uikit::NSUserActivity& userActivity,
                              const ravo::uikit::RestorationHandler& restorationHandler) {
  const bool linkingHandled =
      LinkingManager::application(application, userActivity, restorationHandler);
  const bool baseHandled =
      ApplicationDelegateBase::application(application, userActivity, restorationHandler);
  return linkingHandled || baseHandled;
}

}  // namespace app
