/*
 * Implements the delegate base. A process-wide registry, guarded by a mutex, holds subscriber
 * factories. The default constructor copies them out under the lock and calls each one outside it,
 * keeping every non-null subscriber in order. Each event goes to the subscribers in that order.
 * Launch answers are combined with AND, and URL and activity answers with OR. Each subscriber is
 * called before its answer is combined, so none is skipped.
 */
#include "platform/runtime/application_delegate_base.h"

#include <mutex>

namespace ravo::runtime {

namespace {

struct SubscriberRegistry {
  std::mutex mutex;
  std::vector<ApplicationDelegateSubscriberClass> classes;
};

SubscriberRegistry& registry() {
  static auto* instance = new SubscriberRegistry;  // never destroyed: threads may outlive main
  return *instance;
}

std::vector<std::unique_ptr<ApplicationDelegateSubscriber>> makeRegisteredSubscribers() {
  std::vector<ApplicationDelegateSubscriberClass> classes;
  {
    std::lock_guard lock(registry().mutex);
    // Copied under the lock and called outside it, so a factory that itself registers classes does
    // not block on the mutex.
    classes = registry().classes;
  }
  std::vector<std::unique_ptr<ApplicationDelegateSubscriber>> subscribers;
  for (const auto& make : classes) {
    // An empty factory, or one that answers null, adds no subscriber; e.g. classes {a, empty, b}
    // give subscribers {a, b}.
    if (auto subscriber = make ? make() : nullptr) subscribers.push_back(std::move(subscriber));
  }
  return subscribers;
}

}  // namespace

ApplicationDelegateBase::ApplicationDelegateBase()
    : ApplicationDelegateBase(makeRegisteredSubscribers()) {}

ApplicationDelegateBase::ApplicationDelegateBase(
    std::vector<std::unique_ptr<ApplicationDelegateSubscriber>> subscribers)
    : subscribers_(std::move(subscribers)) {}

void ApplicationDelegateBase::registerSubscriberClasses(
    std::vector<ApplicationDelegateSubscriberClass> classes) {
  std::lock_guard lock(registry().mutex);
  // Replaces rather than appends: after registering {}, later default-made bases have no
  // subscribers, while bases already made keep theirs.
  registry().classes = std::move(classes);
}

bool ApplicationDelegateBase::application(
    uikit::UIApplication& application, const std::optional<uikit::LaunchOptions>& launchOptions) {
  // Starts true, so with no subscribers the launch goes on.
  bool answer = true;
  for (const auto& subscriber : subscribers_) {
    // The call is on the left of &&, so a false answer never short-circuits the later subscribers;
    // answers false then true give false, with both called.
    answer = subscriber->application(application, launchOptions) && answer;
  }
  return answer;
}

bool ApplicationDelegateBase::application(uikit::UIApplication& application,
                                          const foundation::URL& url,
                                          const uikit::OpenURLOptions& options) {
  // Starts false, so with no subscribers the URL counts as not handled.
  bool answer = false;
  for (const auto& subscriber : subscribers_) {
    // The call is on the left of ||, so after a true answer the rest are still told; answers true
    // then false give true.
    answer = subscriber->application(application, url, options) || answer;
  }
  return answer;
}

bool ApplicationDelegateBase::application(uikit::UIApplication& application,
                                          const uikit::NSUserActivity& userActivity,
                                          const uikit::RestorationHandler& restorationHandler) {
  bool answer = false;
  for (const auto& subscriber : subscribers_) {
    // The same OR rule as for URLs.
    answer = subscriber->application(application, userActivity, restorationHandler) || answer;
  }
  return answer;
}

void ApplicationDelegateBase::applicationDidBecomeActive(uikit::UIApplication& application) {
  for (const auto& subscriber : subscribers_) subscriber->applicationDidBecomeActive(application);
}

void ApplicationDelegateBase::applicationWillResignActive(uikit::UIApplication& application) {
  for (const auto& subscriber : subscribers_) subscriber->applicationWillResignActive(application);
}

void ApplicationDelegateBase::applicationDidEnterBackground(uikit::UIApplication& application) {
  for (const auto& subscriber : subscribers_) {
    subscriber->applicationDidEnterBackground(application);
  }
}

void ApplicationDelegateBase::applicationWillEnterForeground(uikit::UIApplication& application) {
  for (const auto& subscriber : subscribers_) {
    subscriber->applicationWillEnterForeground(application);
  }
}

void ApplicationDelegateBase::applicationWillTerminate(uikit::UIApplication& application) {
  for (const auto& subscriber : subscribers_) subscriber->applicationWillTerminate(application);
}

}  // namespace ravo::runtime
