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
// - a space after a thousands comma removed ("1, 050" -> "1,050").
std::string cleanRecognizedLine(std::string_view line);

}  // namespace ravo::vision
