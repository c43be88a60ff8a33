/*
 * Turns single JavaScript values into the C++ argument types a module function takes, and builds
 * the error text that a rejected call carries. Each converter checks the exact JavaScript type
 * first and fails with "expected X, got Y" instead of coercing. describeJavaScriptType supplies
 * the Y. Record converters reach an object's fields through plainObject and recordProperty.
 */
#include "platform/runtime/module_conversions.h"

#include "platform/runtime/javascript_value.h"

namespace ravo::runtime {

namespace {

// Builds the tail of a message: "a number" and a string value give "expected a number, got a
// string". Callers put the argument or field name in front of it.
std::string expected(std::string_view what, JSContextRef context, JSValueRef value) {
  return "expected " + std::string(what) + ", got " + describeJavaScriptType(context, value);
}

bool isArray(JSContextRef context, JSValueRef value) { return JSValueIsArray(context, value); }

}  // namespace

std::string describeJavaScriptType(JSContextRef context, JSValueRef value) {
  switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
      return "undefined";
    case kJSTypeNull:
      return "null";
    case kJSTypeBoolean:
      return "a boolean";
    case kJSTypeNumber:
      return "a number";
    case kJSTypeString:
      return "a string";
    case kJSTypeSymbol:
      return "a symbol";
    case kJSTypeObject:
      // Arrays and functions are objects too, so they are told apart before the generic case. That
      // way a message says "an array" or "a function" rather than "an object".
      if (isArray(context, value)) return "an array";
      if (JSObjectIsFunction(context, JSValueToObject(context, value, nullptr))) {
        return "a function";
      }
      return "an object";
    default:
      return "a value of another type";
  }
}

std::optional<std::string> ArgumentConverter<std::string>::convert(JSContextRef context,
                                                                   JSValueRef value,
                                                                   std::string& error) {
  if (!JSValueIsString(context, value)) {
    error = expected("a string", context, value);
    return std::nullopt;
  }
  return toUTF8(context, value);
}

std::optional<double> ArgumentConverter<double>::convert(JSContextRef context, JSValueRef value,
                                                         std::string& error) {
  if (!JSValueIsNumber(context, value)) {
    error = expected("a number", context, value);
    return std::nullopt;
  }
  // The type check above means no coercion happens here. NaN is a number, so it passes through
  // unchanged.
  return JSValueToNumber(context, value, nullptr);
}

std::optional<bool> ArgumentConverter<bool>::convert(JSContextRef context, JSValueRef value,
                                                     std::string& error) {
  if (!JSValueIsBoolean(context, value)) {
    error = expected("a boolean", context, value);
    return std::nullopt;
  }
  return JSValueToBoolean(context, value);
}

std::optional<foundation::JSON> ArgumentConverter<foundation::JSON>::convert(JSContextRef context,
                                                                             JSValueRef value,
                                                                             std::string& error) {
  // toJSON answers none both for values JSON cannot hold, such as a function, and for nesting
  // deeper than the limit. Both get the same message, which names the limit.
  auto json = toJSON(context, value);
  if (!json) {
    error = expected("a value that JSON can hold, nested at most " +
                         std::to_string(foundation::kMaxJSONNestingDepth) + " levels deep",
                     context, value);
  }
  return json;
}

namespace detail {

JSObjectRef plainObject(JSContextRef context, JSValueRef value, std::string& error) {
  // Arrays pass JSValueIsObject, so they are refused here explicitly. null fails the first test,
  // which gives "expected an object, got null".
  if (!JSValueIsObject(context, value) || isArray(context, value)) {
    error = expected("an object", context, value);
    return nullptr;
  }
  JSObjectRef object = JSValueToObject(context, value, nullptr);
  // Functions are objects as well, so they get the same rejection as other values that cannot be
  // records.
  if (object == nullptr || JSObjectIsFunction(context, object)) {
    error = expected("an object", context, value);
    return nullptr;
  }
  return object;
}

JSValueRef recordProperty(JSContextRef context, JSObjectRef object, std::string_view key) {
  return getProperty(context, object, key);
}

}  // namespace detail

}  // namespace ravo::runtime
