/*
 * Runs the application process. UIApplicationMain parses the arguments, finds the delegate class
 * registered by name, and claims the single-instance channel; a later start hands its request to
 * the running instance and ends. Requests from the channel and lifecycle signals arrive on other
 * threads and reach ApplicationLifecycle only through the main queue, via a shared slot that is
 * empty before the lifecycle is made and after it is torn down. Tear-down then undoes the set-up
 * in an order that keeps late work away from destroyed objects.
 */
#include "platform/uikit/application.h"

#include "platform/uikit/application_lifecycle.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/app_group_container.h"
#include "platform/uikit/instance_channel.h"
#include "platform/uikit/launch_request.h"
#include "platform/uikit/lifecycle_signals.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/termination_bound.h"

namespace ravo::uikit {

UIApplication& UIApplication::shared() {
  static auto* application = new UIApplication;  // never destroyed: threads may outlive main
  return *application;
}

// Ignores a null scene and a scene already connected.
void UIApplication::connectScene(std::shared_ptr<UIScene> scene) {
  if (!scene || std::find(scenes_.begin(), scenes_.end(), scene) != scenes_.end()) return;
  scenes_.push_back(std::move(scene));
}

namespace {

struct DelegateRegistry {
  std::mutex mutex;
  std::map<std::string, DelegateFactory> factories;
};

DelegateRegistry& delegateRegistry() {
  static auto* registry = new DelegateRegistry;  // never destroyed: threads may outlive main
  return *registry;
}

// Returns a copy of the factory, so the caller runs it without holding the registry's lock.
std::optional<DelegateFactory> delegateFactory(const std::string& className) {
  auto& registry = delegateRegistry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.factories.find(className);
  if (found == registry.factories.end()) return std::nullopt;
  return found->second;
}

// From the first termination signal to the process's end; far beyond an ordinary ending (a
// script is stopped within a tenth of a second of its processor time).
constexpr std::chrono::seconds kTerminationBound{10};

// Where the channel's and the signals' threads find the lifecycle; empty before it is made and
// after it is gone, so that late work items do nothing.
using LifecycleSlot = std::shared_ptr<std::unique_ptr<ApplicationLifecycle>>;

// The slot is checked when the work runs on the main queue, not when it is posted, so work posted
// before tear-down but run after it does nothing.
void onMainQueue(const LifecycleSlot& slot, std::function<void(ApplicationLifecycle&)> work) {
  dispatch::DispatchQueue::main().async([slot, work = std::move(work)] {
    if (*slot) work(**slot);
  });
}

// What a later start hands to the running instance, in words.
std::string handedRequest(const LaunchRequest& request) {
  // Describes the request for the handed-over message. Any request that is neither an open-URL nor
  // a continue-activity request gets the generic wording.
  if (auto open = std::get_if<OpenURLRequest>(&request)) {
    return "the URL " + open->url.absoluteString();
  }
  if (auto activity = std::get_if<ContinueActivityRequest>(&request)) {
    std::string words = "the user activity " + activity->activityType;
    if (activity->webpageURL) words += " with " + activity->webpageURL->absoluteString();
    return words;
  }
  return "this start (no URL or user activity)";
}

}  // namespace

void registerDelegateClass(const std::string& className, DelegateFactory factory) {
  auto& registry = delegateRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories[className] = std::move(factory);
}

// Exits with 0 after printing help, 2 on an argument error, and 1 for an unknown class, a delegate
// that cannot be made, or a running instance that refuses the request. Otherwise it returns the
// main loop's status.
int UIApplicationMain(int argc, char** argv, const char* principalClassName,
                      const char* delegateClassName) {
  auto arguments = parseLaunchArguments(argc, argv);
  if (!arguments.help.empty()) {
    std::fputs(arguments.help.c_str(), stdout);
    return 0;
  }
  if (!arguments.error.empty()) {
    std::fprintf(stderr, "%s\n", arguments.error.c_str());
    return 2;
  }
  // A null principal class name is accepted; only a name other than UIApplication is refused.
  if (principalClassName && std::strcmp(principalClassName, "UIApplication") != 0) {
    std::fprintf(stderr, "app: no application class named \"%s\"\n", principalClassName);
    return 1;
  }
  // A null delegate class name is looked up as the empty name.
  std::string delegateName = delegateClassName ? delegateClassName : "";
  auto makeDelegate = delegateFactory(delegateName);
  if (!makeDelegate) {
    std::fprintf(stderr, "app: no application delegate class named \"%s\"\n", delegateName.c_str());
    return 1;
  }

  auto lifecycle = std::make_shared<std::unique_ptr<ApplicationLifecycle>>();
  auto runDirectory = foundation::deviceRoot() / "run";
  // The callback runs on the channel's thread, so each request is moved onto the main queue before
  // it touches the lifecycle.
  auto claim = InstanceChannel::claim(runDirectory, [lifecycle](LaunchRequest request) {
    onMainQueue(lifecycle, [request = std::move(request)](ApplicationLifecycle& l) {
      l.handleRequest(request);
    });
  });
  // The request is forwarded to the running instance, and this process ends either way: 0 when
  // delivered, 1 when not.
  if (claim.anotherInstanceRuns) {
    auto delivery = InstanceChannel::send(runDirectory, arguments.request);
    if (delivery) {
      std::fprintf(stderr, "app: handed %s to the application already running for %s (pid %d)\n",
                   handedRequest(arguments.request).c_str(), foundation::deviceRoot().c_str(),
                   static_cast<int>(delivery.instance));
      return 0;
    }
    std::fprintf(stderr, "app: the application running for %s did not take the request: %s\n",
                 foundation::deviceRoot().c_str(), delivery.error.c_str());
    return 1;
  }
  // Both channel problems only warn; the application still starts.
  if (!claim.channel) {
    std::fprintf(stderr, "app: warning: %s; this start cannot tell whether another app runs\n",
                 claim.error.c_str());
  } else if (!claim.channel->serving()) {
    std::fprintf(stderr,
                 "app: warning: %s; later starts of app cannot hand their requests to this one "
                 "and end with an error\n",
                 claim.error.c_str());
  }

  auto& application = UIApplication::shared();
  std::unique_ptr<UIApplicationDelegate> delegate = (*makeDelegate)();
  if (!delegate) {
    std::fprintf(stderr, "app: the application delegate \"%s\" could not be made\n",
                 delegateName.c_str());
    return 1;
  }
  // The application holds only a plain pointer to the delegate, which this function owns, so it is
  // cleared before the delegate is destroyed.
  application.setDelegate(delegate.get());
  application.connectScene(std::make_shared<UIWindowScene>());
  *lifecycle = std::make_unique<ApplicationLifecycle>(application, *delegate,
                                                      [] { dispatch::stopMainLoop(0); });

  // Started on the signals' thread, so that it holds also when the main queue is stuck.
  TerminationBound terminationBound(kTerminationBound, "app");
  // Runs on the signals' thread. SIGTERM and SIGINT also start the termination bound there; every
  // signal number is forwarded to the lifecycle on the main queue.
  auto signals = LifecycleSignals::install([lifecycle, &terminationBound](int signalNumber) {
    if (signalNumber == SIGTERM || signalNumber == SIGINT) terminationBound.terminationRequested();
    onMainQueue(lifecycle,
                [signalNumber](ApplicationLifecycle& l) { l.handleSignal(signalNumber); });
  });
  if (!signals) std::fprintf(stderr, "app: warning: lifecycle signals are not available\n");

  // Posted before the loop starts, so launch is among the first work items the main loop runs.
  onMainQueue(lifecycle,
              [request = arguments.request](ApplicationLifecycle& l) { l.launch(request); });
  int status = dispatch::runMainLoop();

  // Nothing may reach the lifecycle once it is gone. The signals go last: a second termination
  // signal still ends a tear-down that hangs.
  claim.channel.reset();
  // The delegate is detached and the scenes disconnected before the lifecycle goes, and the
  // lifecycle, which refers to the delegate, goes before the delegate.
  application.setDelegate(nullptr);
  application.disconnectAllScenes();
  lifecycle->reset();
  delegate.reset();
  signals.reset();
  return status;
}

}  // namespace ravo::uikit
