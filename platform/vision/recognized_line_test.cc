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
      {"新 し い リ ク エ ス ト\n", true, "新しいリクエスト"},
      {"東京都 渋谷区 神宮前1-2-3", true, "東京都渋谷区神宮前1-2-3"},
      {"「承諾」 す る", true, "「承諾」する"},
      {"ＡＢＣ　 ｄｅｆ", true, "ＡＢＣ　ｄｅｆ"},  // fullwidth forms and the ideographic space
      {"3.2km 約18分", true, "3.2km 約18分"},       // spaces beside Latin letters and digits stay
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
