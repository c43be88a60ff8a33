#include "platform/runtime/javascript_value.h"

#include <exception>
#include <memory>
#include <vector>

namespace ravo::runtime {

JSString::JSString(std::string_view utf8) {
  std::string terminated(utf8);
  string_ = JSStringCreateWithUTF8CString(terminated.c_str());
}

JSString::~JSString() {
  if (string_ != nullptr) JSStringRelease(string_);
}

JSString& JSString::operator=(JSString&& other) noexcept {
  if (this != &other) {
    if (string_ != nullptr) JSStringRelease(string_);
    string_ = std::exchange(other.string_, nullptr);
  }
  return *this;
}

std::string JSString::utf8() const {
  if (string_ == nullptr) return {};
  std::string text(JSStringGetMaximumUTF8CStringSize(string_), '\0');
  const size_t written = JSStringGetUTF8CString(string_, text.data(), text.size());
  text.resize(written > 0 ? written - 1 : 0);  // without the terminating NUL
  return text;
}

GlobalContext::GlobalContext() : context_(JSGlobalContextCreate(nullptr)) {}

GlobalContext::~GlobalContext() { JSGlobalContextRelease(context_); }

ProtectedValue::ProtectedValue(JSContextRef context, JSValueRef value)
    : context_(value != nullptr ? context : nullptr), value_(value) {
  if (value_ != nullptr) JSValueProtect(context_, value_);
}

ProtectedValue& ProtectedValue::operator=(const ProtectedValue& other) {
  if (this != &other) *this = ProtectedValue(other);
  return *this;
}

ProtectedValue& ProtectedValue::operator=(ProtectedValue&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::exchange(other.context_, nullptr);
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

JSObjectRef ProtectedValue::object() const {
  if (value_ == nullptr || !JSValueIsObject(context_, value_)) return nullptr;
  return JSValueToObject(context_, value_, nullptr);
}

void ProtectedValue::reset() {
  if (value_ != nullptr) JSValueUnprotect(context_, value_);
  context_ = nullptr;
  value_ = nullptr;
}

namespace {

JSValueRef callNativeFunction(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                              size_t argumentCount, const JSValueRef arguments[],
                              JSValueRef* exception) {
  auto* native = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
  if (native == nullptr) return JSValueMakeUndefined(context);
  // A C++ exception must not unwind through JavaScriptCore's frames: it becomes a JavaScript
  // error instead.
  try {
    JSValueRef result = (*native)(context, thisObject,
                                  std::span<const JSValueRef>(arguments, argumentCount), exception);
    return result != nullptr ? result : JSValueMakeUndefined(context);
  } catch (const std::exception& error) {
    *exception = makeError(context, error.what());
  } catch (...) {
    *exception = makeError(context, "a native function failed");
  }
  return JSValueMakeUndefined(context);
}

void finalizeNativeFunction(JSObjectRef function) {
  delete static_cast<NativeFunction*>(JSObjectGetPrivate(function));
}

JSClassRef nativeFunctionClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "NativeFunction";
    definition.callAsFunction = callNativeFunction;
    definition.finalize = finalizeNativeFunction;
    return JSClassCreate(&definition);
  }();
  return cls;
}

}  // namespace

JSObjectRef makeFunction(JSContextRef context, std::string_view name, NativeFunction function) {
  JSObjectRef object =
      JSObjectMake(context, nativeFunctionClass(), new NativeFunction(std::move(function)));
  JSObjectRef global = JSContextGetGlobalObject(context);
  JSValueRef functionConstructor = getProperty(context, global, "Function");
  if (JSValueIsObject(context, functionConstructor)) {
    JSValueRef prototype =
        getProperty(context, JSValueToObject(context, functionConstructor, nullptr), "prototype");
    JSObjectSetPrototype(context, object, prototype);
  }
  JSObjectSetProperty(context, object, JSString("name").get(), makeString(context, name),
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
  return object;
}

std::string toUTF8(JSContextRef context, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSString text = JSString::adopt(JSValueToStringCopy(context, value, &exception));
  if (exception != nullptr) return {};
  return text.utf8();
}

JSValueRef makeString(JSContextRef context, std::string_view utf8) {
  return JSValueMakeString(context, JSString(utf8).get());
}

JSObjectRef makeError(JSContextRef context, std::string_view message) {
  JSValueRef argument = makeString(context, message);
  return JSObjectMakeError(context, 1, &argument, nullptr);
}

JSValueRef getProperty(JSContextRef context, JSObjectRef object, std::string_view name) {
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(context, object, JSString(name).get(), &exception);
  return exception != nullptr || value == nullptr ? JSValueMakeUndefined(context) : value;
}

void setProperty(JSContextRef context, JSObjectRef object, std::string_view name,
                 JSValueRef value) {
  JSObjectSetProperty(context, object, JSString(name).get(), value, kJSPropertyAttributeNone,
                      nullptr);
}

JSValueRef makeValue(JSContextRef context, const foundation::JSON& json) {
  const std::string text = json.dump(-1, ' ', false, foundation::JSON::error_handler_t::replace);
  JSValueRef value = JSValueMakeFromJSONString(context, JSString(text).get());
  return value != nullptr ? value : JSValueMakeNull(context);
}

std::optional<foundation::JSON> toJSON(JSContextRef context, JSValueRef value) {
  if (JSValueIsUndefined(context, value)) return std::nullopt;
  JSValueRef exception = nullptr;
  JSString text = JSString::adopt(JSValueCreateJSONString(context, value, 0, &exception));
  if (exception != nullptr || text.get() == nullptr) return std::nullopt;
  auto json = foundation::JSON::parse(text.utf8(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

}  // namespace ravo::runtime
