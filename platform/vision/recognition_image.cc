#include "platform/vision/recognition_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace ravo::vision {
namespace {

constexpr int kCell = 4;             // px; flatness is judged on 3x3 cells
constexpr int kFlatRange = 24;       // grey levels within a flat area
constexpr int kSameBackground = 16;  // grey levels between backgrounds told apart
constexpr int kCandidateRadius = 2;  // cells round a pixel's cell whose backgrounds it may have
constexpr int kMaxCandidates = 4;

}  // namespace

GreyImage lumaOf(const media::BitmapImage& image) {
  GreyImage grey;
  grey.width = image.width();
  grey.height = image.height();
  grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
  for (int y = 0; y < grey.height; ++y) {
    const std::uint8_t* in = image.row(y);
    std::uint8_t* out = grey.pixels.data() + static_cast<std::size_t>(y) * grey.width;
    for (int x = 0; x < grey.width; ++x, in += 4) {
      out[x] = static_cast<std::uint8_t>((77 * in[0] + 150 * in[1] + 29 * in[2]) >> 8);
    }
  }
  return grey;
}

GreyImage inkOf(GreyImage luma) {
  const int width = luma.width, height = luma.height;
  const int columns = (width + kCell - 1) / kCell, rows = (height + kCell - 1) / kCell;
  const std::size_t cells = static_cast<std::size_t>(columns) * rows;
  const auto cell = [columns](int cx, int cy) {
    return static_cast<std::size_t>(cy) * columns + cx;
  };
  // A flat cell: no stroke in the 3x3 cells round it; its background is its mean.
  std::vector<std::int16_t> background(cells, -1);
  std::vector<std::int32_t> queue;
  {
    std::vector<std::uint8_t> low(cells, 255), high(cells, 0), count(cells, 0);
    std::vector<std::uint16_t> sum(cells, 0);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = luma.pixels.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const std::size_t c = cell(x / kCell, y / kCell);
        low[c] = std::min(low[c], in[x]);
        high[c] = std::max(high[c], in[x]);
        sum[c] = static_cast<std::uint16_t>(sum[c] + in[x]);
        ++count[c];
      }
    }
    for (int cy = 0; cy < rows; ++cy) {
      for (int cx = 0; cx < columns; ++cx) {
        int lowest = 255, highest = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int x = std::clamp(cx + dx, 0, columns - 1);
            const int y = std::clamp(cy + dy, 0, rows - 1);
            lowest = std::min<int>(lowest, low[cell(x, y)]);
            highest = std::max<int>(highest, high[cell(x, y)]);
          }
        }
        if (highest - lowest <= kFlatRange) {
          const std::size_t c = cell(cx, cy);
          background[c] = static_cast<std::int16_t>((sum[c] + count[c] / 2) / count[c]);
          queue.push_back(static_cast<std::int32_t>(c));
        }
      }
    }
  }
  if (queue.empty()) return luma;  // no flat area at all: the picture as it is

  // The backgrounds a cell's pixels may stand on: those of the flat cells close by, else the
  // nearest one.
  std::vector<std::array<std::uint8_t, kMaxCandidates>> candidates(cells);
  std::vector<std::uint8_t> candidateCount(cells, 0);
  {
    // The nearest flat cell's background for every cell, by a breadth-first walk from them all.
    std::vector<std::int16_t> nearest = background;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int c = queue[head], cx = c % columns, cy = c / columns;
      const int next[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
      for (const auto& [x, y] : next) {
        if (x < 0 || y < 0 || x >= columns || y >= rows || nearest[cell(x, y)] >= 0) continue;
        nearest[cell(x, y)] = nearest[c];
        queue.push_back(static_cast<std::int32_t>(cell(x, y)));
      }
    }
    std::vector<std::int32_t>().swap(queue);
    for (int cy = 0; cy < rows; ++cy) {
      for (int cx = 0; cx < columns; ++cx) {
        const std::size_t c = cell(cx, cy);
        auto& values = candidates[c];
        std::uint8_t& n = candidateCount[c];
        for (int dy = -kCandidateRadius; dy <= kCandidateRadius && n < kMaxCandidates; ++dy) {
          for (int dx = -kCandidateRadius; dx <= kCandidateRadius && n < kMaxCandidates; ++dx) {
            const int x = cx + dx, y = cy + dy;
            if (x < 0 || y < 0 || x >= columns || y >= rows) continue;
            const int value = background[cell(x, y)];
            if (value < 0) continue;
            bool known = false;
            for (int k = 0; k < n; ++k)
              known = known || std::abs(values[k] - value) <= kSameBackground;
            if (!known) values[n++] = static_cast<std::uint8_t>(value);
          }
        }
        if (n == 0) values[n++] = static_cast<std::uint8_t>(nearest[c]);
      }
    }
  }
  std::vector<std::int16_t>().swap(background);

  // Each pixel in place: as dark as it differs from the closest of its backgrounds.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* pixel = luma.pixels.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const std::size_t c = cell(x / kCell, y / kCell);
      int difference = 255, below = -1, above = 256;
      for (int k = 0; k < candidateCount[c]; ++k) {
        const int value = candidates[c][k];
        difference = std::min(difference, std::abs(pixel[x] - value));
        if (value <= pixel[x]) below = std::max(below, value);
        if (value >= pixel[x]) above = std::min(above, value);
      }
      // Between two backgrounds: the blended edge of a card, pill or button.
      if (below >= 0 && above <= 255) difference = 0;
      // Not stretched: black text on white stays as it is, which the models read best.
      pixel[x] = static_cast<std::uint8_t>(255 - difference);
    }
  }
  return luma;
}

GreyImage scaledRegion(const GreyImage& grey, int left, int top, int width, int height,
                       double scale) {
  if (scale <= 1.0) {
    return areaScaled(width, height, scale,
                      [&](int x, int y) { return grey.at(left + x, top + y); });
  }
  GreyImage out = GreyImage::scaledFrom(width, height, scale);
  const double span = 1.0 / scale;
  for (int y = 0; y < out.height; ++y) {
    const double sy = std::clamp((y + 0.5) * span - 0.5, 0.0, height - 1.0);
    const int y0 = static_cast<int>(sy), y1 = std::min(height - 1, y0 + 1);
    const double fy = sy - y0;
    for (int x = 0; x < out.width; ++x) {
      const double sx = std::clamp((x + 0.5) * span - 0.5, 0.0, width - 1.0);
      const int x0 = static_cast<int>(sx), x1 = std::min(width - 1, x0 + 1);
      const double fx = sx - x0;
      const double value =
          (1 - fy) * ((1 - fx) * grey.at(left + x0, top + y0) + fx * grey.at(left + x1, top + y0)) +
          fy * ((1 - fx) * grey.at(left + x0, top + y1) + fx * grey.at(left + x1, top + y1));
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          static_cast<std::uint8_t>(std::lround(value));
    }
  }
  return out;
}

}  // namespace ravo::vision
