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

// The inside of a stroke is no background, however wide the stroke: bold and black digits of
// 50-150 px have strokes of 13-40 px, whose insides are flat. A stroke comes out as dark as it
// differs from the page, across all its width, and the page stays white; a ring (a glyph with a
// counter) likewise, its counter white. Strokes of a given width are as wide at every frame
// width the system reads.
TEST(RecognitionImageTest, WideStrokesStayInkAcrossTheirWholeWidth) {
  const struct {
    int frameWidth, strokeWidth;
    std::uint8_t page, stroke;
  } cases[] = {
      {1170, 14, 255, 0}, {1170, 24, 255, 0}, {1440, 40, 255, 0},   {1440, 32, 28, 255},
      {828, 16, 28, 174}, {750, 20, 255, 60}, {1290, 28, 112, 255},  // white on a pink pill
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frameWidth << " px frame, " << c.strokeWidth
                                      << " px strokes, " << int(c.stroke) << " on " << int(c.page));
    GreyImage luma = filled(c.frameWidth, 400, c.page);
    const int w = c.strokeWidth;
    fill(luma, 100, 100, 100 + w, 300, c.stroke);              // a stem
    fill(luma, 300, 150, 500, 150 + w, c.stroke);              // a bar
    fill(luma, 600, 100, 600 + 4 * w, 100 + 5 * w, c.stroke);  // a ring round its counter
    fill(luma, 600 + w, 100 + w, 600 + 3 * w, 100 + 4 * w, c.page);
    const GreyImage ink = inkOf(luma);
    const std::uint8_t dark = 255 - std::abs(c.stroke - c.page);
    for (int x = 100; x < 100 + w; ++x) ASSERT_EQ(ink.at(x, 200), dark) << "stem at " << x;
    for (int y = 150; y < 150 + w; ++y) ASSERT_EQ(ink.at(400, y), dark) << "bar at " << y;
    for (int x = 600; x < 600 + w; ++x) ASSERT_EQ(ink.at(x, 100 + 2 * w), dark) << "ring " << x;
    EXPECT_EQ(ink.at(600 + 2 * w, 100 + 2 * w), 255);  // the counter
    EXPECT_EQ(ink.at(200, 50), 255);
    EXPECT_EQ(ink.at(c.frameWidth - 10, 390), 255);
  }
}

// A small badge, its padding a few pixels round its text, is a background of its own: white
// text on it comes out dark, the badge itself white.
TEST(RecognitionImageTest, ASmallBadgeIsABackgroundOfItsOwn) {
  GreyImage luma = filled(400, 120, 255);
  fill(luma, 100, 40, 190, 80, 112);  // the badge: 8 px of padding round 24 px of text
  for (int x = 110; x < 180; x += 10) fill(luma, x, 48, x + 3, 72, 255);  // its white strokes
  const GreyImage ink = inkOf(luma);
  EXPECT_EQ(ink.at(111, 60), 255 - (255 - 112));
  EXPECT_EQ(ink.at(105, 60), 255);
  EXPECT_EQ(ink.at(150, 44), 255);
  EXPECT_EQ(ink.at(50, 60), 255);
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
