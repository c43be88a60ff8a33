#include "platform/vision/recognized_line.h"

#include <gtest/gtest.h>

namespace ravo::vision {
namespace {

TEST(RecognizedLineTest, CleansTesseractLines) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"配達料 ¥1,280\n", "配達料 ¥1,280"},
      {"お届け先 世田谷区三軒茶屋二丁目\n", "お届け先 世田谷区三軒茶屋二丁目"},
      {"配達先  横浜市中区山下町123 ¥800", "配達先 横浜市中区山下町123 ¥800"},
      {"ＡＢＣ　 ｄｅｆ", "ＡＢＣ　 ｄｅｆ"},  // fullwidth forms and the ideographic space
      {"3.2km 約18分", "3.2km 約18分"},        // spaces beside Latin letters and digits stay
      {"Pickup マクドナルド", "Pickup マクドナルド"},
      {"配達報酬          ¥1,500  ", "配達報酬 ¥1,500"},
      {"  leading", "leading"},
      {"1, 050円", "1,050円"},
      {"12, 34", "12, 34"},  // not a thousands group
      {"a, 123", "a, 123"},
      {"\n", ""},
      {"caf\xe9 \xff", "caf\xef\xbf\xbd \xef\xbf\xbd"},  // ill-formed bytes replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanRecognizedLine(c.line), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace ravo::vision
