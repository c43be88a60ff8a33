// Whole-pixel rectangles: how a rectangle in pixels is snapped to the pixel grid and clipped
// to an image, as the platform's cropping does it.
#pragma once

#include <optional>

#include "platform/foundation/geometry.h"

namespace ravo::media {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// `rect` standardised (a negative size flips it to the other side of its origin), made
// integral (origin floored, far edge ceiled) and intersected with (0, 0, width, height).
// None when `rect` has a zero or non-finite size, or the intersection is empty.
std::optional<PixelRect> integralIntersection(const foundation::Rect& rect, int width, int height);

}  // namespace ravo::media
