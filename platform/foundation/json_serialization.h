// JSON writing and reading, as the platform's JSON serialisation behaves: writing fails
// (no data) on text that is not valid UTF-8 and on numbers that are not finite. Nesting is
// bounded both ways: text nested deeper than kMaxJSONNestingDepth does not parse, and such an
// object is not written, so that no walk over a value read from outside runs unbounded.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravo::foundation {

using JSON = nlohmann::ordered_json;

enum class JSONWriting { compact, prettyPrinted };

// Arrays and objects inside one another, the outermost counting as one.
inline constexpr std::size_t kMaxJSONNestingDepth = 512;

// The object's UTF-8 text, or none when it cannot be written or its text would be longer than
// `maxLength` bytes (given up as soon as it is, so that memory stays bounded by the limit).
std::optional<std::string> dataWithJSONObject(
    const JSON& object, JSONWriting writing = JSONWriting::compact,
    std::size_t maxLength = std::numeric_limits<std::size_t>::max());

// Plain JSON; none for anything that is not one JSON text, and for nesting deeper than
// kMaxJSONNestingDepth, which is refused as soon as it is met.
std::optional<JSON> JSONObjectWithData(std::string_view data);

// Why a text was refused.
enum class JSONReadingFailure {
  notJSON,        // not exactly one JSON text
  nestedTooDeep,  // arrays and objects nested deeper than kMaxJSONNestingDepth
};

// As above, telling in `failure` (when given) why a text was refused.
std::optional<JSON> JSONObjectWithData(std::string_view data, JSONReadingFailure* failure);

}  // namespace ravo::foundation
