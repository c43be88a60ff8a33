// JSON writing and reading, as the platform's JSON serialisation behaves: writing fails
// (no data) on text that is not valid UTF-8 and on numbers that are not finite.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravo::foundation {

using JSON = nlohmann::ordered_json;

enum class JSONWriting { compact, prettyPrinted };

// The object's UTF-8 text, or none when it cannot be written.
std::optional<std::string> dataWithJSONObject(const JSON& object,
                                              JSONWriting writing = JSONWriting::compact);

// Plain JSON; none for anything that is not one JSON text.
std::optional<JSON> JSONObjectWithData(std::string_view data);

}  // namespace ravo::foundation
