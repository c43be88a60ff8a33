#include "platform/vision/recognition_image.h"

#include <gtest/gtest.h>

namespace ravo::vision {
namespace {

GreyImage filled(int width, int height, std::uint8_t value) {
  GreyImage grey;
  grey.width = width;
  grey.height = height;
  grey.pixels.assign(static_cast<std::size_t>(width) * height, value);
  return grey;
}

void fill(GreyImage& grey, int left, int top, int right, int bottom, std::uint8_t value) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      grey.pixels[static_cast<std::size_t>(y) * grey.width + x] = value;
}

// A "stroke" 3 px wide in a region of one background comes out dark on white, however light or
// dark the background and the stroke are; the background itself comes out white.
TEST(RecognitionImageTest, InkIsDarkOnWhiteWhateverThePolarity) {
  const struct {
    const char* name;
    std::uint8_t background, stroke;
  } cases[] = {
      {"black on white", 255, 0},
      {"secondary grey on a dark screen", 28, 174},
      {"darker grey on a dark screen", 28, 99},
      {"white on a pink pill", 112, 255},
      {"tertiary grey on white", 255, 174},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GreyImage luma = filled(80, 60, c.background);
    fill(luma, 30, 20, 33, 40, c.stroke);
    const GreyImage ink = inkOf(luma);
    ASSERT_EQ(ink.width, 80);
    ASSERT_EQ(ink.height, 60);
    EXPECT_EQ(ink.at(31, 30), 255 - std::abs(c.stroke - c.background));
    EXPECT_EQ(ink.at(5, 5), 255);
    EXPECT_EQ(ink.at(60, 50), 255);
  }
  // Black on white is left as it is, which the models read best.
  GreyImage luma = filled(40, 40, 255);
  fill(luma, 10, 10, 12, 30, 0);
  fill(luma, 12, 10, 13, 30, 128);
  EXPECT_EQ(inkOf(luma).pixels, luma.pixels);
}

// The edge between two flat areas (a pill or card on the page) is no ink, and a stroke inside
// the pill is measured against the pill.
TEST(RecognitionImageTest, EdgesBetweenFlatAreasStayWhite) {
  GreyImage luma = filled(120, 80, 255);
  fill(luma, 20, 20, 100, 60, 112);  // the pill
  fill(luma, 19, 20, 20, 60, 183);   // its blended edge
  fill(luma, 50, 30, 53, 50, 255);   // white text in it
  const GreyImage ink = inkOf(luma);
  for (int x = 14; x < 26; ++x) EXPECT_EQ(ink.at(x, 40), 255) << x;
  EXPECT_EQ(ink.at(40, 40), 255);
  EXPECT_EQ(ink.at(51, 40), 255 - (255 - 112));
}

TEST(RecognitionImageTest, ScalesRegions) {
  GreyImage grey = filled(8, 4, 0);
  fill(grey, 4, 0, 8, 4, 200);
  const GreyImage half = scaledRegion(grey, 2, 0, 6, 4, 0.5);
  ASSERT_EQ(half.width, 3);
  ASSERT_EQ(half.height, 2);
  EXPECT_EQ(half.at(0, 0), 0);
  EXPECT_EQ(half.at(1, 0), 200);
  const GreyImage twice = scaledRegion(grey, 0, 0, 8, 4, 2.0);
  ASSERT_EQ(twice.width, 16);
  ASSERT_EQ(twice.height, 8);
  EXPECT_EQ(twice.at(0, 0), 0);
  EXPECT_EQ(twice.at(15, 7), 200);
  EXPECT_GT(twice.at(8, 3), 0);  // blended across the edge
  EXPECT_LT(twice.at(8, 3), 200);
}

}  // namespace
}  // namespace ravo::vision
