// The JavaScript application runtime: one JavaScriptCore context on its own JavaScript thread,
// with the surface that applications use (console, timers, AppRegistry, Linking,
// requireNativeModule), promises settled from any thread, and error reports.
//
// Ending the runtime ends a script that is still running, however long it has run (a running
// script is asked after every tenth of a second of its processor time), drops the tasks still
// queued and cancels a fetch that the JavaScript thread waits for (see
// Cancellation::ofCurrentThread()).
//
// Errors never end the application: a bundle that cannot be loaded, a syntax error, an uncaught
// exception and an unhandled promise rejection each print one report (message and stack) to
// the runtime's output, and the runtime goes on.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/json_serialization.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/javascript_thread.h"
#include "platform/runtime/javascript_value.h"
#include "platform/runtime/native_module.h"

namespace ravo::runtime {

// Receives console lines and error reports, each one whole message without a final newline
// (an error report may span lines). The default writes each message to standard error.
using OutputSink = std::function<void(std::string_view message)>;

class JavaScriptRuntime;

// Settles one promise made by JavaScriptRuntime::makePromise. Copyable and usable from any
// thread: settling posts to the JavaScript thread; the first settling wins, later ones and
// those after the runtime has ended do nothing.
class PromiseResolver {
 public:
  // Makes the value on the JavaScript thread.
  using ValueMaker = std::function<JSValueRef(JSContextRef context)>;

  void resolve(ValueMaker makeValue) const;
  void resolve(foundation::JSON value) const;
  void resolveUndefined() const;
  // Rejects with a new Error carrying `message`.
  void reject(std::string message) const;
  void reject(ValueMaker makeReason) const;

 private:
  friend class JavaScriptRuntime;
  PromiseResolver(std::weak_ptr<JavaScriptThread> thread, JavaScriptRuntime* runtime,
                  std::uint64_t id)
      : thread_(std::move(thread)), runtime_(runtime), id_(id) {}
  void settle(bool fulfil, ValueMaker make) const;

  std::weak_ptr<JavaScriptThread> thread_;
  JavaScriptRuntime* runtime_;
  std::uint64_t id_;
};

class JavaScriptRuntime {
 public:
  using Task = std::function<void(JSContextRef context)>;

  // Starts the JavaScript thread and sets up its context and surface.
  explicit JavaScriptRuntime(OutputSink output = {});
  // Ends a running script and a fetch the JavaScript thread waits for, drops the queued tasks,
  // releases the context on the JavaScript thread, then ends the thread. Must not be called on
  // the JavaScript thread.
  ~JavaScriptRuntime();
  JavaScriptRuntime(const JavaScriptRuntime&) = delete;
  JavaScriptRuntime& operator=(const JavaScriptRuntime&) = delete;

  // From any thread: runs `task` on the JavaScript thread, in the order posted.
  void post(Task task);
  void postAfter(std::chrono::duration<double> delay, Task task);
  // From any thread: runs `task` and waits for it; false when the runtime has ended (or is
  // ending).
  bool runAndWait(Task task);
  bool isJavaScriptThread() const { return thread_->isCurrent(); }

  // From any thread, before the modules are required: makes `module` available to
  // requireNativeModule under its name (a later module of the same name replaces it).
  void addNativeModule(std::shared_ptr<NativeModule> module);

  // From any thread: delivers a "url" event with {url} to the Linking listeners.
  void emitLinkingURL(std::string url);

  // A function that posts like post(), from any thread, and that may be kept after the
  // runtime has ended: it then drops the task.
  using Poster = std::function<void(Task task)>;
  Poster poster() {
    return [thread = std::weak_ptr<JavaScriptThread>(thread_), this](Task task) {
      // Like PromiseResolver: the runtime outlives every task its thread runs.
      if (auto running = thread.lock()) {
        running->post([this, task = std::move(task)] {
          if (takesTasks()) task(context_->get());
        });
      }
    };
  }

  // The rest run on the JavaScript thread.

  // Evaluates a script; a syntax error or an uncaught exception is reported. False then.
  bool evaluateScript(JSContextRef context, std::string_view source, std::string_view sourceURL);
  // Calls the component registered under `appKey` once with the initial props (null when
  // none). An unknown key or a throwing component is reported; false then.
  bool runApplication(JSContextRef context, std::string_view appKey,
                      const std::optional<foundation::JSON>& initialProps);
  // Calls `function` and reports an exception it throws (then answers null).
  JSValueRef callFunction(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                          std::span<const JSValueRef> arguments);

  // A new pending promise and the resolver that settles it.
  struct Deferred {
    JSObjectRef promise;
    PromiseResolver resolver;
  };
  Deferred makePromise(JSContextRef context);

  // Prints "JavaScript error: ", `headline`, then the exception's message, source position and
  // stack.
  void reportException(JSContextRef context, JSValueRef exception, std::string_view headline);
  // From any thread: prints one message of a failure around the JavaScript rather than in it
  // (no bundle to run, a bundle that cannot be fetched), after the program's name.
  void reportError(std::string_view message);

 private:
  friend class PromiseResolver;

  void setUp();
  void tearDown();
  // False once the runtime has begun to end (before its tear-down): tasks then do not run.
  bool takesTasks() const { return !ending_.load(); }
  // JavaScriptCore asks this while a script runs long: true ends the script.
  static bool shouldTerminateScript(JSContextRef context, void* runtime);
  void settlePromise(std::uint64_t id, bool fulfil, const PromiseResolver::ValueMaker& make);
  JSValueRef requireNativeModule(JSContextRef context, std::span<const JSValueRef> arguments,
                                 JSValueRef* exception);
  void print(std::string_view message);

  OutputSink output_;
  std::shared_ptr<JavaScriptThread> thread_;
  std::atomic<bool> ending_{false};
  // Cancelled when the runtime ends: the waits of the JavaScript thread.
  Cancellation endingCancellation_;

  // JavaScript thread only.
  std::unique_ptr<GlobalContext> context_;
  ProtectedValue runApplicationFunction_;
  ProtectedValue emitLinkingFunction_;
  std::map<std::string, ProtectedValue, std::less<>> moduleObjects_;
  struct PendingPromise {
    ProtectedValue resolve;
    ProtectedValue reject;
  };
  std::map<std::uint64_t, PendingPromise> pendingPromises_;
  std::map<std::uint64_t, ProtectedValue> scheduled_;  // timer callbacks waiting to run
  std::uint64_t nextPromiseId_ = 1;

  std::mutex modulesMutex_;
  std::map<std::string, std::shared_ptr<NativeModule>, std::less<>> modules_;
};

}  // namespace ravo::runtime
