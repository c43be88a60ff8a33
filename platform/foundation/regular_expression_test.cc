/*
 * Tests for RegularExpression and its two string helpers, checking what the header promises:
 * positions in code points, groups that took no part versus empty groups, leftmost,
 * first-alternative and non-overlapping matches, ICU replacement templates, ill-formed UTF-8, and
 * patterns that do not compile. The later tests pin down the ICU dialect that the address patterns
 * and the yen pattern depend on, by running those exact patterns over sample texts. blankAddresses
 * runs each address pattern on the output of the one before it, so their order matters.
 */
#include "platform/foundation/regular_expression.h"

#include <gtest/gtest.h>

#include <string>

namespace ravo::foundation {
namespace {

TEST(RegularExpressionTest, PatternThatDoesNotCompileGivesNothing) {
  // Each pattern fails in ICU's parser. The helpers then act as if nothing matched: the text comes
  // back as given, and no range is returned.
  for (const char* pattern : {"(", "a)", "[a-", "*", "\\p{NoSuchScript}", "a{2,1}"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(RegularExpression::compile(pattern).has_value());
    EXPECT_EQ(replacingMatches("a(b)", pattern, "x"), "a(b)");
    EXPECT_FALSE(rangeOfPattern("a(b)", pattern).has_value());
  }
}

TEST(RegularExpressionTest, PositionsAndLengthsAreCodePoints) {
  // "𠮷" lies outside the BMP (two UTF-16 units, four bytes); "円" is one unit, three bytes.
  const auto expression = RegularExpression::compile("([0-9]+)円");
  ASSERT_TRUE(expression);
  // Counted in code points: 𠮷=0, ¥=1, space=2, then "12" starts at 3 and 円 is at 5, giving {3,3}.
  // "345円" starts at 12. A count in bytes or UTF-16 units would give larger numbers.
  const auto matches = expression->matches("𠮷¥ 12円 と 𠮷𠮷 345円");
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].range, (TextRange{3, 3}));
  EXPECT_EQ(matches[0].groupRanges[1], (TextRange{3, 2}));
  EXPECT_EQ(matches[0].groupTexts[1], "12");
  EXPECT_EQ(matches[1].range, (TextRange{12, 4}));
  EXPECT_EQ(matches[1].groupTexts[0], "345円");
  // In code points, b is at 3. Counted in UTF-16 units it would be at 5.
  EXPECT_EQ(rangeOfPattern("𠮷𠮷ab", "b"), (TextRange{3, 1}));
}

TEST(RegularExpressionTest, GroupsThatTookNoPartHaveNoRangeOrText) {
  const auto expression = RegularExpression::compile("(a)?(b)|(c)");
  ASSERT_TRUE(expression);
  EXPECT_EQ(expression->numberOfCaptureGroups(), 3u);
  const auto match = expression->firstMatch("xxb");
  ASSERT_TRUE(match);
  // The size is numberOfCaptureGroups() + 1, because index 0 holds the whole match.
  ASSERT_EQ(match->groupRanges.size(), 4u);
  EXPECT_FALSE(match->groupRanges[1]);
  EXPECT_FALSE(match->groupTexts[1]);
  EXPECT_EQ(match->groupTexts[2], "b");
  EXPECT_FALSE(match->groupRanges[3]);
  // A group that matched the empty string took part.
  const auto empty = RegularExpression::compile("x(y*)")->firstMatch("ax");
  ASSERT_TRUE(empty);
  // x is at 1 in "ax", so the empty group y* sits right after it, at 2.
  EXPECT_EQ(empty->groupRanges[1], (TextRange{2, 0}));
  EXPECT_EQ(empty->groupTexts[1], "");
}

TEST(RegularExpressionTest, MatchesAreLeftmostFirstChoiceAndDoNotOverlap) {
  const auto alternatives = RegularExpression::compile("a|ab");
  // Alternation takes the first alternative that matches, not the longest one, so "a" wins over
  // "ab".
  EXPECT_EQ(alternatives->firstMatch("xab")->groupTexts[0], "a");
  // The matches are at 0 and 2; the fifth a is left over.
  EXPECT_EQ(RegularExpression::compile("aa")->matches("aaaaa").size(), 2u);
  // Empty matches step on by one character, also over a surrogate pair.
  const auto empty = RegularExpression::compile("x*")->matches("a𠮷");
  // The empty matches fall at 0 (before a), at 1 (before 𠮷) and at 2 (at the end). 𠮷 counts as one
  // step, not two.
  ASSERT_EQ(empty.size(), 3u);
  EXPECT_EQ(empty[2].range, (TextRange{2, 0}));
  EXPECT_TRUE(RegularExpression::compile("z")->matches("abc").empty());
}

TEST(RegularExpressionTest, ReplacementTemplateAndEveryMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
  };
  // For "aaa" with a*, the whole run matches and then an empty match at the end does too, which
  // gives two dashes. In "\\$$1", the escaped dollar is literal and $1 is group 1.
  const Case cases[] = {
      {"a  b\t\n\u3000c", "\\s+", " ", "a b c"},
      {"1-2-3", "([0-9])", "<$1>", "<1>-<2>-<3>"},
      {"ab", "(a)(b)", "$2$1$0", "baab"},
      {"cost 5", "([0-9])", "\\$$1", "cost $5"},
      {"aaa", "a*", "-", "--"},
      {"abc", "z", "x", "abc"},
      {"", "\\s+", " ", ""},
      // A template that names a group the pattern lacks leaves the text unchanged.
      {"ab", "(a)", "$2", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(replacingMatches(c.text, c.pattern, c.replacement), c.expected);
  }
}

TEST(RegularExpressionTest, IllFormedUtf8IsSearchedAsReplacementCharacters) {
  const std::string text = "a\xFF\xC3 b\xE3\x81";
  // The bytes read as a, U+FFFD (for FF), U+FFFD (for C3 cut off by the space), space, b, and one
  // U+FFFD for the truncated E3 81. So b is at 4.
  EXPECT_EQ(rangeOfPattern(text, "b"), (TextRange{4, 1}));
  EXPECT_EQ(replacingMatches(text, "\\s", "_"), "a\uFFFD\uFFFD_b\uFFFD");
  EXPECT_EQ(RegularExpression::compile("(\uFFFD+)")->firstMatch(text)->groupTexts[1],
            "\uFFFD\uFFFD");
  // The unclosed group makes this pattern fail, whatever the stray byte is read as.
  EXPECT_FALSE(RegularExpression::compile("\xFF(").has_value());
}

// The dialect that the text screening relies on: the address patterns and the yen-amount test.
constexpr const char* kAddressPatterns[] = {
    "(?:〒\\s*)?\\d{3}-?\\d{4}\\s*(?:東京都|北海道|(?:京都|大阪)府|[\\p{Han}\\p{Hiragana}\\p{"
    "Katakana}]"
    "{2,6}県)[^\\n]{0,40}",
    "(?:東京都|北海道|(?:京都|大阪)府|[\\p{Han}\\p{Hiragana}\\p{Katakana}]{2,6}県)[^\\n]{6,40}",
    "[\\p{Han}\\p{Hiragana}\\p{Katakana}]{1,12}(?:市|区|町|村)[^\\n]{0,24}\\d+[丁目番地-].{0,16}",
    "[\\p{Han}\\p{Hiragana}\\p{Katakana}]{1,12}(?:市|区|町|村)[\\p{Han}\\p{Hiragana}\\p{Katakana}0-"
    "9０-"
    "９\\-−ー丁目番地]{6,40}",
};
constexpr const char* kYenAmount = "¥\\s*[0-9,]+|[0-9,]+\\s*円";

std::string blankAddresses(std::string text) {
  for (const char* pattern : kAddressPatterns) text = replacingMatches(text, pattern, "住所文字列");
  return text;
}

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(RegularExpressionTest, AddressPatternsFollowIcuDialect) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // "東京都" plus 45 a's loses only 40 of them to [^\n]{6,40}. For "1234567890 神奈川県", the first
  // seven-digit run that a prefecture follows starts at 3, so "123" stays. For the 17 あ, {1,12}
  // lets the match start no earlier than the sixth あ.
  const Case cases[] = {
      {"", ""},
      {"〒150-0001 東京都渋谷区神宮前1-2-3", "住所文字列"},
      {"〒150-0001\n東京都渋谷区神宮前1-2-3\n¥1,200", "住所文字列\n¥1,200"},
      {"東京都 ¥1,500 2.3km", "住所文字列"},
      {"東京都港区", "東京都港区"},
      {"渋谷区神宮前1-2-3", "住所文字列"},
      {"渋谷区神宮前一丁目", "住所文字列"},
      {"配達先 横浜市中区山下町123 ¥800", "配達先 住所文字列 ¥800"},
      {"お届け先：札幌市中央区北一条西２丁目", "お届け先：住所文字列"},
      {repeated("あ", 17) + "市1-2", repeated("あ", 5) + "住所文字列"},
      {"東京都" + repeated("a", 45), "住所文字列aaaaa"},
      {"１５００００１ 東京都渋谷区", "住所文字列"},
      {"150－0001 東京都渋谷区", "150－0001 東京都渋谷区"},
      {"〒150-0001", "〒150-0001"},
      {"1234567890 神奈川県", "123住所文字列"},
      {"ABC市1-2-3", "ABC市1-2-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blankAddresses(c.text), c.expected);
  }
  // [^\n] stops at the newline, so "¥1,200" on its own line survives the blanking.
  EXPECT_TRUE(
      rangeOfPattern(blankAddresses("〒150-0001\n東京都渋谷区神宮前1-2-3\n¥1,200"), kYenAmount));
  EXPECT_FALSE(rangeOfPattern(blankAddresses("東京都 ¥1,500 2.3km"), kYenAmount));
}

TEST(RegularExpressionTest, YenAmountTest) {
  // "¥," counts because [0-9,]+ accepts a lone comma. \s covers U+3000 and \n. Fullwidth ￥ and
  // fullwidth digits do not match.
  const std::pair<const char*, bool> cases[] = {
      {"¥1,200", true},        {"1,200円", true}, {"¥ 980", true}, {"¥\u30001,200", true},
      {"1,200\u3000円", true}, {"¥\n500", true},  {"¥,", true},    {"￥1,200", false},
      {"１２００円", false},   {"1200", false},   {"¥", false},    {"", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rangeOfPattern(text, kYenAmount).has_value(), expected);
  }
}

TEST(RegularExpressionTest, ScriptAndClassPropertiesAreIcus) {
  // Script, not Script_Extensions: the prolonged sound mark and the middle dot are no Katakana.
  EXPECT_FALSE(rangeOfPattern("ー", "\\p{Katakana}"));
  EXPECT_FALSE(rangeOfPattern("・", "\\p{Katakana}"));
  EXPECT_TRUE(rangeOfPattern("々", "\\p{Han}"));
  // \d matches any Unicode decimal digit, while [0-9] matches ASCII digits only.
  EXPECT_TRUE(rangeOfPattern("７", "\\d"));
  EXPECT_FALSE(rangeOfPattern("７", "[0-9]"));
  // Without dot-all, "." does not match U+2028.
  EXPECT_EQ(rangeOfPattern("a\u2028b", "a.b"), std::nullopt);
  // [^\n] excludes only \n, so \r still matches it.
  EXPECT_EQ(rangeOfPattern("a\rb", "a[^\\n]b"), (TextRange{0, 3}));
  EXPECT_FALSE(rangeOfPattern("ABC", "abc"));
}

}  // namespace
}  // namespace ravo::foundation
