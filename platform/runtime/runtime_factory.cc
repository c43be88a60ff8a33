/*
 * Starts one JavaScript application per factory. startApplication shows the window with an empty
 * root view, makes the runtime with the delegate's native modules, attaches it to LinkingManager
 * and posts loadAndRun to the JavaScript thread. loadAndRun asks the delegate for the bundle's
 * URL, fetches it with a timeout and a length limit, evaluates it and runs the named component
 * with the launch options turned into JSON by jsonOf. The maker that make() uses is process-wide
 * state, guarded by a mutex.
 */
#include "platform/runtime/runtime_factory.h"

#include <chrono>
#include <mutex>

#include "platform/runtime/bundle_fetcher.h"
#include "platform/runtime/bundle_url_provider.h"
#include "platform/runtime/linking_manager.h"

namespace ravo::runtime {

namespace {

// A bundle from a development server on this machine comes in well under this.
constexpr std::chrono::milliseconds kBundleTimeout{30000};

// Guards maker(). It is held only for the copy in make() and the assignment in setMaker().
std::mutex makerMutex;
RuntimeFactory::Maker& maker() {
  static auto* instance = new RuntimeFactory::Maker;  // never destroyed: threads may outlive main
  return *instance;
}

// Turns one launch-option value into JSON by its exact stored type, since std::any_cast matches no
// other type. A value stored as unsigned or float, for example, falls through to null. Nested
// options recurse, so {"nested": {"count": 2}} becomes {"nested":{"count":2}}.
foundation::JSON jsonOf(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  if (const auto* text = std::any_cast<const char*>(&value)) return std::string(*text);
  if (const auto* url = std::any_cast<foundation::URL>(&value)) return url->absoluteString();
  if (const auto* flag = std::any_cast<bool>(&value)) return *flag;
  if (const auto* number = std::any_cast<int>(&value)) return *number;
  if (const auto* number = std::any_cast<long>(&value)) return *number;
  if (const auto* number = std::any_cast<long long>(&value)) return *number;
  if (const auto* number = std::any_cast<double>(&value)) return *number;
  if (const auto* nested = std::any_cast<uikit::LaunchOptions>(&value)) {
    foundation::JSON object = foundation::JSON::object();
    for (const auto& [key, entry] : *nested) object[key] = jsonOf(entry);
    return object;
  }
  return nullptr;
}

void loadAndRun(JavaScriptRuntime& runtime, JSContextRef context, RuntimeFactoryDelegate& delegate,
                const std::string& moduleName,
                const std::optional<foundation::JSON>& initialProps) {
  const Bridge bridge;
  const std::optional<foundation::URL> sourceURL = delegate.sourceURLForBridge(bridge);
  // With no URL, the report gives what BundleURLProvider finds wrong with the packager's host and
  // port. When it finds nothing, the report says that no server answers at that host's /status.
  if (!sourceURL) {
    const BundleURLProvider& provider = BundleURLProvider::shared();
    const std::string hostPort = provider.packagerServerHostPort();
    std::string finding = provider.statusProblem(hostPort);
    if (finding.empty()) {
      finding = "no development server answers at http://" + hostPort + "/status";
    }
    runtime.reportError("no script bundle: " + finding +
                        ". Start one (tools/dev-server) or point DEV_SERVER at one; the "
                        "application keeps running without its JavaScript application.");
    return;
  }
  const std::string& url = sourceURL->absoluteString();
  const FetchResult bundle = fetchURL(url, kBundleTimeout, kBundleLengthLimit);
  if (!bundle.succeeded) {
    runtime.reportError("the script bundle could not be loaded from " + url + ": " + bundle.error);
    return;
  }
  // This function makes no report of its own when evaluation fails, and runApplication is then
  // never called.
  if (!runtime.evaluateScript(context, bundle.body, url)) return;
  runtime.runApplication(context, moduleName, initialProps);
}

}  // namespace

RuntimeFactory::RuntimeFactory(std::shared_ptr<RuntimeFactoryDelegate> delegate, OutputSink output)
    : delegate_(std::move(delegate)), output_(std::move(output)) {}

RuntimeFactory::~RuntimeFactory() = default;

std::shared_ptr<RuntimeFactory> RuntimeFactory::make(
    std::shared_ptr<RuntimeFactoryDelegate> delegate) {
  // The maker is copied under the lock and called only after the lock is released, so a maker may
  // itself call make() or setMaker() without blocking on the mutex.
  Maker current;
  {
    std::lock_guard lock(makerMutex);
    current = maker();
  }
  if (current) return current(std::move(delegate));
  return std::make_shared<RuntimeFactory>(std::move(delegate));
}

void RuntimeFactory::setMaker(Maker newMaker) {
  std::lock_guard lock(makerMutex);
  maker() = std::move(newMaker);
}

std::optional<foundation::JSON> RuntimeFactory::initialProperties(
    const std::optional<uikit::LaunchOptions>& launchOptions) {
  if (!launchOptions) return std::nullopt;
  // Wrapping the options in std::any sends them through jsonOf's nested-options branch, so present
  // options always give an object.
  return jsonOf(std::any(*launchOptions));
}

void RuntimeFactory::startApplication(std::string_view moduleName,
                                      const std::shared_ptr<uikit::UIWindow>& window,
                                      const std::optional<uikit::LaunchOptions>& launchOptions) {
  // The window gets a root view of its bounds and is shown on every call, even on a factory whose
  // application has already started.
  if (window) {
    window->setRootView(std::make_shared<uikit::UIView>(window->bounds()));
    window->makeKeyAndVisible();
  }
  if (runtime_) return;  // one application per factory

  runtime_ = std::make_shared<JavaScriptRuntime>(output_);
  // Without a delegate or a dependency provider, the runtime gets no native modules. Empty module
  // providers are skipped.
  if (auto provider = delegate_ ? delegate_->dependencyProvider() : nullptr) {
    for (const auto& makeModule : provider->moduleProviders()) {
      if (makeModule) runtime_->addNativeModule(makeModule());
    }
  }
  LinkingManager::attachRuntime(runtime_);

  // The name and props are copied into the posted work because moduleName is a string_view whose
  // text may be gone by the time the JavaScript thread runs it. A null delegate makes the work do
  // nothing.
  JavaScriptRuntime* runtime = runtime_.get();
  runtime_->post([runtime, delegate = delegate_, name = std::string(moduleName),
                  props = initialProperties(launchOptions)](JSContextRef context) {
    if (delegate) loadAndRun(*runtime, context, *delegate, name, props);
  });
}

}  // namespace ravo::runtime
