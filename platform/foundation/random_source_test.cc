#include "platform/foundation/random_source.h"

#include <gtest/gtest.h>

namespace ravo::foundation {
namespace {

TEST(RandomSourceTest, SystemDrawsStayInTheClosedRangeAndSpreadOverIt) {
  auto source = randomSource();
  double lowest = 1000.0, highest = 0.0;
  for (int i = 0; i < 10000; ++i) {
    double value = source->uniform(0.0, 1000.0);
    ASSERT_GE(value, 0.0);
    ASSERT_LE(value, 1000.0);
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  EXPECT_LT(lowest, 10.0);
  EXPECT_GT(highest, 990.0);
  EXPECT_EQ(source->uniform(5.0, 5.0), 5.0);
}

TEST(RandomSourceTest, TestsCanInstallSeededAndScriptedSources) {
  SeededRandomSource a(42), b(42);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.uniform(-1, 1), b.uniform(-1, 1));

  installRandomSource(std::make_shared<ScriptedRandomSource>(std::vector<double>{0.0, 1.0, 0.5}));
  auto scripted = randomSource();
  EXPECT_EQ(scripted->uniform(0, 1000), 0.0);
  EXPECT_EQ(scripted->uniform(0, 1000), 1000.0);
  EXPECT_EQ(scripted->uniform(0, 1000), 500.0);
  installRandomSource(nullptr);
  EXPECT_NE(randomSource(), scripted);
}

}  // namespace
}  // namespace ravo::foundation
