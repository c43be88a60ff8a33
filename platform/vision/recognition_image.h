// The grey images that the Tesseract engine reads: a frame's luma, the same as dark ink on
// white whatever the polarity and colour of each region, and scaled parts of either.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/media/bitmap_image.h"

namespace ravo::vision {

struct GreyImage {
  std::vector<std::uint8_t> pixels;  // row after row, no padding
  int width = 0;
  int height = 0;

  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

  // A blank image for a width x height picture scaled by `scale`, its size rounded down.
  static GreyImage scaledFrom(int width, int height, double scale) {
    GreyImage image;
    image.width = std::max(0, static_cast<int>(width * scale));
    image.height = std::max(0, static_cast<int>(height * scale));
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    return image;
  }
};

// A width x height picture, whose pixels `sample(x, y)` gives, shrunk by `scale` (at most 1)
// with an area filter: each output pixel the mean of the input it covers.
template <typename Sample>
GreyImage areaScaled(int width, int height, double scale, const Sample& sample) {
  GreyImage out = GreyImage::scaledFrom(width, height, scale);
  const double span = 1.0 / scale;
  for (int y = 0; y < out.height; ++y) {
    const double y0 = y * span, y1 = std::min<double>(height, (y + 1) * span);
    for (int x = 0; x < out.width; ++x) {
      const double x0 = x * span, x1 = std::min<double>(width, (x + 1) * span);
      double sum = 0, area = 0;
      for (int yy = static_cast<int>(y0); yy < y1; ++yy) {
        const double wy = std::min(y1, yy + 1.0) - std::max(y0, static_cast<double>(yy));
        for (int xx = static_cast<int>(x0); xx < x1; ++xx) {
          const double w = wy * (std::min(x1, xx + 1.0) - std::max(x0, static_cast<double>(xx)));
          sum += w * sample(xx, yy);
          area += w;
        }
      }
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          static_cast<std::uint8_t>(std::lround(area > 0 ? sum / area : 255));
    }
  }
  return out;
}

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
