/*
 * Drives the delegate through the platform's lifecycle order and keeps UIApplication's state in
 * step with it. launch runs the delegate's launch, the optional request and activation, then
 * replays requests that were queued earlier. handleSignal and handleRequest then move the
 * application through the private step methods. launched_ makes requests wait for launch, and
 * terminated_ drops every signal and request after termination.
 */
#include "platform/uikit/application_lifecycle.h"

#include <csignal>
#include <utility>

namespace ravo::uikit {

ApplicationLifecycle::ApplicationLifecycle(UIApplication& application,
                                           UIApplicationDelegate& delegate,
                                           std::function<void()> onTerminate)
    : application_(application), delegate_(delegate), onTerminate_(std::move(onTerminate)) {}

// Options exist only for an open-URL or continue-activity request; a start without a request
// leaves them nullopt.
void ApplicationLifecycle::launch(const LaunchRequest& request) {
  std::optional<LaunchOptions> options;
  if (auto open = std::get_if<OpenURLRequest>(&request)) {
    options = LaunchOptions{{kLaunchOptionsURLKey, open->url}};
  } else if (auto activity = std::get_if<ContinueActivityRequest>(&request)) {
    options = LaunchOptions{{kLaunchOptionsUserActivityTypeKey, activity->activityType}};
  }
  application_.setApplicationState(ApplicationState::inactive);
  if (delegate_.application(application_, options)) deliver(request);
  becomeActive();
  // launched_ is set before the queue drains, or handleRequest would queue the waiting requests
  // again; std::exchange empties the queue before the loop runs.
  launched_ = true;
  for (const auto& waiting : std::exchange(waitingRequests_, {})) handleRequest(waiting);
}

void ApplicationLifecycle::handleSignal(int signalNumber) {
  if (terminated_) return;
  switch (signalNumber) {
    case SIGUSR1:
      enterBackground();
      break;
    case SIGUSR2:
      if (application_.applicationState() != ApplicationState::background) return;
      enterForeground();
      becomeActive();
      break;
    case SIGTERM:
    case SIGINT:
      terminate();
      break;
  }
}

void ApplicationLifecycle::handleRequest(const LaunchRequest& request) {
  if (terminated_) return;
  if (!launched_) {
    waitingRequests_.push_back(request);
    return;
  }
  // A background application gets the request between willEnterForeground and didBecomeActive; an
  // active one gets it with no state change.
  bool wasInBackground = application_.applicationState() == ApplicationState::background;
  if (wasInBackground) enterForeground();
  deliver(request);
  if (wasInBackground) becomeActive();
}

void ApplicationLifecycle::deliver(const LaunchRequest& request) {
  if (auto open = std::get_if<OpenURLRequest>(&request)) {
    // The delegate's answers are ignored here, and an open gets empty options.
    delegate_.application(application_, open->url, OpenURLOptions{});
  } else if (auto activity = std::get_if<ContinueActivityRequest>(&request)) {
    NSUserActivity userActivity(activity->activityType);
    userActivity.setWebpageURL(activity->webpageURL);
    delegate_.application(application_, userActivity,
                          [](const std::vector<std::shared_ptr<void>>&) {});
  }
}

void ApplicationLifecycle::becomeActive() {
  application_.setApplicationState(ApplicationState::active);
  delegate_.applicationDidBecomeActive(application_);
}

// A background application does not enter the background again.
void ApplicationLifecycle::enterBackground() {
  if (application_.applicationState() == ApplicationState::background) return;
  if (application_.applicationState() == ApplicationState::active) {
    application_.setApplicationState(ApplicationState::inactive);
    delegate_.applicationWillResignActive(application_);
  }
  application_.setApplicationState(ApplicationState::background);
  delegate_.applicationDidEnterBackground(application_);
}

void ApplicationLifecycle::enterForeground() {
  // This runs while the state is still background; becomeActive, called afterwards, finishes the
  // move.
  delegate_.applicationWillEnterForeground(application_);
  application_.setApplicationState(ApplicationState::inactive);
}

// As on the phone, an application leaves the foreground before it is terminated.
void ApplicationLifecycle::terminate() {
  enterBackground();
  // terminated_ is set before applicationWillTerminate, so any signal or request from then on,
  // even during the callback, is ignored, and onTerminate_ runs once.
  terminated_ = true;
  delegate_.applicationWillTerminate(application_);
  if (onTerminate_) onTerminate_();
}

}  // namespace ravo::uikit
