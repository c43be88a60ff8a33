// Regular expressions in ICU's dialect, the engine of the platform's regular expressions.
//
// Texts are UTF-8; every position and count is in code points. A pattern that does not
// compile gives no RegularExpression (and the string helpers below treat it as no match).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravo::foundation {

// A range of code points of a text.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// One match: group 0 is the whole match; a group that took no part has no text.
struct TextMatch {
  TextRange range;
  std::vector<std::optional<TextRange>> groupRanges;     // index 0 .. numberOfCaptureGroups
  std::vector<std::optional<std::string>> groupTexts;    // same indexing
};

class RegularExpression {
 public:
  // Compiles with no option flags (case-sensitive, no multi-line, no dot-all).
  static std::optional<RegularExpression> compile(std::string_view pattern);

  std::size_t numberOfCaptureGroups() const;
  // Leftmost match anywhere in `text`, or none.
  std::optional<TextMatch> firstMatch(std::string_view text) const;
  // Every match, left to right, not overlapping.
  std::vector<TextMatch> matches(std::string_view text) const;
  // Every match replaced by `replacementTemplate` ($n and \ are special, as in ICU); the
  // text unchanged when the template names a group that the pattern lacks.
  std::string replacingMatches(std::string_view text, std::string_view replacementTemplate) const;

  ~RegularExpression();
  RegularExpression(RegularExpression&&) noexcept;
  RegularExpression& operator=(RegularExpression&&) noexcept;

 private:
  struct Compiled;
  explicit RegularExpression(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// replacingOccurrences(of: pattern, with:, options: .regularExpression): the text unchanged
// when the pattern does not compile.
std::string replacingMatches(std::string_view text, std::string_view pattern,
                             std::string_view replacementTemplate);

// range(of: pattern, options: .regularExpression): the first match, or none (also when the
// pattern does not compile).
std::optional<TextRange> rangeOfPattern(std::string_view text, std::string_view pattern);

}  // namespace ravo::foundation
