/*
 * Exposes a Module to one JavaScript runtime as an object with one function per async function and
 * an event emitter installed by script. makeJavaScriptObject binds the module to a runtime once,
 * through an AppContext. installEvents then evaluates kEventsSource and keeps the emit function it
 * returns. A JavaScript call goes through call, which checks the arguments, prepares the work on
 * the JavaScript thread, runs it on the module queue and settles a promise. sendEvent posts to the
 * JavaScript thread and calls the stored emit; the definition every step reads is built lazily,
 * once.
 */
#include "platform/runtime/module.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "platform/runtime/javascript_value.h"

namespace ravo::runtime {

namespace {

// Installs addListener on a module object and answers the function that calls the listeners
// of one event. A listener removed while an event is being delivered is not called for it; a
// listener that throws is reported and the others still run.
constexpr const char* kEventsSource = R"JS(
(function (module, moduleName, eventNames, report) {
  const listeners = new Map(eventNames.map((name) => [name, new Set()]));
  Object.defineProperty(module, "addListener", {
    value: function addListener(eventName, listener) {
      const set = listeners.get(eventName);
      if (set === undefined) {
        throw new TypeError(`${moduleName} has no event "${String(eventName)}"; its events are: ` +
                            eventNames.join(", "));
      }
      if (typeof listener !== "function") {
        throw new TypeError(`${moduleName}.addListener: the listener must be a function`);
      }
      const entry = { listener };
      set.add(entry);
      return { remove() { set.delete(entry); } };
    },
  });
  const emit = function emit(eventName, body) {
    const set = listeners.get(eventName);
    if (set === undefined) return;
    for (const entry of [...set]) {
      if (!set.has(entry)) continue;
      try {
        entry.listener(body);
      } catch (error) {
        report(error);
      }
    }
  };
  Object.defineProperty(module, Symbol("emit"), { value: emit });
  return emit;
})
)JS";

}  // namespace

const ModuleDefinition& Module::moduleDefinition() const {
  // call_once runs definition() exactly once, even with concurrent first callers; definition() is
  // reached through a const_cast because it is not const.
  std::call_once(definitionOnce_, [this] {
    definition_ = std::make_unique<ModuleDefinition>(const_cast<Module*>(this)->definition());
  });
  return *definition_;
}

std::string Module::moduleName() const { return moduleDefinition().name(); }

std::shared_ptr<AppContext> Module::appContext() const {
  // appContext_ is written under contextMutex_ in makeJavaScriptObject, so readers take the same
  // lock; it is null until the module is bound.
  std::lock_guard lock(contextMutex_);
  return appContext_;
}

JSObjectRef Module::makeJavaScriptObject(JavaScriptRuntime& runtime, JSContextRef context) {
  // Without an owning shared_ptr, the shared_from_this calls below would throw bad_weak_ptr.
  if (weak_from_this().expired()) return nullptr;  // not owned by a shared_ptr
  {
    std::lock_guard lock(contextMutex_);
    // A second runtime gets null, and the first binding is kept.
    if (appContext_) return nullptr;  // one runtime per module
    appContext_ = std::make_shared<AppContext>(runtime);
  }
  const ModuleDefinition& definition = moduleDefinition();
  if (definition.creationHook()) definition.creationHook()();

  JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
  const auto& functions = definition.asyncFunctions();
  for (std::size_t index = 0; index < functions.size(); ++index) {
    // Each function holds the module weakly, along with its index, so JavaScript never keeps the
    // module alive; once the module is gone, calls answer undefined.
    std::weak_ptr<Module> weak = std::static_pointer_cast<Module>(shared_from_this());
    setProperty(context, object, functions[index].name,
                makeFunction(context, functions[index].name,
                             [weak, index](JSContextRef context, JSObjectRef,
                                           std::span<const JSValueRef> arguments, JSValueRef*) {
                               auto module = weak.lock();
                               if (!module) return JSValueMakeUndefined(context);
                               return module->call(context, index, arguments);
                             }));
  }
  // If event setup fails, the whole object is refused.
  if (!installEvents(context, object)) return nullptr;
  return object;
}

bool Module::installEvents(JSContextRef context, JSObjectRef object) {
  JavaScriptRuntime& runtime = appContext()->runtime();
  JSValueRef exception = nullptr;
  // The source is a parenthesised function expression, so evaluating it answers the installer
  // function; the source URL names it in reported errors.
  JSValueRef installer = JSEvaluateScript(context, JSString(kEventsSource).get(), nullptr,
                                          JSString("ravo:module-events").get(), 1, &exception);
  if (exception != nullptr || !JSValueIsObject(context, installer)) {
    runtime.reportException(context, exception, "Module events could not be set up");
    return false;
  }
  const ModuleDefinition& definition = moduleDefinition();
  std::vector<JSValueRef> names;
  for (const auto& name : definition.eventNames()) names.push_back(makeString(context, name));
  // Forwards a listener's thrown value, or undefined when called without arguments, to the
  // runtime's exception report together with the module name.
  JSObjectRef report = makeFunction(
      context, "report",
      [&runtime, name = definition.name()](JSContextRef context, JSObjectRef,
                                           std::span<const JSValueRef> arguments, JSValueRef*) {
        runtime.reportException(context,
                                arguments.empty() ? JSValueMakeUndefined(context) : arguments[0],
                                "Uncaught exception in a listener of " + name);
        return JSValueMakeUndefined(context);
      });
  const JSValueRef arguments[] = {object, makeString(context, definition.name()),
                                  JSObjectMakeArray(context, names.size(), names.data(), nullptr),
                                  report};
  JSValueRef emit = runtime.callFunction(context, JSValueToObject(context, installer, nullptr),
                                         nullptr, arguments);
  // A non-object result, as when the installer threw, answers false and leaves emit_ unset.
  if (!JSValueIsObject(context, emit)) return false;
  emit_ = JSValueToObject(context, emit, nullptr);
  return true;
}

// Always answers a promise. Argument-count and preparation errors reject it at once, e.g. with an
// argumentCount of 2 and one argument: "<module>.<function> expects 2 arguments, got 1".
JSValueRef Module::call(JSContextRef context, std::size_t functionIndex,
                        std::span<const JSValueRef> arguments) {
  const std::shared_ptr<AppContext> appContext = this->appContext();
  const ModuleDefinition& definition = moduleDefinition();
  const AsyncFunctionDefinition& function = definition.asyncFunctions()[functionIndex];
  auto [promise, resolver] = appContext->runtime().makePromise(context);
  const std::string callee = definition.name() + "." + function.name;

  if (arguments.size() != function.argumentCount) {
    resolver.reject(callee + " expects " + std::to_string(function.argumentCount) +
                    (function.argumentCount == 1 ? " argument" : " arguments") + ", got " +
                    std::to_string(arguments.size()));
    return promise;
  }
  // prepare reads the JavaScript arguments here, on the JavaScript thread, and answers either Work
  // or an error string.
  auto prepared = function.prepare(context, arguments);
  if (auto* error = std::get_if<std::string>(&prepared)) {
    resolver.reject(callee + ": " + *error);
    return promise;
  }
  // The work runs on the module queue, and `self` keeps the module alive until it finishes. A
  // result with no value resolves undefined, and any exception rejects with the callee's name.
  appContext->moduleQueue()->async(
      [self = shared_from_this(), resolver = resolver, callee,
       work = std::get<AsyncFunctionDefinition::Work>(std::move(prepared))] {
        try {
          std::optional<foundation::JSON> result = work();
          if (result) {
            resolver.resolve(std::move(*result));
          } else {
            resolver.resolveUndefined();
          }
        } catch (const std::exception& error) {
          resolver.reject(callee + " failed: " + error.what());
        } catch (...) {
          resolver.reject(callee + " failed with an exception that is no std::exception");
        }
      });
  return promise;
}

void Module::sendEvent(std::string_view eventName, foundation::JSON body) const {
  const auto& events = moduleDefinition().eventNames();
  // Unknown event names and unbound modules are ignored.
  if (std::find(events.begin(), events.end(), eventName) == events.end()) return;
  std::shared_ptr<AppContext> context = appContext();
  if (!context) return;
  std::weak_ptr<const Module> weak = weak_from_this();
  // The body is moved into the task and converted only on the JavaScript thread. The weak pointer
  // keeps a queued event from holding the module alive, and a null emit_ (no events installed)
  // drops the event.
  context->postToJavaScript(
      [weak, name = std::string(eventName), body = std::move(body)](JSContextRef context) {
        auto module = weak.lock();
        if (!module || module->emit_ == nullptr) return;
        // makeValue turns a body nested deeper than the reader's bound into null.
        const JSValueRef arguments[] = {makeString(context, name), makeValue(context, body)};
        module->appContext()->runtime().callFunction(context, module->emit_, nullptr, arguments);
      });
}

}  // namespace ravo::runtime
