// Test helper: a JavaScript runtime whose output is kept, with a way to evaluate an expression
// and wait for the promise it gives to settle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/json_serialization.h"
#include "platform/runtime/javascript_runtime.h"
#include "platform/runtime/javascript_value.h"

namespace ravo::runtime::testing {

class JavaScriptHarness {
 public:
  struct Outcome {
    bool settled = false;
    bool fulfilled = false;
    std::optional<foundation::JSON> value;  // none for undefined
    std::string error;                      // the rejection's message
  };

  JavaScriptHarness()
      : output_(std::make_shared<Output>()),
        runtime_(std::make_unique<JavaScriptRuntime>([output = output_](std::string_view line) {
          std::lock_guard lock(output->mutex);
          output->lines.emplace_back(line);
        })) {}

  JavaScriptRuntime& runtime() { return *runtime_; }
  // Ends the runtime (and with it the modules' JavaScript objects).
  void end() { runtime_.reset(); }

  // Evaluates `expression` on the JavaScript thread and waits until the value, or the promise
  // it gives, settles (at most `timeout`).
  Outcome await(std::string_view expression,
                std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto state = std::make_shared<State>();
    const std::string source =
        "((settle) => Promise.resolve().then(() => (" + std::string(expression) +
        ")).then((value) => settle(true, value), (error) => settle(false, error)))(__settle);";
    runtime_->runAndWait([&](JSContextRef context) {
      JSObjectRef settle = makeFunction(
          context, "settle",
          [state](JSContextRef context, JSObjectRef, std::span<const JSValueRef> arguments,
                  JSValueRef*) {
            std::lock_guard lock(state->mutex);
            state->outcome.settled = true;
            state->outcome.fulfilled = JSValueToBoolean(context, arguments[0]);
            if (state->outcome.fulfilled) {
              state->outcome.value = toJSON(context, arguments[1]);
            } else if (JSValueIsObject(context, arguments[1])) {
              state->outcome.error = toUTF8(
                  context,
                  getProperty(context, JSValueToObject(context, arguments[1], nullptr), "message"));
            } else {
              state->outcome.error = toUTF8(context, arguments[1]);
            }
            state->changed.notify_all();
            return JSValueMakeUndefined(context);
          });
      setProperty(context, JSContextGetGlobalObject(context), "__settle", settle);
      runtime_->evaluateScript(context, source, "test");
    });
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, timeout, [&] { return state->outcome.settled; });
    return state->outcome;
  }

  // Evaluates a script on the JavaScript thread.
  bool run(std::string_view script) {
    bool evaluated = false;
    runtime_->runAndWait([&](JSContextRef context) {
      evaluated = runtime_->evaluateScript(context, script, "test");
    });
    return evaluated;
  }

  std::vector<std::string> output() const {
    std::lock_guard lock(output_->mutex);
    return output_->lines;
  }

 private:
  struct Output {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome;
  };

  std::shared_ptr<Output> output_;
  std::unique_ptr<JavaScriptRuntime> runtime_;
};

}  // namespace ravo::runtime::testing
