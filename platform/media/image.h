// An image to render (as the phone's image-processing images are): a recipe over a pixel
// buffer with an extent, drawn into a bitmap by a RenderContext.
#pragma once

#include <memory>

#include "platform/foundation/geometry.h"
#include "platform/media/pixel_buffer.h"

namespace ravo::media {

class Image {
 public:
  explicit Image(std::shared_ptr<const PixelBuffer> pixelBuffer);
  // (0, 0, width, height) of the pixel buffer.
  foundation::Rect extent() const;
  const std::shared_ptr<const PixelBuffer>& pixelBuffer() const { return pixelBuffer_; }

 private:
  std::shared_ptr<const PixelBuffer> pixelBuffer_;
};

}  // namespace ravo::media
