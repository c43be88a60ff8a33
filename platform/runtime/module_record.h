// Records of the native-module framework: plain structs whose fields carry their defaults as
// member initialisers and that name each field for JavaScript in a static fields():
//
//   struct Point {
//     double x = 0;
//     std::string label = "origin";
//     static constexpr auto fields() {
//       return std::tuple{runtime::field("x", &Point::x), runtime::field("label", &Point::label)};
//     }
//   };
//
// The framework builds a fresh record from a JavaScript object for each call: a key that the
// object lacks, or that holds null or undefined, leaves its field at the default; a value of
// another type rejects the call (see module_conversions.h).
#pragma once

#include <string_view>
#include <tuple>

namespace ravo::runtime {

template <class Record, class Value>
struct RecordField {
  std::string_view key;
  Value Record::*member;
};

template <class Record, class Value>
constexpr RecordField<Record, Value> field(std::string_view key, Value Record::*member) {
  return {key, member};
}

template <class T>
concept RecordType = std::is_default_constructible_v<T> && requires {
  T::fields();
};

}  // namespace ravo::runtime
