/*
 * Routes the application's URL callbacks either to a replacement Implementation or to a built-in
 * one that forwards each URL to every attached JavaScript runtime still alive. One process-wide
 * LinkingState holds the built-in RuntimeLinking and the optional replacement, guarded by a single
 * mutex, and the class operations use the replacement when one is set. Runtimes are held weakly,
 * so attaching one never keeps it alive.
 */
#include "platform/runtime/linking_manager.h"

#include <mutex>
#include <vector>

namespace ravo::runtime {

namespace {

class RuntimeLinking : public LinkingManager::Implementation {
 public:
  bool openURL(uikit::UIApplication&, const foundation::URL& url,
               const uikit::OpenURLOptions&) override {
    sendURL(url.absoluteString());
    return true;
  }

  bool continueUserActivity(uikit::UIApplication&, const uikit::NSUserActivity& userActivity,
                            const uikit::RestorationHandler&) override {
    // Only web-browsing activities with a web page URL are forwarded; any other activity answers
    // false without sending anything.
    if (userActivity.activityType() != uikit::NSUserActivity::kBrowsingWeb) return false;
    if (!userActivity.webpageURL()) return false;
    sendURL(userActivity.webpageURL()->absoluteString());
    return true;
  }

  void attach(const std::shared_ptr<JavaScriptRuntime>& runtime) {
    std::lock_guard lock(mutex_);
    runtimes_.push_back(runtime);
  }

 private:
  // Expired runtimes are pruned and live ones are locked and copied out under mutex_.
  // emitLinkingURL then runs with no lock held, and the locked pointers keep each runtime alive
  // during its call.
  void sendURL(const std::string& url) {
    std::vector<std::shared_ptr<JavaScriptRuntime>> live;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(runtimes_, [](const auto& runtime) { return runtime.expired(); });
      for (const auto& runtime : runtimes_) {
        if (auto locked = runtime.lock()) live.push_back(std::move(locked));
      }
    }
    for (const auto& runtime : live) runtime->emitLinkingURL(url);
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<JavaScriptRuntime>> runtimes_;
};

struct LinkingState {
  std::mutex mutex;
  // attachRuntime always attaches to this instance, even while a replacement is set. Clearing the
  // replacement therefore resumes delivery to runtimes attached in the meantime.
  std::shared_ptr<RuntimeLinking> own = std::make_shared<RuntimeLinking>();
  std::shared_ptr<LinkingManager::Implementation> replacement;
};

LinkingState& state() {
  static auto* instance = new LinkingState;  // never destroyed: threads may outlive main
  return *instance;
}

// Answers a shared_ptr copy, so the chosen implementation outlives a concurrent setImplementation
// for the length of the call.
std::shared_ptr<LinkingManager::Implementation> current() {
  std::lock_guard lock(state().mutex);
  if (state().replacement) return state().replacement;
  return state().own;
}

}  // namespace

bool LinkingManager::application(uikit::UIApplication& application, const foundation::URL& url,
                                 const uikit::OpenURLOptions& options) {
  return current()->openURL(application, url, options);
}

bool LinkingManager::application(uikit::UIApplication& application,
                                 const uikit::NSUserActivity& userActivity,
                                 const uikit::RestorationHandler& restorationHandler) {
  return current()->continueUserActivity(application, userActivity, restorationHandler);
}

void LinkingManager::attachRuntime(const std::shared_ptr<JavaScriptRuntime>& runtime) {
  // `own` is copied out under the state mutex and attached under RuntimeLinking's own mutex, so
  // the two locks are never held together.
  std::shared_ptr<RuntimeLinking> own;
  {
    std::lock_guard lock(state().mutex);
    own = state().own;
  }
  own->attach(runtime);
}

void LinkingManager::setImplementation(std::shared_ptr<Implementation> implementation) {
  std::lock_guard lock(state().mutex);
  // A null implementation makes current() fall back to the built-in one.
  state().replacement = std::move(implementation);
}

}  // namespace ravo::runtime
