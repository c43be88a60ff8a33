// The definition of a native module: its JavaScript name, the events it may send, its
// asynchronous functions and its creation hook.
//
//   ModuleDefinition("Greeter")
//       .events({"onGreeting"})
//       .asyncFunction("greetAsync", [this](std::string name) { return "Hello, " + name; })
//       .onCreate([this] { ... });
//
// Each asynchronous function becomes a JavaScript function that answers a promise. Its C++
// argument and result types are converted as module_conversions.h says; the promise rejects,
// and the function does not run, when the call has the wrong number of arguments or an
// argument does not convert, and it rejects with the exception's message when the function
// throws.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/json_serialization.h"
#include "platform/runtime/module_conversions.h"

namespace ravo::runtime {

struct AsyncFunctionDefinition {
  // Runs on the module's queue; its result, none for undefined. May throw.
  using Work = std::function<std::optional<foundation::JSON>()>;
  // On the JavaScript thread: the work for these arguments, or why they do not convert.
  using Prepare =
      std::function<std::variant<Work, std::string>(JSContextRef, std::span<const JSValueRef>)>;

  std::string name;
  std::size_t argumentCount = 0;
  Prepare prepare;
};

namespace detail {

template <class F>
struct FunctionTraits : FunctionTraits<decltype(&std::decay_t<F>::operator())> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) const> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionTraits<R (C::*)(A...) const> {};

template <class Arguments, std::size_t... I>
std::variant<Arguments, std::string> convertArguments(JSContextRef context,
                                                      std::span<const JSValueRef> values,
                                                      std::index_sequence<I...>) {
  Arguments arguments;
  std::string error;
  bool converted = true;
  [[maybe_unused]] auto convertOne = [&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    using Value = std::tuple_element_t<i, Arguments>;
    std::string reason;
    auto value = ArgumentConverter<Value>::convert(context, values[i], reason);
    if (!value) {
      error = "argument " + std::to_string(i + 1) + " " + reason;
      return false;
    }
    std::get<i>(arguments) = std::move(*value);
    return true;
  };
  ((converted = converted && convertOne(std::integral_constant<std::size_t, I>{})), ...);
  if (!converted) return error;
  return arguments;
}

}  // namespace detail

class ModuleDefinition {
 public:
  explicit ModuleDefinition(std::string name) : name_(std::move(name)) {}

  // The names of the events that the module may send, in order.
  ModuleDefinition& events(std::initializer_list<std::string> names) {
    events_.insert(events_.end(), names);
    return *this;
  }

  template <class F>
  ModuleDefinition& asyncFunction(std::string name, F function) {
    using Traits = detail::FunctionTraits<F>;
    using Arguments = typename Traits::Arguments;
    using Result = typename Traits::Result;
    constexpr std::size_t count = std::tuple_size_v<Arguments>;
    AsyncFunctionDefinition definition;
    definition.name = std::move(name);
    definition.argumentCount = count;
    definition.prepare = [function = std::move(function)](JSContextRef context,
                                                          std::span<const JSValueRef> values)
        -> std::variant<AsyncFunctionDefinition::Work, std::string> {
      auto converted =
          detail::convertArguments<Arguments>(context, values, std::make_index_sequence<count>{});
      if (auto* error = std::get_if<std::string>(&converted)) return std::move(*error);
      return AsyncFunctionDefinition::Work(
          [function, arguments = std::get<Arguments>(
                         std::move(converted))]() -> std::optional<foundation::JSON> {
            if constexpr (std::is_void_v<Result>) {
              std::apply(function, arguments);
              return std::nullopt;
            } else {
              return resultToJSON(std::apply(function, arguments));
            }
          });
    };
    functions_.push_back(std::move(definition));
    return *this;
  }

  // Runs once, when the framework has created the module, before any of its functions.
  ModuleDefinition& onCreate(std::function<void()> hook) {
    onCreate_ = std::move(hook);
    return *this;
  }

  const std::string& name() const { return name_; }
  const std::vector<std::string>& eventNames() const { return events_; }
  const std::vector<AsyncFunctionDefinition>& asyncFunctions() const { return functions_; }
  const std::function<void()>& creationHook() const { return onCreate_; }

 private:
  std::string name_;
  std::vector<std::string> events_;
  std::vector<AsyncFunctionDefinition> functions_;
  std::function<void()> onCreate_;
};

}  // namespace ravo::runtime
