/*
 * Tests the screening steps of SampleHandler through a subclass that makes them callable. Address
 * blanking and the yen-amount test run as table-driven parameterised cases. De-duplication and the
 * OCR snapshot run against the app group's shared defaults on a temporary device. Results are read
 * back through appSuite, a separate handle, so the tests see what another process would read. The
 * last test points DEVICE_ROOT at a plain file so that no suite exists, and checks that the
 * handler then remembers in the standard defaults.
 */
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"
#include "targets/scanvex/scanvex_testing.h"

namespace scanvex {
namespace {

namespace keys = BroadcastConstants;
using ravo::foundation::DefaultsValue;
using ravo::foundation::UserDefaults;

// Re-declares the screening members as public so the tests can call them directly; it adds no
// state of its own.
class Testable : public SampleHandler {
 public:
  using SampleHandler::clearRecognitionState;
  using SampleHandler::containsPrice;
  using SampleHandler::recordOcrSnapshot;
  using SampleHandler::sanitizeOcrText;
  using SampleHandler::shouldNotify;
};

// name serves both as the gtest parameter name and, through PrintTo, as the printed value, so a
// failure shows the case name rather than the raw bytes of the texts.
struct BlankingCase {
  const char* name;
  std::string text;
  std::string blanked;
};
void PrintTo(const BlankingCase& c, std::ostream* os) { *os << c.name; }

// Concatenates unit count times; a count of zero or less gives an empty string, and repeated("あ",
// 17) gives seventeen characters.
std::string repeated(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// Must equal kAddressReplacement in text_screening.cc, since every expected output is built from
// it.
const std::string kBlank = "住所文字列";

class AddressBlanking : public ::testing::TestWithParam<BlankingCase> {};

TEST_P(AddressBlanking, BlanksAsIcuMatches) {
  const Testable handler;
  EXPECT_EQ(handler.sanitizeOcrText(GetParam().text), GetParam().blanked);
}

// Traces: AtMostTwelveScriptCharacters allows at most twelve script characters before 市, so with
// seventeen あ the match starts at the sixth and five stay. FortyCharactersAfterThePrefecture lets
// [^\n]{6,40} take forty x and leaves ABCDE. In LeftmostSevenDigits only 3456789 can be followed
// by a prefecture, so 012 stays. PrefectureAndWardTooShort has two characters after the
// prefecture, fewer than six, and no block number.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBlanking,
    ::testing::Values(
        BlankingCase{"Empty", "", ""},
        BlankingCase{"PostalCodeAndAddress", "〒150-0001 東京都渋谷区神宮前1-2-3", kBlank},
        // White space after the postal code spans one line break; [^\n] stops at the next.
        BlankingCase{"PostalCodeOnItsOwnLine", "〒150-0001\n東京都渋谷区神宮前1-2-3\n¥1,200",
                     kBlank + "\n¥1,200"},
        BlankingCase{"PrefectureTakesTheRestOfItsLine", "東京都 ¥1,500 2.3km", kBlank},
        BlankingCase{"PrefectureAndWardTooShort", "東京都港区", "東京都港区"},
        BlankingCase{"WardAndBlockNumber", "渋谷区神宮前1-2-3", kBlank},
        BlankingCase{"WardAndBlockWords", "渋谷区神宮前一丁目", kBlank},
        BlankingCase{"SpaceEndsTheRun", "配達先 横浜市中区山下町123 ¥800",
                     "配達先 " + kBlank + " ¥800"},
        BlankingCase{"FullwidthDigitIsADigit", "お届け先：札幌市中央区北一条西２丁目",
                     "お届け先：" + kBlank},
        BlankingCase{"AtMostTwelveScriptCharacters", repeated("あ", 17) + "市1-2",
                     repeated("あ", 5) + kBlank},
        BlankingCase{"FortyCharactersAfterThePrefecture", "東京都" + repeated("x", 40) + "ABCDE",
                     kBlank + "ABCDE"},
        BlankingCase{"FullwidthPostalCode", "１５００００１ 東京都渋谷区", kBlank},
        BlankingCase{"FullwidthHyphenIsNoPostalCode", "150－0001 東京都渋谷区",
                     "150－0001 東京都渋谷区"},
        BlankingCase{"PostalCodeAlone", "〒150-0001", "〒150-0001"},
        BlankingCase{"LeftmostSevenDigits", "0123456789 神奈川県", "012" + kBlank},
        BlankingCase{"LatinIsNoScript", "ABC市1-2-3", "ABC市1-2-3"},
        // Blanking a later match must not touch the text between matches.
        BlankingCase{"TwoAddressesKeepTheLineBetween",
                     "渋谷区神宮前1-2-3\n¥980 配達\n大阪府大阪市北区梅田1-1-1",
                     kBlank + "\n¥980 配達\n" + kBlank}),
    [](const auto& info) { return std::string(info.param.name); });

struct PriceCase {
  const char* name;
  std::string text;
  bool containsPrice;
};
// Prints only the name, as for BlankingCase.
void PrintTo(const PriceCase& c, std::ostream* os) { *os << c.name; }

class YenAmount : public ::testing::TestWithParam<PriceCase> {};

TEST_P(YenAmount, FindsAnAmountAnywhere) {
  const Testable handler;
  EXPECT_EQ(handler.containsPrice(GetParam().text), GetParam().containsPrice);
}

// A comma alone satisfies [0-9,]+, so "¥," counts. \s spans the ideographic space and the line
// feed. The fullwidth ￥ and fullwidth digits fall outside the pattern's ¥ and 0-9.
INSTANTIATE_TEST_SUITE_P(
    Cases, YenAmount,
    ::testing::Values(PriceCase{"Sign", "¥1,200", true}, PriceCase{"Suffix", "1,200円", true},
                      PriceCase{"SignAndSpace", "¥ 980", true},
                      PriceCase{"SignAndIdeographicSpace", "¥\u30001,200", true},
                      PriceCase{"IdeographicSpaceAndSuffix", "1,200\u3000円", true},
                      PriceCase{"SignAndLineFeed", "¥\n500", true},
                      PriceCase{"SignAndComma", "¥,", true},
                      PriceCase{"InsideText", "報酬 合計¥1,450（税込）", true},
                      PriceCase{"Empty", "", false}, PriceCase{"FullwidthSign", "￥1,200", false},
                      PriceCase{"FullwidthDigits", "１２００円", false},
                      PriceCase{"NoSign", "1200", false}, PriceCase{"SignAlone", "¥", false}),
    [](const auto& info) { return std::string(info.param.name); });

// device_ is declared first, so the temporary device is in place before the handler is constructed
// and outlives it.
class ScreeningStore : public ::testing::Test {
 protected:
  testing::TemporaryDevice device_;
  std::shared_ptr<Testable> handler_ = std::make_shared<Testable>();
};

TEST_F(ScreeningStore, ShouldNotifyRemembersTheLastTextLetThrough) {
  const std::string precomposed = "¥800 \u30AC\u30FC\u30C7\u30F3";  // ガーデン
  // Each voiced kana here is the base kana followed by the combining mark U+3099, which is
  // canonically equal to the precomposed form.
  const std::string decomposed = "¥800 \u30AB\u3099\u30FC\u30C6\u3099\u30F3";
  EXPECT_TRUE(handler_->shouldNotify(precomposed));
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastSignatureKey), precomposed);

  // The same text in decomposed form is canonically equal: no write, the stored form stays.
  EXPECT_FALSE(handler_->shouldNotify(decomposed));
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastSignatureKey), precomposed);

  // No trimming or folding of white space or width.
  EXPECT_TRUE(handler_->shouldNotify(precomposed + " "));
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastSignatureKey), precomposed + " ");
  // Fullwidth digits make a different text, so it passes; the next call then replaces it with
  // "¥900".
  EXPECT_TRUE(handler_->shouldNotify("¥８００"));
  EXPECT_TRUE(handler_->shouldNotify("¥900"));
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastSignatureKey), "¥900");
}

TEST_F(ScreeningStore, ClearingForgetsTheTextSoItPassesAgain) {
  handler_->clearRecognitionState();  // absent: nothing to do
  EXPECT_TRUE(handler_->shouldNotify("¥900"));
  handler_->clearRecognitionState();
  EXPECT_FALSE(testing::appSuite()->objectForKey(keys::lastSignatureKey).has_value());
  EXPECT_TRUE(handler_->shouldNotify("¥900"));
}

// Written through another handle before the handler's first call, like a value left by an earlier
// process; shouldNotify reads the store on every call, so it sees it.
TEST_F(ScreeningStore, ARememberedTextOfAnotherProcessLifeIsKept) {
  testing::appSuite()->setObject(std::string("¥900"), keys::lastSignatureKey);
  EXPECT_FALSE(handler_->shouldNotify("¥900"));
}

TEST_F(ScreeningStore, SnapshotWritesTimeTextsAndDecision) {
  // Same formula as recordOcrSnapshot, milliseconds since 1970 as a double, so before and after
  // bracket the stored time.
  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
               .count() *
           1000.0;
  };
  const double before = now();
  handler_->recordOcrSnapshot("〒150-0001 東京都渋谷区 ¥1", std::string("住所文字列"), "notify");
  const double after = now();

  const auto lastOcrAt = testing::appSuite()->objectForKey(keys::lastOcrAtKey);
  ASSERT_TRUE(lastOcrAt && std::holds_alternative<double>(*lastOcrAt));
  EXPECT_GE(std::get<double>(*lastOcrAt), before);
  EXPECT_LE(std::get<double>(*lastOcrAt), after);
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastRecognizedTextKey),
            "〒150-0001 東京都渋谷区 ¥1");
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastParsedSummaryKey), "住所文字列");
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastDecisionKey), "notify");

  // No summary removes the key; values are stored as passed, empty ones included.
  handler_->recordOcrSnapshot("", std::nullopt, "no_match");
  EXPECT_EQ(testing::appSuite()->objectForKey(keys::lastRecognizedTextKey),
            DefaultsValue(std::string()));
  EXPECT_FALSE(testing::appSuite()->objectForKey(keys::lastParsedSummaryKey).has_value());
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastDecisionKey), "no_match");

  // An empty summary is stored as an empty string, unlike nullopt, which removes the key.
  handler_->recordOcrSnapshot("a", std::string(""), "anything");
  EXPECT_EQ(testing::appSuite()->objectForKey(keys::lastParsedSummaryKey),
            DefaultsValue(std::string()));
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastDecisionKey), "anything");
}

TEST(ScreeningFallback, WithoutAContainerTheStandardDefaultsRemember) {
  // A device root that is a plain file: no container, so no suite.
  testing::TemporaryDevice device;
  const auto file = device.root() / "not-a-folder";
  { std::ofstream(file) << "x"; }
  // With DEVICE_ROOT naming a file, suite returns null, which is checked before the handler is
  // used.
  setenv("DEVICE_ROOT", file.c_str(), 1);
  ASSERT_EQ(UserDefaults::suite(keys::appGroup), nullptr);

  auto handler = std::make_shared<Testable>();
  // Cleared first, so that a value left in the standard defaults cannot make the first call look
  // like a duplicate.
  UserDefaults::standard()->removeObject(keys::lastSignatureKey);
  EXPECT_TRUE(handler->shouldNotify("¥700"));
  EXPECT_EQ(UserDefaults::standard()->stringForKey(keys::lastSignatureKey), "¥700");
  EXPECT_FALSE(handler->shouldNotify("¥700"));
  handler->clearRecognitionState();
  EXPECT_FALSE(UserDefaults::standard()->objectForKey(keys::lastSignatureKey).has_value());
}

}  // namespace
}  // namespace scanvex
