// How the native-module framework converts between JavaScript values and the C++ types of a
// module's functions.
//
// Arguments, on the JavaScript thread: std::string from a string, double from a number, bool
// from a boolean, foundation::JSON from any value that JSON can hold (nested no deeper than
// the JSON reader takes), and records (see
// module_record.h) from an object. Nothing is coerced: a value of another type fails with a
// description such as "expected a number, got a string".
//
// Results, on the module's queue: strings, numbers, booleans, foundation::JSON (handed over
// unchanged, nested arrays, objects and nulls included), std::optional (none becomes null),
// std::vector (an array) and std::map with string keys (an object). A function that gives
// nothing answers undefined.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/foundation/json_serialization.h"
#include "platform/runtime/module_record.h"

namespace ravo::runtime {

// "a string", "a number", "null", "an array"... for error messages.
std::string describeJavaScriptType(JSContextRef context, JSValueRef value);

// Converts one JavaScript value to T; on failure answers none and sets `error`.
template <class T>
struct ArgumentConverter;

template <>
struct ArgumentConverter<std::string> {
  static std::optional<std::string> convert(JSContextRef context, JSValueRef value,
                                            std::string& error);
};

template <>
struct ArgumentConverter<double> {
  static std::optional<double> convert(JSContextRef context, JSValueRef value, std::string& error);
};

template <>
struct ArgumentConverter<bool> {
  static std::optional<bool> convert(JSContextRef context, JSValueRef value, std::string& error);
};

template <>
struct ArgumentConverter<foundation::JSON> {
  static std::optional<foundation::JSON> convert(JSContextRef context, JSValueRef value,
                                                 std::string& error);
};

namespace detail {

// The object `value` as a plain object (not an array or a function), or null with `error` set.
JSObjectRef plainObject(JSContextRef context, JSValueRef value, std::string& error);
// The property `key` of `object`; undefined when absent or when reading it throws.
JSValueRef recordProperty(JSContextRef context, JSObjectRef object, std::string_view key);

}  // namespace detail

template <RecordType Record>
struct ArgumentConverter<Record> {
  static std::optional<Record> convert(JSContextRef context, JSValueRef value, std::string& error) {
    JSObjectRef object = detail::plainObject(context, value, error);
    if (object == nullptr) return std::nullopt;
    Record record;
    bool converted = true;
    std::apply(
        [&](const auto&... fields) {
          // Stops at the first field that does not convert.
          ((converted = converted && convertField(context, object, fields, record, error)), ...);
        },
        Record::fields());
    if (!converted) return std::nullopt;
    return record;
  }

 private:
  template <class Value>
  static bool convertField(JSContextRef context, JSObjectRef object,
                           const RecordField<Record, Value>& field, Record& record,
                           std::string& error) {
    JSValueRef value = detail::recordProperty(context, object, field.key);
    if (JSValueIsUndefined(context, value) || JSValueIsNull(context, value)) return true;
    std::string fieldError;
    auto converted = ArgumentConverter<Value>::convert(context, value, fieldError);
    if (!converted) {
      error = "field \"" + std::string(field.key) + "\" " + fieldError;
      return false;
    }
    record.*field.member = std::move(*converted);
    return true;
  }
};

// Result conversion.
inline foundation::JSON resultToJSON(const foundation::JSON& value) { return value; }
inline foundation::JSON resultToJSON(const std::string& value) { return value; }
inline foundation::JSON resultToJSON(const char* value) { return std::string(value); }
inline foundation::JSON resultToJSON(bool value) { return value; }
template <class T>
requires std::is_arithmetic_v<T> foundation::JSON resultToJSON(T value) { return value; }
template <class T>
foundation::JSON resultToJSON(const std::optional<T>& value) {
  return value ? resultToJSON(*value) : foundation::JSON(nullptr);
}
template <class T>
foundation::JSON resultToJSON(const std::vector<T>& values) {
  foundation::JSON array = foundation::JSON::array();
  for (const auto& value : values) array.push_back(resultToJSON(value));
  return array;
}
template <class T>
foundation::JSON resultToJSON(const std::map<std::string, T>& entries) {
  foundation::JSON object = foundation::JSON::object();
  for (const auto& [key, value] : entries) object[key] = resultToJSON(value);
  return object;
}

}  // namespace ravo::runtime
