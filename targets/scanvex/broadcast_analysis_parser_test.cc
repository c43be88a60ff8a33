/*
 * Checks BroadcastAnalysisParser through table-driven cases, each run under SCOPED_TRACE so a
 * failure names its input. The parse tests cover texts that are no offer, app-marker order, price,
 * time and distance forms, the summary lines and rates, the signature and normalisation. Later
 * groups test resolveCategory, extractLabelCount, the three match helpers and format directly. A
 * last test builds a locale with a decimal comma and checks that format and parse still write a
 * full stop, skipping when no such locale can be built.
 */
#include "targets/scanvex/broadcast_analysis_parser.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/testing/temporary_device.h"

namespace scanvex {
namespace {

using Parser = BroadcastAnalysisParser;
// A literal copy of the parser's disclaimer; the summary expectations compare it byte for byte, so
// the two must change together.
constexpr const char* kDisclaimer =
    "この距離はピックまでの距離を含んでいないため、分析は目安でご利用ください";

// --- parse(text:) ---

TEST(BroadcastAnalysisParserParseTest, TextsThatAreNoOfferGiveNoRecord) {
  // Each text stops at a different step: empty after normalising, no app marker, or no amount.
  // Others have a first amount that is only a comma (the later ¥500 is never tried), a fullwidth
  // yen sign the price pattern does not know, or amounts past the signed 64-bit range.
  const char* texts[] = {
      "",
      " \n \n\t\u3000",
      "¥1,200 12.3km 25分",              // no app marker
      "この配達を希望する 12.3km 25分",  // no yen amount
      "承諾 ¥, 料金 ¥500",               // the first amount is only a comma
      "承諾 ￥500",                      // fullwidth yen sign
      "承諾 ¥9223372036854775808",       // does not fit 64 bits
      "承諾 ¥99999999999999999999999999",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Parser::parse(text).has_value());
  }
}

TEST(BroadcastAnalysisParserParseTest, AppMarkersInTheirOrder) {
  // The cases pin the order of the marker table: a text holding an earlier app's marker goes to
  // that app even when a later app's marker also appears.
  const std::pair<const char*, const char*> cases[] = {
      {"この配達を希望する ¥500", "RocketNow"},
      {"即時マッチング 承諾 ¥500", "RocketNow"},
      {"即時マッチンク\u3099 ¥500", "RocketNow"},  // decomposed グ is the same marker
      {"承諾 受け付ける ¥500", "Uber"},
      {"申込み ¥500", "Uber"},
      {"30秒以内に受諾しないと自動拒否されます ¥500 受け付ける", "出前館"},
      {"受け付ける 500円", "Menu"},
  };
  for (const auto& [text, app] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = Parser::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->deliveryApp(), app);
  }
}

TEST(BroadcastAnalysisParserParseTest, Price) {
  // 9223372036854775807 is the largest price that reads; one more gives no record, as in the first
  // test.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"承諾 ¥ 1,280", 1280},
      {"承諾 1,280 円", 1280},
      {"承諾 ¥0", 0},
      {"承諾 ¥007", 7},
      {"承諾 300円 ¥900", 300},  // the first amount counts
      {"承諾 ¥9223372036854775807", 9223372036854775807},
      {"承諾 ¥1,,2,", 12},
  };
  for (const auto& [text, price] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = Parser::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->price(), price);
  }
}

TEST(BroadcastAnalysisParserParseTest, TimeForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> minutes;
    const char* metrics;
  };
  // The "約10分 後 1時間20分" case shows an hours reading anywhere in the text winning over earlier
  // plain minutes. 153722867280912930 hours and 7 minutes total exactly the largest signed 64-bit
  // value. 153722867280912931 hours times 60 overflows, so the "0分" after it is read as plain
  // minutes.
  const Case cases[] = {
      {"承諾 ¥600 2時間5分", 125, "¥600,2時間5分"},
      {"承諾 ¥600 2 時間 5 分", 125, "¥600,2時間5分"},
      {"承諾 ¥600 60分", 60, "¥600,1時間0分"},
      {"承諾 ¥600 45分", 45, "¥600,45分"},
      {"承諾 ¥600 約10分 後 1時間20分", 80, "¥600,1時間20分"},
      {"承諾 ¥600 0分", 0, "¥600,0分"},
      {"承諾 ¥600 ３０分", std::nullopt, "¥600"},  // fullwidth digits are no minutes
      {"承諾 ¥600", std::nullopt, "¥600"},
      // Hours, or a total, beyond 64 bits are no reading; the plain minutes then count.
      {"承諾 ¥600 99999999999999999999時間 5分", 5, "¥600,5分"},
      {"承諾 ¥600 153722867280912931時間0分", 0, "¥600,0分"},
      {"承諾 ¥600 153722867280912930時間7分", 9223372036854775807,
       "¥600,153722867280912930時間7分"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Parser::parse(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->timeMinutes(), c.minutes);
    // The text after the last newline is the metrics line: price, then time and distance when
    // present.
    EXPECT_EQ(parsed->summary().substr(parsed->summary().rfind('\n') + 1), c.metrics);
  }
}

TEST(BroadcastAnalysisParserParseTest, DistanceAndMetres) {
  struct Case {
    const char* text;
    std::optional<double> km;
    std::optional<std::int64_t> metres;
    const char* metrics;
  };
  // "1,5km" reads only the 5 after the comma, "3 km 9km" takes the first figure, and an upper-case
  // unit has no match.
  const Case cases[] = {
      {"承諾 ¥600 12.34km", 12.34, 12340, "¥600,12.3km"},
      {"承諾 ¥600 1.0005km", 1.0005, 1001, "¥600,1.0km"},  // halves away from zero
      {"承諾 ¥600 1,5km", 5, 5000, "¥600,5.0km"},
      {"承諾 ¥600 3 km 9km", 3, 3000, "¥600,3.0km"},
      {"承諾 ¥600 0.05km", 0.05, 50, "¥600,0.1km"},
      {"承諾 ¥600 12.34 KM", std::nullopt, std::nullopt, "¥600"},
      {"承諾 ¥600 12.km", std::nullopt, std::nullopt, "¥600"},  // a fraction needs digits
      // Metres beyond 64 bits leave the distance out altogether.
      {"承諾 ¥600 9223372036854776km", std::nullopt, std::nullopt, "¥600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Parser::parse(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->distanceKm(), c.km);
    EXPECT_EQ(parsed->distanceMeters(), c.metres);
    EXPECT_EQ(parsed->summary().substr(parsed->summary().rfind('\n') + 1), c.metrics);
  }
}

TEST(BroadcastAnalysisParserParseTest, SummaryLinesAndRates) {
  // ¥1500 over 25 minutes is 60 a minute and 3600 an hour; over 3.4 km it is 441.18, shown to one
  // decimal. The disclaimer line appears for the texts with the "受け付ける" marker but not for those
  // with "承諾".
  const std::pair<const char*, std::string> cases[] = {
      {"承諾 ¥1,500 25分 3.4km", "[ 分:¥60 / 距離: ¥441.2 ]\u3000時間: ¥3600\n¥1500,25分,3.4km"},
      {"受け付ける ¥1,500 25分 3.4km", std::string("[ 分:¥60 / 距離: ¥441.2 ]\u3000時間: ¥3600\n") +
                                           kDisclaimer + "\n¥1500,25分,3.4km"},
      {"受け付ける ¥800",
       std::string("[ 分:- / 距離: - ]\u3000時間: -\n") + kDisclaimer + "\n¥800"},
      // Zero divisors reach the display unguarded.
      {"承諾 ¥500 0分 0km", "[ 分:¥inf / 距離: ¥inf ]\u3000時間: ¥inf\n¥500,0分,0.0km"},
      {"承諾 ¥0 0分 0km", "[ 分:¥nan / 距離: ¥nan ]\u3000時間: ¥nan\n¥0,0分,0.0km"},
  };
  for (const auto& [text, summary] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = Parser::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->summary(), summary);
  }
}

TEST(BroadcastAnalysisParserParseTest, SignatureAndRecord) {
  // Newlines in the input become single spaces in the raw text. The signature joins app, category,
  // price, minutes and metres.
  const auto rocket = Parser::parse("即時マッチング\n注文 2 件\n¥1,500\n25分\n3.4km");
  ASSERT_TRUE(rocket);
  EXPECT_EQ(rocket->signature(), "RocketNow-delivery-2-1500-25-3400");
  EXPECT_EQ(rocket->category(), "delivery-2");
  EXPECT_EQ(rocket->rawText(), "即時マッチング 注文 2 件 ¥1,500 25分 3.4km");

  const auto menu = Parser::parse("受け付ける ¥800");
  ASSERT_TRUE(menu);
  // Missing time and distance each appear as -1, which the join shows as a double dash.
  EXPECT_EQ(menu->signature(), "Menu-delivery-1-800--1--1");

  const auto courier = Parser::parse("承諾 クーリエ(3) ¥900 12分");
  ASSERT_TRUE(courier);
  EXPECT_EQ(courier->signature(), "Uber-courier-3-900-12--1");
}

TEST(BroadcastAnalysisParserParseTest, Normalisation) {
  // ⑥ is not in the parser's replacement table and passes through unchanged; "\r\n" collapses to
  // one space like any whitespace run.
  const std::pair<const char*, const char*> cases[] = {
      {"  承諾\n\n ¥500 \t\u3000 x  \n", "承諾 ¥500 x"},
      {"承諾 ¥500 （②）", "承諾 ¥500 ((2))"},
      {"承諾 ¥500 ①③④⑤ ⑥", "承諾 ¥500 (1)(3)(4)(5) ⑥"},
      {"承諾\r\n¥500", "承諾 ¥500"},
  };
  for (const auto& [text, raw] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = Parser::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rawText(), raw);
  }
  // The category reads the normalised text: a circled count becomes a parenthesised one.
  EXPECT_EQ(Parser::parse("承諾 ¥500 配達 ④")->category(), "delivery-4");
  // The lone 0xFF byte is not valid UTF-8, and the expected raw text holds the replacement
  // character in its place.
  EXPECT_EQ(Parser::parse("承諾 ¥500 \xFF")->rawText(), "承諾 ¥500 \uFFFD");
}

// --- resolveCategory(text:deliveryApp:) and extractLabelCount(in:labelPattern:) ---

TEST(BroadcastAnalysisParserCategoryTest, CategoriesOfTheFourApps) {
  struct Case {
    const char* text;
    const char* app;
    const char* category;
  };
  // The last three cases show app names matched exactly: a lower-case spelling, an empty name and
  // a trailing space all fall back to "delivery-1". In the shopping branch a count of 0 or 1 gives
  // the bare "PPP". A courier or delivery count next to a shopping label is ignored because the
  // shopping branch is chosen first.
  const Case cases[] = {
      {"注文 3 件", "RocketNow", "delivery-3"},
      {"注文3件", "RocketNow", "delivery-3"},
      {"注文 007 件", "RocketNow", "delivery-7"},
      {"注文 0 件", "RocketNow", "delivery-0"},
      {"注文 件", "RocketNow", "delivery-1"},
      {"注文 9223372036854775808 件", "RocketNow", "delivery-1"},
      {"注文 9223372036854775807 件", "RocketNow", "delivery-9223372036854775807"},
      {"買い物代行サービス (2)", "Uber", "ppp-2"},
      {"買い物代行配達サービス(3)", "Uber", "ppp-3"},
      {"買い物代行サービス(1)", "Uber", "PPP"},
      {"買い物代行配達サービス(0)", "Uber", "PPP"},
      {"買い物代行サービス", "Uber", "PPP"},
      {"買い物代行サービス 配達(5)", "Uber", "PPP"},
      {"買い物代行サービス と 買い物代行配達サービス(4)", "Uber", "ppp-4"},
      {"買い物代行サービス クーリエ(3)", "Uber", "PPP"},
      {"クーリエ (2)", "Uber", "courier-2"},
      {"クーリエ", "Uber", "courier"},
      {"クーリエ( 2 )", "Uber", "courier"},
      {"クーリエ(99999999999999999999)", "Uber", "courier"},
      {"配達 (4)", "Uber", "delivery-4"},
      {"配達(0)", "Uber", "delivery-0"},
      {"配達", "Uber", "delivery-1"},
      {"(2) 配達先 (5) x(3)", "出前館", "delivery-5"},
      {"(0)", "出前館", "delivery-0"},
      {"(99999999999999999999) (4)", "出前館", "delivery-4"},
      {"( 2 )", "出前館", "delivery-1"},
      {"注文 3 件 配達(4) (5)", "Menu", "delivery-1"},
      {"配達(4)", "uber", "delivery-1"},
      {"配達(4)", "", "delivery-1"},
      {"(7)", "出前館 ", "delivery-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + ": " + c.text);
    EXPECT_EQ(Parser::resolveCategory(c.text, c.app), c.category);
  }
}

TEST(BroadcastAnalysisParserCategoryTest, LabelCounts) {
  struct Case {
    const char* text;
    const char* label;
    std::int64_t count;
  };
  // The label is a pattern fragment: "[ab]" works as a character class, and an unbalanced fragment
  // makes a pattern that fails to compile, which yields the default of 1. Leading zeros are read
  // away, and an overflowing count also gives 1.
  const Case cases[] = {
      {"配達 (12)", "配達", 12},
      {"配達\u3000(12)", "配達", 12},
      {"配達 と 配達(3)", "配達", 3},  // the first label with a number wins
      {"配達(0012)", "配達", 12},
      {"配達", "配達", 1},
      {"配達(x)", "配達", 1},
      {"配達(9223372036854775808)", "配達", 1},
      {"a(5)", "[ab]", 5},      // a pattern fragment, not escaped
      {"配達(5)", "配達(", 1},  // unbalanced label pattern
      {"配達(5)", "(配達", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " in " + c.text);
    EXPECT_EQ(Parser::extractLabelCount(c.text, c.label), c.count);
  }
}

// --- firstMatch, firstMatchGroups, allMatches ---

TEST(BroadcastAnalysisParserMatchTest, FirstMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    std::optional<std::string> expected;
  };
  // When a pattern has no groups, or none of its groups took part, the result is none although the
  // text matched.
  const Case cases[] = {
      {"¥ 300", "¥\\s*([0-9,]+)|([0-9,]+)\\s*円", "300"},
      {"300 円", "¥\\s*([0-9,]+)|([0-9,]+)\\s*円", "300"},  // second alternative's group
      {"abc", "b", std::nullopt},                           // no groups
      {"abc", "(x)?b", std::nullopt},                       // no group took part
      {"abc", "(x)?(b)", "b"},
      {"abc", "(", std::nullopt},
      {"abc", "z(a)", std::nullopt},
      {"ab", "(a)(b)", "a"},
      {"𠮷b", "(.)b", "𠮷"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    EXPECT_EQ(Parser::firstMatch(c.text, c.pattern), c.expected);
  }
}

TEST(BroadcastAnalysisParserMatchTest, FirstMatchGroups) {
  using Groups = std::optional<std::vector<std::string>>;
  struct Case {
    const char* text;
    const char* pattern;
    Groups expected;
  };
  // An empty list means a match without participating groups, while none means no match or a
  // pattern that does not compile.
  const Case cases[] = {
      {"2時間5分", "([0-9]+)\\s*時間\\s*([0-9]+)\\s*分", Groups({"2", "5"})},
      {"b c", "(a )?(b) (c)", Groups({"b", "c"})},  // the second group moves forward
      {"abc", "b", Groups(std::vector<std::string>{})},
      {"abc", "(x)?b", Groups(std::vector<std::string>{})},
      {"abc", "z", std::nullopt},
      {"abc", "(b", std::nullopt},
      {"ab", "()(a)", Groups({"", "a"})},  // an empty group took part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    EXPECT_EQ(Parser::firstMatchGroups(c.text, c.pattern), c.expected);
  }
}

TEST(BroadcastAnalysisParserMatchTest, AllMatches) {
  struct Case {
    const char* text;
    const char* pattern;
    std::vector<std::string> expected;
  };
  // "a)" does not compile and gives an empty list, the same as no match.
  const Case cases[] = {
      {"(2) x (5)(3)", "\\(([0-9]+)\\)", {"2", "5", "3"}},
      {"a1 b c2", "[a-c]([0-9])?", {"1", "2"}},  // matches without group 1 add nothing
      {"aaa", "a", {}},
      {"aaa", "a)", {}},
      {"xyz", "(a)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    EXPECT_EQ(Parser::allMatches(c.text, c.pattern), c.expected);
  }
}

// --- format(rate:) ---

TEST(BroadcastAnalysisParserFormatTest, Rates) {
  const double infinity = std::numeric_limits<double>::infinity();
  // Rates are rounded to tenths first, halves away from zero, so 99.95 gives "¥100" and -0.05
  // gives "¥-0.1", while -0.04 rounds to a negative zero printed as "¥0". The literal
  // 9007199254740993.0 is not representable and becomes 9007199254740992 as a double. -2^63 still
  // takes the integer path; 2^63 and beyond take fixed notation.
  const std::pair<std::optional<double>, const char*> cases[] = {
      {std::nullopt, "-"},
      {12.96, "¥13"},
      {12.94, "¥12.9"},
      {12.04, "¥12"},
      {99.95, "¥100"},
      {2.25, "¥2.3"},
      {0.25, "¥0.3"},
      {1234.5, "¥1234.5"},
      {0.0, "¥0"},
      {-0.0, "¥0"},
      {-0.04, "¥0"},
      {-0.05, "¥-0.1"},
      {-3.25, "¥-3.3"},
      {-12.0, "¥-12"},
      {std::numeric_limits<double>::quiet_NaN(), "¥nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "¥nan"},
      {infinity, "¥inf"},
      {-infinity, "¥-inf"},
      {9007199254740993.0, "¥9007199254740992"},
      {-9223372036854775808.0, "¥-9223372036854775808"},
      // Whole values beyond 64 bits are written with all their digits.
      {9223372036854775808.0, "¥9223372036854775808"},
      {5.5e20, "¥550000000000000000000"},
      {-1e19, "¥-10000000000000000000"},
  };
  for (const auto& [rate, text] : cases) {
    SCOPED_TRACE(rate ? std::to_string(*rate) : "none");
    EXPECT_EQ(Parser::format(rate), text);
  }
}

// Builds a locale with a decimal comma into a temporary folder and selects it for numbers;
// false when the machine has no locale sources to build it from.
bool selectDecimalCommaLocale(const std::filesystem::path& folder) {
  // Without the de_DE locale source no locale can be compiled, so the test skips rather than
  // fails.
  if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) return false;
  // localedef writes the compiled locale into the temporary folder; its output is discarded and
  // only the exit status is checked.
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // LOCPATH makes setlocale search the temporary folder for the locale name.
  setenv("LOCPATH", folder.c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return false;
  char written[16];
  // The locale only counts as selected when printf-style formatting really writes a comma, so a
  // parser that used the C library's locale-dependent formatting would show a comma here.
  std::snprintf(written, sizeof written, "%.1f", 1.5);
  return std::string(written) == "1,5";
}

TEST(BroadcastAnalysisParserFormatTest, FullStopWhateverTheLocale) {
  // The temporary folder holds the compiled locale for the length of the test.
  const ravo::testing::TemporaryDirectory folder{"parser-locale"};
  const bool selected = selectDecimalCommaLocale(folder.path());
  std::optional<std::string> rate;
  std::optional<ParsedAnalysis> parsed;
  // Results are captured first, and the C locale and LOCPATH are restored before any expectation
  // or skip. An assertion's early return then cannot leave later tests running with a decimal
  // comma.
  if (selected) {
    rate = Parser::format(12.94);
    parsed = Parser::parse("承諾 ¥1,500 25分 3.4km");
  }
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  if (!selected) GTEST_SKIP() << "no locale with a decimal comma could be built";
  EXPECT_EQ(rate, "¥12.9");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->summary(), "[ 分:¥60 / 距離: ¥441.2 ]\u3000時間: ¥3600\n¥1500,25分,3.4km");
}

}  // namespace
}  // namespace scanvex
