/*
 * Wraps a shared pixel buffer and reports its extent as a rectangle at the origin with the
 * buffer's size, or an empty one without a buffer.
 */
#include "platform/media/image.h"

namespace ravo::media {

Image::Image(std::shared_ptr<const PixelBuffer> pixelBuffer)
    : pixelBuffer_(std::move(pixelBuffer)) {}

foundation::Rect Image::extent() const {
  if (!pixelBuffer_) return foundation::Rect{};
  return foundation::Rect::make(0, 0, pixelBuffer_->width(), pixelBuffer_->height());
}

}  // namespace ravo::media
