// The application: its delegate, lifecycle events, launch and open-URL options, user
// activities, and the application main that runs it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url.h"

namespace ravo::uikit {

class UIApplication;
class UIScene;
class UIWindow;

// Keys of launch and open-URL options, e.g. "url", "sourceApplication".
using LaunchOptions = std::map<std::string, std::any>;
using OpenURLOptions = std::map<std::string, std::any>;
// The URL the application was started to open (`app --open URL`): a foundation::URL.
inline constexpr const char* kLaunchOptionsURLKey = "url";
// The type of the user activity the application was started to continue
// (`app --continue-activity TYPE [URL]`): a std::string.
inline constexpr const char* kLaunchOptionsUserActivityTypeKey = "userActivityType";

class NSUserActivity {
 public:
  static constexpr const char* kBrowsingWeb = "NSUserActivityTypeBrowsingWeb";
  explicit NSUserActivity(std::string activityType) : activityType_(std::move(activityType)) {}
  const std::string& activityType() const { return activityType_; }
  const std::optional<foundation::URL>& webpageURL() const { return webpageURL_; }
  void setWebpageURL(std::optional<foundation::URL> url) { webpageURL_ = std::move(url); }

 private:
  std::string activityType_;
  std::optional<foundation::URL> webpageURL_;
};

// Restoration handler of a continued user activity (its objects are not used here).
using RestorationHandler = std::function<void(const std::vector<std::shared_ptr<void>>&)>;

// What the application tells its delegate; every operation has a default that does nothing
// (and answers false / true as the platform does).
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool application(UIApplication& application,
                           const std::optional<LaunchOptions>& launchOptions) {
    (void)application, (void)launchOptions;
    return true;
  }  // didFinishLaunchingWithOptions
  virtual bool application(UIApplication& application, const foundation::URL& url,
                           const OpenURLOptions& options) {
    (void)application, (void)url, (void)options;
    return false;
  }  // open:options:
  virtual bool application(UIApplication& application, const NSUserActivity& userActivity,
                           const RestorationHandler& restorationHandler) {
    (void)application, (void)userActivity, (void)restorationHandler;
    return false;
  }  // continue:restorationHandler:
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationWillTerminate(UIApplication&) {}

  virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
  virtual void setWindow(std::shared_ptr<UIWindow>) {}
};

enum class ApplicationState { active, inactive, background };

class UIApplication {
 public:
  static UIApplication& shared();
  UIApplicationDelegate* delegate() const { return delegate_; }
  void setDelegate(UIApplicationDelegate* delegate) { delegate_ = delegate; }
  ApplicationState applicationState() const { return state_; }
  void setApplicationState(ApplicationState state) { state_ = state; }
  // Scenes connected to the application, in no defined order.
  const std::vector<std::shared_ptr<UIScene>>& connectedScenes() const { return scenes_; }
  // Connects `scene` once; no scene does nothing.
  void connectScene(std::shared_ptr<UIScene> scene);
  void disconnectAllScenes() { scenes_.clear(); }

 private:
  UIApplicationDelegate* delegate_ = nullptr;
  ApplicationState state_ = ApplicationState::inactive;
  std::vector<std::shared_ptr<UIScene>> scenes_;
};

// Makes delegate objects by class name, as the application main asks for them.
using DelegateFactory = std::function<std::unique_ptr<UIApplicationDelegate>()>;
// Registers (or replaces) the factory of `className`; callable from static initialisers.
void registerDelegateClass(const std::string& className, DelegateFactory factory);

// Runs the application of this device: `argv` may ask to open a URL (`--open URL`) or to
// continue a user activity (`--continue-activity TYPE [URL]`). When an instance already runs
// for $DEVICE_ROOT, hands the request to it, says so on standard error and returns 0 (1 when
// it does not take it). Otherwise creates the delegate named `delegateClassName`, connects one
// window scene, and on the main queue runs launch (with "url" or "userActivityType" in the launch
// options, none without a request), then the request (open URL or continue activity, when launch
// answered true), then makes the application active; then runs the main queue until the
// application ends. SIGUSR1 moves it to the background, SIGUSR2 back to the foreground, SIGTERM
// and SIGINT end it with status 0 (an active application first resigns active and enters the
// background, then `applicationWillTerminate`); an ending that has not finished 10 s after the
// signal, or a second such signal, ends the process at once, still with status 0. A request from
// a later start brings a background application to the foreground around it. Returns the exit
// status: 2 for bad arguments, 1 for an unknown delegate or principal class
// (`principalClassName` none or "UIApplication": the application class itself).
int UIApplicationMain(int argc, char** argv, const char* principalClassName,
                      const char* delegateClassName);

}  // namespace ravo::uikit
