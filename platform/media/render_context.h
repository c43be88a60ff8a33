// A rendering context: converts an Image (BGRA or NV12 pixels) into an RGBA bitmap image.
// Made once and reused; not for use from two threads at once. NV12 is read in the buffer's own
// range and by the matrix it carries.
//
// An image is converted when its rows are first read, pair of rows by pair of rows: a crop of
// the bitmap costs only the rows it keeps, and every row comes out as converting the whole
// rectangle at once would give it. The bitmap holds the image's pixel buffer until then.
#pragma once

#include <memory>

#include "platform/foundation/geometry.h"
#include "platform/media/bitmap_image.h"
#include "platform/media/image.h"

namespace ravo::media {

class RenderContext {
 public:
  RenderContext();  // no options
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // The image's pixels within `fromRect` as a bitmap; none when the rectangle is empty or
  // lies outside the image, or the pixels cannot be converted.
  std::shared_ptr<BitmapImage> createBitmapImage(const Image& image,
                                                 const foundation::Rect& fromRect);

  struct Converter;  // conversion state kept between frames of one size

 private:
  std::shared_ptr<Converter> converter_;
};

}  // namespace ravo::media
