// The native-module framework's module base class. A module answers its definition (name,
// events, asynchronous functions, creation hook); the framework makes its JavaScript object
// when the runtime first asks for it by name, hands the module the application context, runs
// the creation hook once, and then:
//   - each asynchronous function answers a promise and runs on the context's module queue;
//   - module.addListener(eventName, listener) adds a listener for one of the declared events
//     and answers a subscription whose remove() takes it away again;
//   - sendEvent, from any thread, delivers an event to the listeners on the JavaScript thread,
//     in the order sent. Events sent before the object exists, or with no listener, are dropped.
//
// A module is made with make_shared (as the build's dependency provider does) and serves one
// runtime.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/json_serialization.h"
#include "platform/runtime/app_context.h"
#include "platform/runtime/module_definition.h"
#include "platform/runtime/native_module.h"

namespace ravo::runtime {

class Module : public NativeModule, public std::enable_shared_from_this<Module> {
 public:
  Module() = default;
  ~Module() override = default;

  // Asked once, at the first need; the functions may capture `this`.
  virtual ModuleDefinition definition() = 0;

  std::string moduleName() const final;
  JSObjectRef makeJavaScriptObject(JavaScriptRuntime& runtime, JSContextRef context) final;

  // From any thread: sends `eventName` (one of the declared events) with `body` to the
  // JavaScript listeners. Undeclared names are dropped.
  void sendEvent(std::string_view eventName,
                 foundation::JSON body = foundation::JSON::object()) const;

  // The application context; none until the runtime has asked for the module.
  std::shared_ptr<AppContext> appContext() const;

 private:
  const ModuleDefinition& moduleDefinition() const;
  JSValueRef call(JSContextRef context, std::size_t functionIndex,
                  std::span<const JSValueRef> arguments);
  bool installEvents(JSContextRef context, JSObjectRef object);

  mutable std::once_flag definitionOnce_;
  mutable std::unique_ptr<ModuleDefinition> definition_;

  mutable std::mutex contextMutex_;
  std::shared_ptr<AppContext> appContext_;

  // JavaScript thread only: the function that calls the listeners. The module's object, which
  // the runtime keeps until it ends, holds it; tasks that use it run only while it lives.
  JSObjectRef emit_ = nullptr;
};

}  // namespace ravo::runtime
