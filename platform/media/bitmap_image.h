// A bitmap image: 8-bit RGBA pixels, row 0 at the top. Cropping gives a view onto the same
// pixels, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/geometry.h"

namespace ravo::media {

class BitmapImage {
 public:
  static constexpr int kBytesPerPixel = 4;  // R, G, B, A

  // A new image of its own pixels; none for a size that is not positive.
  static std::shared_ptr<BitmapImage> make(int width, int height);
  // An image over `pixels` (RGBA rows of `bytesPerRow`); none when they do not fit the size.
  static std::shared_ptr<BitmapImage> fromRGBA(std::vector<std::uint8_t> pixels, int width,
                                               int height, std::size_t bytesPerRow);

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* mutableData() { return data_; }
  const std::uint8_t* row(int y) const { return data_ + static_cast<std::size_t>(y) * bytesPerRow_; }

  // The sub-image for `rect` in pixels (its intersection with the image, in whole pixels);
  // none when the intersection is empty. The result shares these pixels.
  std::shared_ptr<BitmapImage> cropping(const foundation::Rect& rect) const;

  BitmapImage(std::shared_ptr<std::vector<std::uint8_t>> storage, std::uint8_t* data, int width,
              int height, std::size_t bytesPerRow);

 private:
  std::shared_ptr<std::vector<std::uint8_t>> storage_;  // shared by every view
  std::uint8_t* data_;
  int width_;
  int height_;
  std::size_t bytesPerRow_;
};

}  // namespace ravo::media
