#include "targets/scanvex/offer_text_reading.h"

#include <gtest/gtest.h>

namespace scanvex {
namespace {

TEST(OfferTextReadingTest, PutsYenSignsAndThousandsCommasRight) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"報酬 \\980", "報酬 ¥980"},
      {"\\ 2,340", "¥ 2,340"},
      {"C:\\Users", "C:\\Users"},  // not before a digit
      {"配達料 ¥1.280", "配達料 ¥1,280"},
      {"配達料 \\1.280", "配達料 ¥1,280"},
      {"売上 12.450円", "売上 12,450円"},
      {"¥1.234.567", "¥1,234,567"},
      {"1.280 円", "1,280 円"},
      {"¥1.28", "¥1.28"},  // not a group of three
      {"¥1.2800", "¥1.2800"},
      {"3.200km", "3.200km"},  // not a yen amount
      {"1.280", "1.280"},
      {"〒150-0001 東京都", "〒150-0001 東京都"},
  };
  for (const auto& c : cases) EXPECT_EQ(correctYenAmounts(c.line), c.expected) << c.line;
}

// Only a "7" or "T" standing apart before a postal code may be a misread mark, and only a second
// reading that shows the mark before the same code makes it one.
TEST(OfferTextReadingTest, APostalMarkNeedsAReadingThatShowsIt) {
  const struct {
    const char* line;
    std::size_t at, length;  // length 0: no possible mark
  } cases[] = {
      {"7150-0001 東京都渋谷区", 0, 1},
      {"配達先 T150-0002", 10, 1},
      {"配達先 T 150-0002", 10, 2},
      {"注文 7123-4567 件", 7, 1},
      {"TEL 7150-0001", 4, 1},
      {"〒150-0001", 0, 0},
      {"T150-00012", 0, 0},  // not a postal code
      {"7150-001", 0, 0},
      {"17150-0001", 0, 0},  // part of a longer number
      {"AT150-0001", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto mark = possiblePostalMark(c.line);
    ASSERT_EQ(mark.has_value(), c.length > 0);
    if (!mark) continue;
    EXPECT_EQ(mark->at, c.at);
    EXPECT_EQ(mark->length, c.length);
    EXPECT_TRUE(readsPostalMark("配達先 〒" + mark->code + "\n", *mark));
    EXPECT_TRUE(readsPostalMark("〒 " + mark->code, *mark));
    EXPECT_FALSE(readsPostalMark(std::string(c.line), *mark));
    EXPECT_FALSE(readsPostalMark("〒999-9999", *mark));
  }
}

}  // namespace
}  // namespace scanvex
