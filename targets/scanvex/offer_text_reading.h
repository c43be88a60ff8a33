// What the recognition models misread in an offer screen's lines, and how the frame road puts it
// right: yen signs, thousands commas and postal marks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scanvex {

// `line` (UTF-8) with
// - a backslash before a digit (after at most one space) read as the yen sign: Japanese fonts
//   draw the yen sign at that code point, so the Japanese model reads "¥" as "\";
// - a full stop before a group of exactly three digits inside a yen amount ("¥1.280",
//   "12.450円") read as the thousands comma: yen amounts have no fraction, and the models often
//   take a small comma for a full stop.
std::string correctYenAmounts(std::string_view line);

// A "7" or "T" at the start of a line or after white space, glued to a postal code "ddd-dddd" or
// one space before it, and no further digit after the code: the postal mark "〒" as the models
// often read it, or a real text ("注文 7123-4567", "TEL 7150-0001") that only the image tells
// apart.
struct PossiblePostalMark {
  std::size_t at = 0;      // in bytes
  std::size_t length = 0;  // the mark and the space after it
  std::string code;        // "ddd-dddd"
};
std::optional<PossiblePostalMark> possiblePostalMark(std::string_view line);

// Whether `again`, the same line read once more at another size, shows the postal mark before
// `mark`'s code.
bool readsPostalMark(std::string_view again, const PossiblePostalMark& mark);

}  // namespace scanvex
