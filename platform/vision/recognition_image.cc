#include "platform/vision/recognition_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace ravo::vision {
namespace {

// Flatness is judged on cells of 4x4 px, the smallest that still average out the noise of a
// compressed frame and that fit within the padding of a small badge (2-3 pt, 5-10 px on phones
// of 2x to 4x).
constexpr int kCell = 4;
constexpr int kFlatRange = 24;       // grey levels within a flat cell: compression noise
constexpr int kSameBackground = 16;  // grey levels between backgrounds told apart
// Cells round a pixel's cell whose backgrounds it may have: as far as an edge's anti-aliasing
// and the cells it spoils reach.
constexpr int kCandidateRadius = 2;
constexpr int kMaxCandidates = 4;
// An edge between two flat areas spoils at most this many cells across it: the cells its
// anti-aliasing and a compressed frame's ringing (1-3 px each side) fall in.
constexpr int kEdgeCells = 3;
// The widest run across a stroke, in screen widths: a fifth of the height of text 60 pt tall on
// a screen 390 pt wide, the largest an offer shows, and 1.4 times that for a diagonal stroke.
constexpr double kWidestStrokeRun = 1.0 / 20;
// Fewer flat cells than this are no background but the inside of a stroke (a crossing, a
// diagonal) where no run across it is clean: the padding of the smallest badge round a single
// glyph has more.
constexpr int kSmallestBackground = 16;

// Removes from `background` the flat areas that are the insides of strokes: areas whose cells
// lie, across a row or a column, between two cells of one other background no further apart
// than the widest stroke, where that background's area is the larger one. A page, a card or a
// pill is not such an area: only the columns between its glyphs are, a small part of it.
void removeStrokeInsides(std::vector<std::int16_t>& background, int columns, int rows,
                         int widestRunCells) {
  const std::size_t cells = background.size();
  // Areas: 4-connected flat cells whose backgrounds differ by at most kSameBackground.
  std::vector<std::int32_t> area(cells, -1);
  std::vector<std::int32_t> size;
  {
    std::vector<std::int32_t> stack;
    for (std::size_t start = 0; start < cells; ++start) {
      if (background[start] < 0 || area[start] >= 0) continue;
      const auto label = static_cast<std::int32_t>(size.size());
      size.push_back(0);
      area[start] = label;
      stack.push_back(static_cast<std::int32_t>(start));
      while (!stack.empty()) {
        const int c = stack.back();
        stack.pop_back();
        ++size[label];
        const int cx = c % columns, cy = c / columns;
        const int next[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
        for (const auto& [x, y] : next) {
          if (x < 0 || y < 0 || x >= columns || y >= rows) continue;
          const std::size_t n = static_cast<std::size_t>(y) * columns + x;
          if (background[n] < 0 || area[n] >= 0 ||
              std::abs(background[n] - background[c]) > kSameBackground) {
            continue;
          }
          area[n] = label;
          stack.push_back(static_cast<std::int32_t>(n));
        }
      }
    }
  }
  if (size.size() < 2) return;
  std::vector<std::int32_t> across(size.size(), 0);  // cells lying across a stroke
  std::vector<std::uint8_t> counted(cells, 0);
  // Each run of one area's cells along a line of `length` cells, `at(i)` being the i-th.
  const auto scan = [&](int length, const auto& at) {
    for (int i = 0; i < length;) {
      const std::size_t first = at(i);
      if (background[first] < 0) {
        ++i;
        continue;
      }
      int end = i + 1;
      while (end < length && area[at(end)] == area[first]) ++end;
      // The flat cells beyond the run's ends, across at most kEdgeCells spoilt ones.
      int before = i - 1, after = end;
      while (before >= 0 && i - before <= kEdgeCells && background[at(before)] < 0) --before;
      while (after < length && after - end < kEdgeCells && background[at(after)] < 0) ++after;
      const bool lands = before >= 0 && after < length && background[at(before)] >= 0 &&
                         background[at(after)] >= 0 && after - before <= widestRunCells;
      if (lands) {
        const std::size_t a = at(before), b = at(after);
        const int own = background[first];
        const std::int32_t ownSize = size[area[first]];
        if (std::abs(background[a] - background[b]) <= kSameBackground &&
            std::abs(background[a] - own) > kSameBackground &&
            (size[area[a]] > ownSize || size[area[b]] > ownSize)) {
          for (int k = i; k < end; ++k) {
            if (counted[at(k)]) continue;
            counted[at(k)] = 1;
            ++across[area[first]];
          }
        }
      }
      i = end;
    }
  };
  const auto at = [columns](int x, int y) { return static_cast<std::size_t>(y) * columns + x; };
  for (int y = 0; y < rows; ++y) scan(columns, [&](int i) { return at(i, y); });
  for (int x = 0; x < columns; ++x) scan(rows, [&](int i) { return at(x, i); });
  for (std::size_t c = 0; c < cells; ++c) {
    if (background[c] < 0) continue;  // no flat cell, so in no area
    const std::int32_t own = size[area[c]];
    if (own < kSmallestBackground || 2 * across[area[c]] >= own) background[c] = -1;
  }
}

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
  // A flat cell: no edge in it; its background is its mean.
  std::vector<std::int16_t> background(cells, -1);
  std::vector<std::int32_t> queue;
  {
    std::vector<std::uint8_t> low(cells, 255), high(cells, 0);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = luma.pixels.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const std::size_t c = cell(x / kCell, y / kCell);
        low[c] = std::min(low[c], in[x]);
        high[c] = std::max(high[c], in[x]);
      }
    }
    // Its background: the median of its pixels, so that a little anti-aliasing at its edge does
    // not move the page's value.
    std::array<std::uint8_t, kCell * kCell> values;
    for (int cy = 0; cy < rows; ++cy) {
      for (int cx = 0; cx < columns; ++cx) {
        const std::size_t c = cell(cx, cy);
        if (high[c] - low[c] > kFlatRange) continue;
        std::size_t n = 0;
        for (int y = cy * kCell; y < std::min(height, (cy + 1) * kCell); ++y) {
          const std::uint8_t* in = luma.pixels.data() + static_cast<std::size_t>(y) * width;
          for (int x = cx * kCell; x < std::min(width, (cx + 1) * kCell); ++x) values[n++] = in[x];
        }
        std::nth_element(values.begin(), values.begin() + n / 2, values.begin() + n);
        background[c] = values[n / 2];
      }
    }
  }
  const int widestRunCells =
      std::max(2 * kEdgeCells + 2, static_cast<int>(std::lround(width * kWidestStrokeRun / kCell)));
  removeStrokeInsides(background, columns, rows, widestRunCells);
  for (std::size_t c = 0; c < cells; ++c) {
    if (background[c] >= 0) queue.push_back(static_cast<std::int32_t>(c));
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
