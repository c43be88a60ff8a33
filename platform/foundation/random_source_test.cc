/*
 * Tests the random sources. System draws stay within the closed range and spread across it, a
 * refused getrandom gives no number, and an interrupted one is retried. Tests can also install
 * seeded, scripted and failing sources process-wide, then restore the system source by installing
 * none.
 */
#include "platform/foundation/random_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace ravo::foundation {
namespace {

TEST(RandomSourceTest, SystemDrawsStayInTheClosedRangeAndSpreadOverIt) {
  auto source = randomSource();
  double lowest = 1000.0, highest = 0.0;
  for (int i = 0; i < 10000; ++i) {
    std::optional<double> value = source->uniform(0.0, 1000.0);
    ASSERT_TRUE(value);
    ASSERT_GE(*value, 0.0);
    ASSERT_LE(*value, 1000.0);
    lowest = std::min(lowest, *value);
    highest = std::max(highest, *value);
  }
  // Over 10,000 draws from a range of 1000, missing both the bottom and the top 1% is vanishingly
  // unlikely.
  EXPECT_LT(lowest, 10.0);
  EXPECT_GT(highest, 990.0);
  EXPECT_EQ(source->uniform(5.0, 5.0), 5.0);
}

ssize_t refusedGetRandom(void*, std::size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}

// Interrupted once, then one byte at a time.
ssize_t interruptedGetRandom(void* buffer, std::size_t length, unsigned int) {
  // Because the flag is static, only the first call in the process is interrupted.
  static bool interrupted = false;
  if (!interrupted) {
    interrupted = true;
    errno = EINTR;
    return -1;
  }
  if (length == 0) return 0;
  // Every byte becomes 0x11, so the 64 bits are 0x1111111111111111; shifted right by 10 this gives
  // about 0.13 of 2^53, a value strictly between the two ends.
  std::memset(buffer, 0x11, 1);
  return 1;
}

TEST(RandomSourceTest, ARefusedDrawGivesNoNumberAndAnInterruptedOneIsTakenUp) {
  EXPECT_EQ(makeSystemRandomSource(&refusedGetRandom)->uniform(0.0, 1000.0), std::nullopt);
  // Even an empty range needs a draw, so a refused kernel gives no number there either.
  EXPECT_EQ(makeSystemRandomSource(&refusedGetRandom)->uniform(5.0, 5.0), std::nullopt);

  std::optional<double> value = makeSystemRandomSource(&interruptedGetRandom)->uniform(0.0, 1.0);
  ASSERT_TRUE(value);
  EXPECT_GT(*value, 0.0);
  EXPECT_LT(*value, 1.0);
}

TEST(RandomSourceTest, TestsCanInstallSeededScriptedAndFailingSources) {
  SeededRandomSource a(42), b(42);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.uniform(-1, 1), b.uniform(-1, 1));

  installRandomSource(std::make_shared<ScriptedRandomSource>(std::vector<double>{0.0, 1.0, 0.5}));
  auto scripted = randomSource();
  EXPECT_EQ(scripted->uniform(0, 1000), 0.0);
  EXPECT_EQ(scripted->uniform(0, 1000), 1000.0);
  EXPECT_EQ(scripted->uniform(0, 1000), 500.0);
  installRandomSource(std::make_shared<FailingRandomSource>());
  EXPECT_EQ(randomSource()->uniform(0, 1000), std::nullopt);
  installRandomSource(nullptr);
  // After installing none, the next request builds a fresh system source, so it is not the
  // scripted source any more.
  EXPECT_NE(randomSource(), scripted);
  EXPECT_TRUE(randomSource()->uniform(0, 1000));
}

}  // namespace
}  // namespace ravo::foundation
