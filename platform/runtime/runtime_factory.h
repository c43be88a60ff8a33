// The runtime factory: starts a named JavaScript application in a window. It makes the
// JavaScript runtime with the delegate's native modules, shows the window, loads the script
// bundle from the delegate's source URL on the JavaScript thread, evaluates it, and calls the
// component registered under the name with the launch options as its initial props.
//
// A missing bundle location, a bundle that cannot be fetched and errors in the bundle are
// reported on standard error; the application goes on running.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/json_serialization.h"
#include "platform/runtime/javascript_runtime.h"
#include "platform/runtime/runtime_factory_delegate.h"
#include "platform/uikit/application.h"
#include "platform/uikit/window.h"

namespace ravo::runtime {

class RuntimeFactory {
 public:
  // `output` receives the runtime's console lines and error reports (standard error when none).
  explicit RuntimeFactory(std::shared_ptr<RuntimeFactoryDelegate> delegate, OutputSink output = {});
  virtual ~RuntimeFactory();
  RuntimeFactory(const RuntimeFactory&) = delete;
  RuntimeFactory& operator=(const RuntimeFactory&) = delete;

  // How the application makes its factory: a new RuntimeFactory unless a maker is set.
  using Maker =
      std::function<std::shared_ptr<RuntimeFactory>(std::shared_ptr<RuntimeFactoryDelegate>)>;
  static std::shared_ptr<RuntimeFactory> make(std::shared_ptr<RuntimeFactoryDelegate> delegate);
  // Replaces how make() makes factories (e.g. with a test double); none restores it.
  static void setMaker(Maker maker);

  // Starts the application registered under `moduleName` in `window` (main thread). The
  // launch options become the initial props: null when there are none, otherwise an object
  // with the same keys (URLs as their text).
  virtual void startApplication(std::string_view moduleName,
                                const std::shared_ptr<uikit::UIWindow>& window,
                                const std::optional<uikit::LaunchOptions>& launchOptions);

  const std::shared_ptr<RuntimeFactoryDelegate>& delegate() const { return delegate_; }
  // The runtime of the started application; none before the start.
  const std::shared_ptr<JavaScriptRuntime>& runtime() const { return runtime_; }

  // The initial props for `launchOptions`: strings, booleans, numbers, URLs (as text) and
  // nested options; values of other types become null.
  static std::optional<foundation::JSON> initialProperties(
      const std::optional<uikit::LaunchOptions>& launchOptions);

 private:
  std::shared_ptr<RuntimeFactoryDelegate> delegate_;
  OutputSink output_;
  std::shared_ptr<JavaScriptRuntime> runtime_;
};

}  // namespace ravo::runtime
