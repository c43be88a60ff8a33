// Cleaning of a line of Tesseract's output into the text the phone's recogniser gives for it.
#pragma once

#include <string>
#include <string_view>

namespace ravo::vision {

// `line` (any bytes) as valid UTF-8, with
// - the line break and spaces Tesseract leaves at its end removed;
// - a run of spaces (a wide gap in the layout) shortened to one space;
// - every other space kept: with interword spaces preserved, Tesseract writes a space where
//   the screen shows a gap, also between Japanese words ("お届け先 世田谷区"), and the address
//   blanking keeps a label apart from the address after it;
// - a space after a thousands comma removed ("1, 050" -> "1,050");
// - when `japanese`, a backslash before a digit read as the yen sign: Japanese fonts draw the
//   yen sign at that code point, so the Japanese model reads "¥" as "\".
// - when `japanese`, a full stop before a group of exactly three digits inside a yen amount
//   ("¥1.280", "12.450円") read as the thousands comma: yen amounts have no fraction, and the
//   models often take a small comma for a full stop;
// - when `japanese`, a "7" or "T" at the start of the line or after white space and directly
//   before a postal code "ddd-dddd" (not followed by a further digit) read as the postal mark
//   "〒": at the scale that reads yen amounts best the model often takes the mark for either,
//   and neither stands glued to a postal code in a real text.
std::string cleanRecognizedLine(std::string_view line, bool japanese);

}  // namespace ravo::vision
