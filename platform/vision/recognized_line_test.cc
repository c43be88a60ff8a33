#include "platform/vision/recognized_line.h"

#include <gtest/gtest.h>

namespace ravo::vision {
namespace {

TEST(RecognizedLineTest, CleansTesseractLines) {
  struct Case {
    const char* line;
    bool japanese;
    const char* expected;
  };
  const Case cases[] = {
      {"配達料 ¥1,280\n", true, "配達料 ¥1,280"},
      {"お届け先 世田谷区三軒茶屋二丁目\n", true, "お届け先 世田谷区三軒茶屋二丁目"},
      {"配達先  横浜市中区山下町123 ¥800", true, "配達先 横浜市中区山下町123 ¥800"},
      {"ＡＢＣ　 ｄｅｆ", true, "ＡＢＣ　 ｄｅｆ"},  // fullwidth forms and the ideographic space
      {"3.2km 約18分", true, "3.2km 約18分"},        // spaces beside Latin letters and digits stay
      {"Pickup マクドナルド", true, "Pickup マクドナルド"},
      {"配達報酬          ¥1,500  ", true, "配達報酬 ¥1,500"},
      {"  leading", false, "leading"},
      {"1, 050円", true, "1,050円"},
      {"12, 34", true, "12, 34"},  // not a thousands group
      {"a, 123", true, "a, 123"},
      {"報酬 \\980", true, "報酬 ¥980"},
      {"\\ 2,340", true, "¥ 2,340"},
      {"C:\\Users", true, "C:\\Users"},
      {"\\980", false, "\\980"},
      {"配達料 ¥1.280", true, "配達料 ¥1,280"},  // a thousands comma read as a full stop
      {"配達料 \\1.280", true, "配達料 ¥1,280"},
      {"売上 12.450円", true, "売上 12,450円"},
      {"¥1.234.567", true, "¥1,234,567"},
      {"1.280 円", true, "1,280 円"},
      {"¥1.28", true, "¥1.28"},  // not a group of three
      {"¥1.2800", true, "¥1.2800"},
      {"3.200km", true, "3.200km"},  // not a yen amount
      {"1.280", true, "1.280"},
      {"¥1.280", false, "¥1.280"},
      {"7150-0001 東京都渋谷区", true, "〒150-0001 東京都渋谷区"},  // the postal mark misread
      {"配達先 T150-0002", true, "配達先 〒150-0002"},
      {"〒150-0001", true, "〒150-0001"},
      {"7150-0001", false, "7150-0001"},
      {"T150-00012", true, "T150-00012"},  // not a postal code
      {"7150-001", true, "7150-001"},
      {"17150-0001", true, "17150-0001"},  // part of a longer number
      {"AT150-0001", true, "AT150-0001"},
      {"T 150-0001", true, "T 150-0001"},  // standing apart: may be a real text
      {"\n", true, ""},
      {"caf\xe9 \xff", false, "caf\xef\xbf\xbd \xef\xbf\xbd"},  // ill-formed bytes replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanRecognizedLine(c.line, c.japanese), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace ravo::vision
