#include "platform/media/bitmap_image.h"

#include "platform/media/pixel_rect.h"

namespace ravo::media {

BitmapImage::BitmapImage(std::shared_ptr<std::vector<std::uint8_t>> storage, std::uint8_t* data,
                         int width, int height, std::size_t bytesPerRow)
    : storage_(std::move(storage)),
      data_(data),
      width_(width),
      height_(height),
      bytesPerRow_(bytesPerRow) {}

std::shared_ptr<BitmapImage> BitmapImage::make(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  std::size_t bytesPerRow = static_cast<std::size_t>(width) * kBytesPerPixel;
  auto storage = std::make_shared<std::vector<std::uint8_t>>(bytesPerRow * height);
  return std::make_shared<BitmapImage>(storage, storage->data(), width, height, bytesPerRow);
}

std::shared_ptr<BitmapImage> BitmapImage::fromRGBA(std::vector<std::uint8_t> pixels, int width,
                                                   int height, std::size_t bytesPerRow) {
  if (width <= 0 || height <= 0) return nullptr;
  std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
  if (bytesPerRow < rowBytes) return nullptr;
  // The last row need not be padded to the full stride.
  if (pixels.size() < bytesPerRow * (height - 1) + rowBytes) return nullptr;
  auto storage = std::make_shared<std::vector<std::uint8_t>>(std::move(pixels));
  return std::make_shared<BitmapImage>(storage, storage->data(), width, height, bytesPerRow);
}

std::shared_ptr<BitmapImage> BitmapImage::cropping(const foundation::Rect& rect) const {
  auto area = integralIntersection(rect, width_, height_);
  if (!area) return nullptr;
  std::uint8_t* origin = data_ + static_cast<std::size_t>(area->y) * bytesPerRow_ +
                         static_cast<std::size_t>(area->x) * kBytesPerPixel;
  return std::make_shared<BitmapImage>(storage_, origin, area->width, area->height, bytesPerRow_);
}

}  // namespace ravo::media
