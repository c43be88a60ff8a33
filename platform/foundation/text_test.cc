/*
 * Unit tests for the text helpers, each checking edge cases of one function through tables or
 * single expectations. The trimming and repair tests loop over input and expected pairs, while the
 * replacement and comparison tests list single expectations, including empty strings and
 * ill-formed bytes.
 */
#include "platform/foundation/text.h"

#include <gtest/gtest.h>

#include <string>

namespace ravo::foundation {
namespace {

TEST(TextTest, TrimsWhitespaceAndNewlinesAtBothEndsOnly) {
  // Covers empty input, ASCII controls, non-ASCII spaces and separators, inner newlines that stay,
  // a zero-width space that is not trimmed, and ill-formed bytes that stop trimming at either end.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\u3000\u00A0\u2028\u2029\u0085 a b \u3000", "a b"},
      {"\na\n\nb\n", "a\n\nb"},
      {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero-width space is no white space
      {"\xFF a \xFF", "\xFF a \xFF"},      // ill-formed bytes are kept, not trimmed
      {"  \xE3\x81", "\xE3\x81"},
  };
  for (const auto& [text, expected] : cases) {
    // The loop shares one EXPECT_EQ, so the trace names the input of a failing case.
    SCOPED_TRACE(text);
    EXPECT_EQ(trimmingWhitespaceAndNewlines(text), expected);
  }
}

TEST(TextTest, ReplacesEveryOccurrenceFromTheStart) {
  EXPECT_EQ(replacingOccurrences("（②）", "（", "("), "(②）");
  // Shows the left-to-right, non-overlapping scan: the second "a" of the first match is not
  // reused.
  EXPECT_EQ(replacingOccurrences("aaa", "aa", "a"), "aa");
  EXPECT_EQ(replacingOccurrences("a\nb\n", "\n", " "), "a b ");
  EXPECT_EQ(replacingOccurrences("abc", "", "x"), "abc");
  EXPECT_EQ(replacingOccurrences("", "a", "x"), "");
}

TEST(TextTest, ComparesByCanonicalEquivalence) {
  const std::string composed = "\u00E9";     // é
  const std::string decomposed = "e\u0301";  // e + combining acute accent
  EXPECT_TRUE(canonicallyEqual(composed, decomposed));
  EXPECT_TRUE(canonicallyEqual("出前館", "出前館"));
  EXPECT_FALSE(canonicallyEqual("Uber", "uber"));
  // Halfwidth and fullwidth katakana differ under NFC, which folds only canonical forms.
  EXPECT_FALSE(canonicallyEqual("ｶ", "カ"));  // width is a compatibility, not a canonical, form
  EXPECT_TRUE(canonicallyEqual("", ""));
  // "ガ" precomposed and as カ + combining voiced sound mark.
  EXPECT_TRUE(containsCanonically("配達 \u30AC", "\u30AB\u3099"));
  EXPECT_TRUE(containsCanonically("ab" + decomposed + "c", composed + "c"));
  // NFC keeps é as one code point, so the byte search finds no separate "e".
  EXPECT_FALSE(containsCanonically(composed, "e"));
  EXPECT_FALSE(containsCanonically("承", "承諾"));
  // An empty part is found at position 0 of any text.
  EXPECT_TRUE(containsCanonically("abc", ""));
}

TEST(TextTest, ValidUtf8ReplacesIllFormedSequences) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain 円", "plain 円"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      {"\xE3\x81", "\uFFFD"},                  // truncated sequence
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(validUtf8(bytes), expected);
  }
  // canonicallyEqual repairs ill-formed bytes before comparing, so a stray 0xFF equals an explicit
  // U+FFFD.
  EXPECT_TRUE(canonicallyEqual("a\xFF", "a\uFFFD"));
}

}  // namespace
}  // namespace ravo::foundation
