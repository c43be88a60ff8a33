// The grey images that the Tesseract engine reads: a frame's luma, the same as dark ink on
// white whatever the polarity and colour of each region, and scaled parts of either.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/bitmap_image.h"

namespace ravo::vision {

struct GreyImage {
  std::vector<std::uint8_t> pixels;  // row after row, no padding
  int width = 0;
  int height = 0;

  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// BT.601 luma of the RGBA pixels, at full size.
GreyImage lumaOf(const media::BitmapImage& image);

// `luma` as ink on white paper: each pixel as dark as it differs from the background round it,
// so light text on a dark screen, white text on a coloured pill and grey text on a white card
// all come out dark on white. The background of a pixel is that of the nearest flat area
// (one without strokes over 12x12 px) whose value is closest to the pixel's own, so that the
// edges between flat areas (cards, pills, buttons) stay white. Made in place of `luma`'s
// pixels, with a few bytes a 4x4 cell besides.
GreyImage inkOf(GreyImage luma);

// The region (left, top, width, height) of `grey`, inside it, scaled by `scale`: an area
// filter when shrinking, bilinear when growing.
GreyImage scaledRegion(const GreyImage& grey, int left, int top, int width, int height,
                       double scale);

}  // namespace ravo::vision
