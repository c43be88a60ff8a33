// The application's lifecycle as the platform drives it: launch, then active; to the background
// and back; requests of later starts; termination. It calls the delegate's callbacks in the
// platform's order and keeps the application's state. Main queue only.
#pragma once

#include <functional>
#include <vector>

#include "platform/uikit/application.h"
#include "platform/uikit/launch_request.h"

namespace ravo::uikit {

class ApplicationLifecycle {
 public:
  // `onTerminate` runs after applicationWillTerminate (the application main ends its run loop).
  ApplicationLifecycle(UIApplication& application, UIApplicationDelegate& delegate,
                       std::function<void()> onTerminate);

  // Launch with the request's launch options (none without a request), then the request
  // itself when launch answered true, then active. Requests that came earlier follow.
  void launch(const LaunchRequest& request);
  // SIGUSR1: will resign active, did enter background (nothing when in the background
  // already). SIGUSR2: will enter foreground, did become active (only from the background).
  // SIGTERM, SIGINT: to the background as SIGUSR1 moves it, then will terminate, then
  // `onTerminate`. Nothing after termination.
  void handleSignal(int signalNumber);
  // A later start's request: in the background, the application enters the foreground, gets
  // the request, then becomes active; otherwise it just gets it.
  void handleRequest(const LaunchRequest& request);

 private:
  void deliver(const LaunchRequest& request);
  void becomeActive();
  void enterBackground();
  void enterForeground();
  void terminate();

  UIApplication& application_;
  UIApplicationDelegate& delegate_;
  std::function<void()> onTerminate_;
  bool launched_ = false;
  bool terminated_ = false;
  std::vector<LaunchRequest> waitingRequests_;
};

}  // namespace ravo::uikit
