#include "targets/scanvex/offer_text_reading.h"

namespace scanvex {
namespace {

constexpr std::string_view kYenSign = "\u00A5";
constexpr std::string_view kYenWord = "\u5186";  // 円
constexpr std::string_view kPostalMark = "\u3012";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t k = 0; k < count; ++k) {
    if (!isDigit(text[at + k])) return false;
  }
  return true;
}

bool endsWith(std::string_view text, std::size_t end, std::string_view part) {
  return end >= part.size() && text.substr(end - part.size(), part.size()) == part;
}

// Whether the full stop at `at` of `in`, `out` being what is written before it, stands between
// the digits of a yen amount with a group of exactly three digits after it.
bool inYenAmount(std::string_view out, std::string_view in, std::size_t at) {
  if (out.empty() || !isDigit(out.back()) || !digitsAt(in, at + 1, 3)) return false;
  std::size_t end = at + 4;
  while (end < in.size() && (in[end] == ',' || in[end] == '.') && digitsAt(in, end + 1, 3)) {
    end += 4;
  }
  if (end < in.size() && isDigit(in[end])) return false;
  std::size_t after = end;
  while (after < in.size() && in[after] == ' ') ++after;
  if (in.substr(after, kYenWord.size()) == kYenWord) return true;
  std::size_t before = out.size();
  while (before > 0 && (isDigit(out[before - 1]) || out[before - 1] == ',')) --before;
  while (before > 0 && out[before - 1] == ' ') --before;
  return endsWith(out, before, kYenSign);
}

bool isPostalCodeAt(std::string_view text, std::size_t at) {
  return digitsAt(text, at, 3) && at + 3 < text.size() && text[at + 3] == '-' &&
         digitsAt(text, at + 4, 4) && !digitsAt(text, at + 8, 1);
}

}  // namespace

std::string correctYenAmounts(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      const std::size_t next = i + 1 < line.size() && line[i + 1] == ' ' ? i + 2 : i + 1;
      if (digitsAt(line, next, 1)) {
        out += kYenSign;
        continue;
      }
    }
    if (c == '.' && inYenAmount(out, line, i)) {
      out += ',';
      continue;
    }
    out += c;
  }
  return out;
}

std::optional<PossiblePostalMark> possiblePostalMark(std::string_view line) {
  for (std::size_t at = line.find_first_of("7T"); at != std::string_view::npos;
       at = line.find_first_of("7T", at + 1)) {
    const bool apart =
        at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t' || endsWith(line, at, "\u3000");
    if (!apart) continue;
    for (std::size_t length : {std::size_t{1}, std::size_t{2}}) {
      if (length == 2 && (at + 1 >= line.size() || line[at + 1] != ' ')) continue;
      if (isPostalCodeAt(line, at + length)) {
        return PossiblePostalMark{at, length, std::string(line.substr(at + length, 8))};
      }
    }
  }
  return std::nullopt;
}

bool readsPostalMark(std::string_view again, const PossiblePostalMark& mark) {
  for (std::string_view between : {"", " "}) {
    const std::string read = std::string(kPostalMark) + std::string(between) + mark.code;
    if (again.find(read) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace scanvex
