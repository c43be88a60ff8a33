// What the shapes of the glyphs of an ink image tell where the recognition models are unsure:
// a "0" that they read as "6" or "9", which differ from it only in where their hole is.
#pragma once

#include <vector>

#include "platform/vision/recognition_image.h"

namespace ravo::vision {

struct Glyph {
  int left = 0, right = 0;  // columns of the ink image
  int top = 0, bottom = 0;  // rows, of all its pieces
  // One hole reaching from near the glyph's top to near its bottom, as in "0", "O" or "D"; a
  // "6" has its hole in its lower part, a "9" in its upper part, in every font and weight.
  bool ring = false;
};

// The glyphs of the box (left, top, right, bottom) of `ink` (dark ink on white), left to
// right: its connected pieces of ink, each with the pieces that lie within its columns (the
// dot of a dotted zero, the parts of a broken stroke); specks too small for a comma are left
// out. None when the box has too little contrast to tell ink from paper.
std::vector<Glyph> glyphsIn(const GreyImage& ink, int left, int top, int right, int bottom);

}  // namespace ravo::vision
