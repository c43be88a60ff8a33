// Text helpers of the platform's string type, over ICU. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ravo::foundation {

// Removes characters of the whitespace-and-newline set (Unicode White_Space and line
// separators) from both ends only.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Plain replacement of every occurrence of `target`, scanning from the start.
std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement);

// Equality and substring tests by Unicode canonical equivalence (NFC), case-sensitive.
bool canonicallyEqual(std::string_view a, std::string_view b);
bool containsCanonically(std::string_view text, std::string_view part);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, so that outside bytes
// (a recognizer, a file) always become a valid string.
std::string validUtf8(std::string_view bytes);

}  // namespace ravo::foundation
