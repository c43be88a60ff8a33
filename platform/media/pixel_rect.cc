/*
 * Snaps a floating-point rectangle outward to whole pixels and clips it to a width × height image,
 * giving none when nothing is left.
 */
#include "platform/media/pixel_rect.h"

#include <algorithm>
#include <cmath>

namespace ravo::media {

std::optional<PixelRect> integralIntersection(const foundation::Rect& rect, int width, int height) {
  double x0 = rect.origin.x;
  double y0 = rect.origin.y;
  double x1 = x0 + rect.size.width;
  double y1 = y0 + rect.size.height;
  // NaN or infinite edges give none, including a finite origin whose size overflows the sum.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return std::nullopt;
  }
  if (x1 == x0 || y1 == y0) return std::nullopt;
  // Swapping makes (x0, y0) the near corner whatever the sign of the size.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // Clamping before the conversion keeps huge coordinates from overflowing an int.
  double left = std::clamp(std::floor(x0), 0.0, static_cast<double>(width));
  double top = std::clamp(std::floor(y0), 0.0, static_cast<double>(height));
  double right = std::clamp(std::ceil(x1), 0.0, static_cast<double>(width));
  double bottom = std::clamp(std::ceil(y1), 0.0, static_cast<double>(height));
  // For example, (-2.5, 1.2, 3, 0.5) in a 10 × 10 image becomes left 0, top 1, right 1, bottom 2,
  // so {0, 1, 1, 1}. A rectangle wholly past the right edge clamps both sides to 10 and gives
  // none.
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                   static_cast<int>(bottom - top)};
}

}  // namespace ravo::media
