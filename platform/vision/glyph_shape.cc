#include "platform/vision/glyph_shape.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ravo::vision {
namespace {

// Ink and paper closer than this (grey levels) tell nothing of a glyph's shape.
constexpr int kLeastContrast = 64;
// A ring's hole begins and ends within this part of its height from its top and its bottom:
// the stroke, up to a fifth of the height in the blackest weights, and the anti-aliasing round
// it. The hole of a "6" begins, and that of a "9" ends, near the middle.
constexpr double kRingStroke = 0.3;
// Pieces of ink smaller than this, in squares of a tenth of the box's height, are specks of a
// compressed frame; a full stop, even of the thinnest weight, is larger.
constexpr double kLeastPiece = 0.25;
// Holes smaller than this part of the glyph's box are noise of a compressed frame.
constexpr double kLeastHole = 0.01;

struct Piece {
  std::int32_t label;
  int left, top, right, bottom;  // inclusive, in the region
  long area;
};

}  // namespace

std::vector<Glyph> glyphsIn(const GreyImage& ink, int left, int top, int right, int bottom) {
  std::vector<Glyph> glyphs;
  left = std::max(0, left);
  right = std::min(ink.width, right);
  if (right - left < 3 || bottom - top < 5) return glyphs;
  // Some rows above and below the box: its glyphs may reach out of it.
  const int margin = std::max(2, (bottom - top) / 4);
  const int x0 = left, x1 = right;
  const int y0 = std::max(0, top - margin), y1 = std::min(ink.height, bottom + margin);
  const int width = x1 - x0, height = y1 - y0;
  if (height < 5) return glyphs;
  int darkest = 255, lightest = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      darkest = std::min<int>(darkest, ink.at(x, y));
      lightest = std::max<int>(lightest, ink.at(x, y));
    }
  }
  if (lightest - darkest < kLeastContrast) return glyphs;
  // Nearer the paper than the ink, so that the strokes of thin weights, a pixel wide and
  // anti-aliased, stay whole.
  const int threshold = darkest + 3 * (lightest - darkest) / 4;
  const auto index = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
  const auto isInk = [&](int x, int y) { return ink.at(x0 + x, y0 + y) <= threshold; };

  // The pieces: 8-connected ink.
  std::vector<std::int32_t> label(static_cast<std::size_t>(width) * height, -1);
  std::vector<Piece> pieces;
  std::vector<std::int32_t> stack;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (label[index(x, y)] >= 0 || !isInk(x, y)) continue;
      Piece piece{static_cast<std::int32_t>(pieces.size()), x, y, x, y, 0};
      label[index(x, y)] = piece.label;
      stack.push_back(static_cast<std::int32_t>(index(x, y)));
      while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int cx = at % width, cy = at / width;
        ++piece.area;
        piece.left = std::min(piece.left, cx);
        piece.right = std::max(piece.right, cx);
        piece.top = std::min(piece.top, cy);
        piece.bottom = std::max(piece.bottom, cy);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            if (label[index(nx, ny)] >= 0 || !isInk(nx, ny)) continue;
            label[index(nx, ny)] = piece.label;
            stack.push_back(static_cast<std::int32_t>(index(nx, ny)));
          }
        }
      }
      pieces.push_back(piece);
    }
  }
  const double tenth = (bottom - top) / 10.0;
  std::erase_if(pieces, [&](const Piece& p) { return p.area < kLeastPiece * tenth * tenth; });
  // Largest first, so that each glyph is led by its main piece and takes the pieces within its
  // columns.
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.area > b.area; });
  struct Leader {
    const Piece* piece;
    int top, bottom;  // of all its pieces
  };
  std::vector<Leader> leaders;
  for (const Piece& piece : pieces) {
    const double centre = (piece.left + piece.right) / 2.0;
    auto within = std::find_if(leaders.begin(), leaders.end(), [&](const Leader& leader) {
      return centre >= leader.piece->left && centre <= leader.piece->right;
    });
    if (within == leaders.end()) {
      leaders.push_back({&piece, piece.top, piece.bottom});
    } else {
      within->top = std::min(within->top, piece.top);
      within->bottom = std::max(within->bottom, piece.bottom);
    }
  }
  std::sort(leaders.begin(), leaders.end(),
            [](const Leader& a, const Leader& b) { return a.piece->left < b.piece->left; });

  std::vector<std::uint8_t> reached(label.size(), 0);
  for (const Leader& each : leaders) {
    const Piece* leader = each.piece;
    const int allTop = each.top, allBottom = each.bottom;
    Glyph glyph{x0 + leader->left, x0 + leader->right + 1, y0 + allTop, y0 + allBottom + 1, false};
    // Its holes: what is not the main piece within its box and cannot be reached from the
    // box's border without crossing it (other ink there, the dot of a dotted zero, is hole).
    const int left = leader->left, right = leader->right, top = leader->top,
              bottom = leader->bottom;
    const bool cut = top == 0 || bottom == height - 1;  // running out of the rows looked at
    for (int y = top; y <= bottom; ++y) std::fill_n(&reached[index(left, y)], right - left + 1, 0);
    const auto open = [&](int x, int y) { return label[index(x, y)] != leader->label; };
    const auto reach = [&](int x, int y) {
      if (reached[index(x, y)] || !open(x, y)) return;
      reached[index(x, y)] = 1;
      stack.push_back(static_cast<std::int32_t>(index(x, y)));
    };
    for (int x = left; x <= right; ++x) reach(x, top), reach(x, bottom);
    for (int y = top; y <= bottom; ++y) reach(left, y), reach(right, y);
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int cx = at % width, cy = at / width;
      if (cx > left) reach(cx - 1, cy);
      if (cx < right) reach(cx + 1, cy);
      if (cy > top) reach(cx, cy - 1);
      if (cy < bottom) reach(cx, cy + 1);
    }
    const int glyphHeight = bottom - top + 1;
    const double leastHole = kLeastHole * (right - left + 1) * glyphHeight;
    // The rows of its holes.
    std::vector<std::pair<int, int>> holes;
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        if (reached[index(x, y)] || !open(x, y)) continue;
        // A hole: marked reached as it is measured.
        int first = y, last = y;
        long area = 0;
        reached[index(x, y)] = 1;
        stack.push_back(static_cast<std::int32_t>(index(x, y)));
        while (!stack.empty()) {
          const int at = stack.back();
          stack.pop_back();
          const int cx = at % width, cy = at / width;
          ++area;
          first = std::min(first, cy);
          last = std::max(last, cy);
          if (cx > left) reach(cx - 1, cy);
          if (cx < right) reach(cx + 1, cy);
          if (cy > top) reach(cx, cy - 1);
          if (cy < bottom) reach(cx, cy + 1);
        }
        if (area >= leastHole) holes.emplace_back(first, last);
      }
    }
    // Holes side by side (the two halves of a slashed zero) make one run of rows; those of an
    // "8" lie one above the other, its waist between them.
    std::sort(holes.begin(), holes.end());
    for (std::size_t i = 0; i < holes.size() && !cut;) {
      int first = holes[i].first, last = holes[i].second;
      for (++i; i < holes.size() && holes[i].first <= last + 1; ++i)
        last = std::max(last, holes[i].second);
      glyph.ring = glyph.ring || (first - top <= kRingStroke * glyphHeight &&
                                  bottom - last <= kRingStroke * glyphHeight);
    }
    glyphs.push_back(glyph);
  }
  return glyphs;
}

}  // namespace ravo::vision
