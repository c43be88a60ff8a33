// Owned handles to JavaScriptCore objects, and the few conversions the runtime needs.
// Everything here must be used on the JavaScript thread of the context it belongs to.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/json_serialization.h"

namespace ravo::runtime {

// An owned JSStringRef.
class JSString {
 public:
  explicit JSString(std::string_view utf8);
  // Takes over a string returned by a *Copy or *Create call; a null `string` stays null.
  static JSString adopt(JSStringRef string) { return JSString(string); }
  ~JSString();
  JSString(JSString&& other) noexcept : string_(std::exchange(other.string_, nullptr)) {}
  JSString& operator=(JSString&& other) noexcept;
  JSString(const JSString&) = delete;
  JSString& operator=(const JSString&) = delete;

  JSStringRef get() const { return string_; }
  std::string utf8() const;

 private:
  explicit JSString(JSStringRef string) : string_(string) {}
  JSStringRef string_ = nullptr;
};

// An owned global context.
class GlobalContext {
 public:
  GlobalContext();
  ~GlobalContext();
  GlobalContext(const GlobalContext&) = delete;
  GlobalContext& operator=(const GlobalContext&) = delete;
  JSGlobalContextRef get() const { return context_; }

 private:
  JSGlobalContextRef context_;
};

// A value kept alive between calls into JavaScript (protected from garbage collection). It
// must be released on the JavaScript thread while its context lives.
class ProtectedValue {
 public:
  ProtectedValue() = default;
  ProtectedValue(JSContextRef context, JSValueRef value);
  ~ProtectedValue() { reset(); }
  ProtectedValue(const ProtectedValue& other) : ProtectedValue(other.context_, other.value_) {}
  ProtectedValue& operator=(const ProtectedValue& other);
  ProtectedValue(ProtectedValue&& other) noexcept
      : context_(std::exchange(other.context_, nullptr)),
        value_(std::exchange(other.value_, nullptr)) {}
  ProtectedValue& operator=(ProtectedValue&& other) noexcept;

  JSValueRef get() const { return value_; }
  // The value as an object; null when it is not one.
  JSObjectRef object() const;
  explicit operator bool() const { return value_ != nullptr; }
  void reset();

 private:
  JSContextRef context_ = nullptr;
  JSValueRef value_ = nullptr;
};

// A function implemented in C++. It sets `*exception` (and answers anything) to throw; a C++
// exception it lets out is thrown to JavaScript as an Error with its message.
using NativeFunction =
    std::function<JSValueRef(JSContextRef context, JSObjectRef thisObject,
                             std::span<const JSValueRef> arguments, JSValueRef* exception)>;

// A JavaScript function object (with Function.prototype) that calls `function`.
JSObjectRef makeFunction(JSContextRef context, std::string_view name, NativeFunction function);

// String(value) as UTF-8; "" when the conversion throws.
std::string toUTF8(JSContextRef context, JSValueRef value);
JSValueRef makeString(JSContextRef context, std::string_view utf8);
// A new Error with `message`.
JSObjectRef makeError(JSContextRef context, std::string_view message);

// The property `name` of `object` (undefined when absent or when the getter throws).
JSValueRef getProperty(JSContextRef context, JSObjectRef object, std::string_view name);
void setProperty(JSContextRef context, JSObjectRef object, std::string_view name, JSValueRef value);

// The JavaScript value of a JSON value, and back (none for undefined, functions, cycles). Both
// ways a value nested deeper than the JSON reader takes (foundation::kMaxJSONNestingDepth) is
// refused: it becomes null, and none.
JSValueRef makeValue(JSContextRef context, const foundation::JSON& json);
std::optional<foundation::JSON> toJSON(JSContextRef context, JSValueRef value);

}  // namespace ravo::runtime
