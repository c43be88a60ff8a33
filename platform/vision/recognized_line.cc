/*
 * Decodes the line to code points, drops trailing breaks and spaces, folds each run of ASCII
 * spaces into one (none at the start, none after a thousands comma), then encodes the rest back to
 * UTF-8; decode relies on validUtf8 having run first.
 */
#include "platform/vision/recognized_line.h"

#include <cstdint>
#include <vector>

#include "platform/foundation/text.h"

namespace ravo::vision {
namespace {

std::vector<char32_t> decode(std::string_view text) {  // text is valid UTF-8
  std::vector<char32_t> result;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    // The lead byte gives the length, and 0x7F >> length masks its payload bits: C2 A5 (¥) gives
    // 0xC2 & 0x1F = 0x02, then (0x02 << 6) | 0x25 = 0xA5.
    int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    }
    result.push_back(c);
    i += length;
  }
  return result;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

std::string cleanRecognizedLine(std::string_view line) {
  std::vector<char32_t> in = decode(foundation::validUtf8(line));
  while (!in.empty() && (in.back() == U'\n' || in.back() == U'\r' || in.back() == U' ')) {
    in.pop_back();
  }
  std::vector<char32_t> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // Only U+0020 is a space here; the ideographic space U+3000 stays as text.
    if (c == U' ') {
      std::size_t next = i;
      while (next < in.size() && in[next] == U' ') ++next;
      // "1, 050" joins because out ends in '1', ',' and three digits follow; "12, 34" keeps its
      // space, having two.
      bool thousands = out.size() >= 2 && out.back() == U',' && isDigit(out[out.size() - 2]) &&
                       next + 2 < in.size() && isDigit(in[next]) && isDigit(in[next + 1]) &&
                       isDigit(in[next + 2]);
      // A leading run adds nothing, as out is still empty.
      if (!thousands && !out.empty()) out.push_back(U' ');
      // One before the run's end, so the loop's ++i lands on the next non-space.
      i = next - 1;
      continue;
    }
    out.push_back(c);
  }
  std::string result;
  result.reserve(line.size());
  for (char32_t c : out) append(result, c);
  return result;
}

}  // namespace ravo::vision
