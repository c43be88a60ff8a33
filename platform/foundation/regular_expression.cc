/*
 * Wraps ICU regular expressions behind UTF-8 strings. A pattern is compiled once, and each search
 * converts the text to UTF-16 and runs a fresh matcher over it. Matches report group positions in
 * code points and group texts back in UTF-8. Replacement goes through ICU's replaceAll and returns
 * the input unchanged on failure. The free functions compile the pattern on each call, and an
 * invalid pattern gives the unchanged text or no range.
 */
#include "platform/foundation/regular_expression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace ravo::foundation {

// Holds the compiled pattern that every search shares; each call makes its own matcher from it, so
// no match state is kept between calls.
struct RegularExpression::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  // Ill-formed UTF-8 becomes U+FFFD, so outside bytes never stop a search.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Copies `length` UTF-16 units starting at `start` and converts them to UTF-8.
std::string toUtf8(const icu::UnicodeString& text, std::int32_t start, std::int32_t length) {
  std::string out;
  icu::UnicodeString(text, start, length).toUTF8String(out);
  return out;
}

// Turns ICU's UTF-16 indices into code-point positions. Indices usually come in rising
// order (group starts and ends of matches found left to right), so it counts on from the
// last index it saw and starts again from the beginning only when asked for an earlier one.
class CodePointIndex {
 public:
  explicit CodePointIndex(const icu::UnicodeString& text) : text_(text) {}

  // For "aé𝄞b", the UTF-16 indices 0, 1, 2 and 4 map to code points 0, 1, 2 and 3, because 𝄞 takes
  // two units; asked for 4 right after 2, it counts only the one character in between.
  std::size_t operator()(std::int32_t utf16Index) {
    // An earlier index restarts the count from the beginning, which keeps the result correct but
    // rescans the text.
    if (utf16Index < lastUtf16_) {
      lastUtf16_ = 0;
      lastCodePoint_ = 0;
    }
    lastCodePoint_ +=
        static_cast<std::size_t>(text_.countChar32(lastUtf16_, utf16Index - lastUtf16_));
    lastUtf16_ = utf16Index;
    return lastCodePoint_;
  }

 private:
  const icu::UnicodeString& text_;
  std::int32_t lastUtf16_ = 0;
  std::size_t lastCodePoint_ = 0;
};

// The current match of `matcher` with every group's range and text.
TextMatch currentMatch(const icu::RegexMatcher& matcher, const icu::UnicodeString& text,
                       CodePointIndex& codePoints) {
  const std::int32_t groups = matcher.groupCount();
  TextMatch match;
  match.groupRanges.reserve(static_cast<std::size_t>(groups) + 1);
  match.groupTexts.reserve(static_cast<std::size_t>(groups) + 1);
  // Group 0 is the whole match, so there are groupCount() + 1 entries, indexed by group number.
  for (std::int32_t group = 0; group <= groups; ++group) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t start = matcher.start(group, status);
    const std::int32_t end = matcher.end(group, status);
    // A group that took no part in the match reports a start of -1; it gets no range and no text,
    // which keeps both vectors aligned with group numbers.
    if (U_FAILURE(status) || start < 0 || end < start) {
      match.groupRanges.emplace_back(std::nullopt);
      match.groupTexts.emplace_back(std::nullopt);
      continue;
    }
    // The start is asked for before the end, so within each group the indices reach CodePointIndex
    // in rising order.
    const std::size_t location = codePoints(start);
    const std::size_t endLocation = codePoints(end);
    match.groupRanges.emplace_back(TextRange{location, endLocation - location});
    match.groupTexts.emplace_back(toUtf8(text, start, end - start));
  }
  // The match's range is group 0's, or an empty range when that group reported none.
  match.range = match.groupRanges.front().value_or(TextRange{});
  return match;
}

}  // namespace

RegularExpression::RegularExpression(std::unique_ptr<Compiled> compiled)
    : compiled_(std::move(compiled)) {}
RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

std::optional<RegularExpression> RegularExpression::compile(std::string_view pattern) {
  UParseError parseError;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(toUnicode(pattern), 0, parseError, status));
  // An invalid pattern gives no expression instead of an error.
  if (U_FAILURE(status) || !compiled) return std::nullopt;
  return RegularExpression(std::make_unique<Compiled>(Compiled{std::move(compiled)}));
}

std::size_t RegularExpression::numberOfCaptureGroups() const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
  // The count comes from a throwaway matcher, and is 0 when ICU cannot make one.
  if (U_FAILURE(status) || !matcher) return 0;
  return static_cast<std::size_t>(matcher->groupCount());
}

std::optional<TextMatch> RegularExpression::firstMatch(std::string_view text) const {
  const icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  // Status is checked again after find, because find reports some errors only through status.
  if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) {
    return std::nullopt;
  }
  CodePointIndex codePoints(input);
  return currentMatch(*matcher, input, codePoints);
}

std::vector<TextMatch> RegularExpression::matches(std::string_view text) const {
  std::vector<TextMatch> found;
  const icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return found;
  // A single index is shared across all matches, so in the usual left-to-right case the text is
  // counted through only once.
  CodePointIndex codePoints(input);
  // ICU's find() steps past an empty match by itself, so this ends.
  while (matcher->find(status) && U_SUCCESS(status)) {
    found.push_back(currentMatch(*matcher, input, codePoints));
  }
  return found;
}

std::string RegularExpression::replacingMatches(std::string_view text,
                                                std::string_view replacementTemplate) const {
  const icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  // Returns the original bytes, not the copy in which toUnicode replaced ill-formed UTF-8.
  if (U_FAILURE(status) || !matcher) return std::string(text);
  const icu::UnicodeString replaced = matcher->replaceAll(toUnicode(replacementTemplate), status);
  // A template naming a group the pattern lacks fails in ICU; the text then stays as it was.
  if (U_FAILURE(status)) return std::string(text);
  // On success, any ill-formed bytes in the text come back as U+FFFD.
  std::string out;
  replaced.toUTF8String(out);
  return out;
}

std::string replacingMatches(std::string_view text, std::string_view pattern,
                             std::string_view replacementTemplate) {
  const auto expression = RegularExpression::compile(pattern);
  // An invalid pattern leaves the text as it was, just as if nothing had matched.
  if (!expression) return std::string(text);
  return expression->replacingMatches(text, replacementTemplate);
}

std::optional<TextRange> rangeOfPattern(std::string_view text, std::string_view pattern) {
  const auto expression = RegularExpression::compile(pattern);
  if (!expression) return std::nullopt;
  const auto match = expression->firstMatch(text);
  if (!match) return std::nullopt;
  // The range is group 0's, in code points.
  return match->range;
}

}  // namespace ravo::foundation
