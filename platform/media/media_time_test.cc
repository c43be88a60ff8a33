/*
 * Tests MediaTime::seconds for finite times and for times with no finite value: a missing valid
 * flag, an indefinite time, a zero or negative timescale, and both infinities.
 */
#include "platform/media/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ravo::media {
namespace {

TEST(MediaTimeTest, SecondsOfFiniteTimes) {
  EXPECT_DOUBLE_EQ(MediaTime::make(3, 2).seconds(), 1.5);
  EXPECT_DOUBLE_EQ(MediaTime::make(-600, 600).seconds(), -1.0);
  EXPECT_DOUBLE_EQ(MediaTime::make(0, 90000).seconds(), 0.0);
  EXPECT_DOUBLE_EQ(MediaTime::make(999, 1000).seconds(), 0.999);
  // Rounding is only a note on how the value was made.
  EXPECT_DOUBLE_EQ((MediaTime{1, 1, MediaTime::kValid | MediaTime::kHasBeenRounded}).seconds(),
                   1.0);
}

TEST(MediaTimeTest, TimesWithoutAFiniteValue) {
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  // A value and a timescale do not make a time valid; only the flag does.
  EXPECT_TRUE(std::isnan((MediaTime{5, 1, 0}).seconds())) << "a value without the valid flag";
  EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
  // A valid flag with timescale 0 or -1 still gives NaN, not a division.
  EXPECT_TRUE(std::isnan(MediaTime::make(5, 0).seconds()));
  EXPECT_TRUE(std::isnan(MediaTime::make(5, -1).seconds()));
  EXPECT_EQ(MediaTime::positiveInfinity().seconds(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(MediaTime::negativeInfinity().seconds(), -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace ravo::media
