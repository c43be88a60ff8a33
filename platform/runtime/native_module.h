// A native module as the runtime sees it: a name, and the JavaScript object that
// requireNativeModule(name) gives.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <memory>
#include <string>

namespace ravo::runtime {

class JavaScriptRuntime;

class NativeModule {
 public:
  virtual ~NativeModule() = default;
  // The name JavaScript asks for, e.g. "AnalyticsPriceModule".
  virtual std::string moduleName() const = 0;
  // Called on the JavaScript thread at the first requireNativeModule(moduleName()) of a
  // runtime; the runtime keeps the object and gives it to every later call. Returning null
  // makes the call throw.
  virtual JSObjectRef makeJavaScriptObject(JavaScriptRuntime& runtime, JSContextRef context) = 0;
};

// Makes one module; the build's dependency provider lists one per native module.
using NativeModuleProvider = std::function<std::shared_ptr<NativeModule>()>;

}  // namespace ravo::runtime
