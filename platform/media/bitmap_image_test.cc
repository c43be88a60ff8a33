/*
 * Tests bitmap images. A table of crop rectangles checks how cropping snaps to whole pixels, clips
 * to a 10x6 image, and rejects empty, NaN and infinite rectangles. Crops of crops check that views
 * share their parent's pixels and keep them alive. fromRGBA is checked against buffers too small
 * for the size or the stride.
 */
#include "platform/media/bitmap_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ravo::media {
namespace {

using foundation::Rect;

struct CropCase {
  const char* name;
  Rect rect;
  // Whether a crop is expected at all; the remaining fields are ignored when it is not.
  bool some;
  int x, y, width, height;  // of the result, in the 10x6 image
};

TEST(BitmapImageTest, CroppingSnapsToWholePixelsAndClipsToTheImage) {
  const double inf = std::numeric_limits<double>::infinity();
  // Fractional edges round outwards: x from 1.5 to 3.5 becomes 1 to 4 (width 3), and y from 0.25
  // to 1.75 becomes 0 to 2; (-4, 3, 8, 100) clips to x 0 to 4 and y 3 to 6.
  const CropCase cases[] = {
      {"whole image", Rect::make(0, 0, 10, 6), true, 0, 0, 10, 6},
      {"inner", Rect::make(2, 1, 3, 4), true, 2, 1, 3, 4},
      {"fractional grows outwards", Rect::make(1.5, 0.25, 2, 1.5), true, 1, 0, 3, 2},
      {"negative size is flipped", Rect::make(5, 4, -3, -2), true, 2, 2, 3, 2},
      {"partly outside", Rect::make(-4, 3, 8, 100), true, 0, 3, 4, 3},
      {"lower half of odd height", Rect::make(0, 3, 10, 3), true, 0, 3, 10, 3},
      {"single last row", Rect::make(0, 5, 10, 1), true, 0, 5, 10, 1},
      {"thin sliver still covers a pixel", Rect::make(3.2, 2, 0.1, 1), true, 3, 2, 1, 1},
      {"outside", Rect::make(10, 0, 5, 5), false, 0, 0, 0, 0},
      {"touching the far edge", Rect::make(0, 6, 10, 2), false, 0, 0, 0, 0},
      {"zero width", Rect::make(2, 2, 0, 3), false, 0, 0, 0, 0},
      {"not a number", Rect::make(std::nan(""), 0, 3, 3), false, 0, 0, 0, 0},
      {"infinite", Rect::make(0, 0, inf, 3), false, 0, 0, 0, 0},
      {"huge but finite", Rect::make(-1e300, -1e300, 2e300, 2e300), true, 0, 0, 10, 6},
  };
  auto image = BitmapImage::make(10, 6);
  ASSERT_NE(image, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto crop = image->cropping(c.rect);
    ASSERT_EQ(crop != nullptr, c.some);
    if (!crop) continue;
    EXPECT_EQ(crop->width(), c.width);
    EXPECT_EQ(crop->height(), c.height);
    EXPECT_EQ(crop->bytesPerRow(), image->bytesPerRow());
    // The crop's first byte must be the parent's byte at (x, y), which shows the crop reads the
    // parent's memory with the parent's stride.
    EXPECT_EQ(crop->data(), image->row(c.y) + c.x * BitmapImage::kBytesPerPixel);
  }
}

TEST(BitmapImageTest, CropIsAViewThatKeepsThePixelsAlive) {
  std::vector<std::uint8_t> pixels(4 * 4 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
  auto image = BitmapImage::fromRGBA(pixels, 4, 4, 16);
  ASSERT_NE(image, nullptr);
  auto crop = image->cropping(Rect::make(1, 2, 2, 2));
  // Clipped to the 2x2 crop, this leaves one pixel at (1, 1) of the crop, which is (2, 3) of the
  // original; its first byte was set to 3*16 + 2*4 = 56.
  auto cropOfCrop = crop->cropping(Rect::make(1, 1, 5, 5));
  // With the original released, only the views hold the storage.
  image.reset();
  ASSERT_NE(cropOfCrop, nullptr);
  EXPECT_EQ(cropOfCrop->width(), 1);
  EXPECT_EQ(cropOfCrop->height(), 1);
  EXPECT_EQ(cropOfCrop->data()[0], 3 * 16 + 2 * 4) << "pixel (2, 3) of the original";
  crop->mutableData()[0] = 7;  // writes through to the shared storage
  EXPECT_EQ(crop->data()[0], 7);
}

TEST(BitmapImageTest, PixelsThatDoNotFitTheSize) {
  EXPECT_EQ(BitmapImage::make(0, 5), nullptr);
  // Two rows of stride 8 need 8 + 8 = 16 bytes, so 15 is one short.
  EXPECT_EQ(BitmapImage::fromRGBA(std::vector<std::uint8_t>(15), 2, 2, 8), nullptr);
  EXPECT_EQ(BitmapImage::fromRGBA(std::vector<std::uint8_t>(64), 2, 2, 4), nullptr)
      << "rows shorter than the width";
  // The last row needs only its own pixels, not the full stride.
  EXPECT_NE(BitmapImage::fromRGBA(std::vector<std::uint8_t>(12 + 8), 2, 2, 12), nullptr);
}

}  // namespace
}  // namespace ravo::media
