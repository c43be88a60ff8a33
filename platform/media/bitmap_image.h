// A bitmap image: 8-bit RGBA pixels, row 0 at the top. Cropping gives a view onto the same
// pixels, without a copy.
//
// A rendered image may fill its rows when they are first read (data(), row()): a view then
// has only its own rows rendered, so that a crop of a frame costs the rows it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/geometry.h"

namespace ravo::media {

class BitmapImage {
 public:
  static constexpr int kBytesPerPixel = 4;  // R, G, B, A

  // Fills rows [top, bottom) of the image it was made with; top and bottom are even, or
  // bottom is the image's height.
  using RowRenderer = std::function<void(int top, int bottom)>;

  // A new image of its own pixels; none for a size that is not positive.
  static std::shared_ptr<BitmapImage> make(int width, int height);
  // An image over `pixels` (RGBA rows of `bytesPerRow`); none when they do not fit the size.
  static std::shared_ptr<BitmapImage> fromRGBA(std::vector<std::uint8_t> pixels, int width,
                                               int height, std::size_t bytesPerRow);
  // An image over `data` (kept alive by `storage`) whose rows `render` fills, in pairs, when
  // they are first read through this image or a view of it. `render` runs under a lock of the
  // image's own, on the reading thread.
  static std::shared_ptr<BitmapImage> rendered(std::shared_ptr<void> storage, std::uint8_t* data,
                                               int width, int height, std::size_t bytesPerRow,
                                               RowRenderer render);

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  const std::uint8_t* data() const {
    ensureRendered();
    return data_;
  }
  std::uint8_t* mutableData() {
    ensureRendered();
    return data_;
  }
  const std::uint8_t* row(int y) const {
    return data() + static_cast<std::size_t>(y) * bytesPerRow_;
  }

  // The sub-image for `rect` in pixels (its intersection with the image, in whole pixels);
  // none when the intersection is empty. The result shares these pixels.
  std::shared_ptr<BitmapImage> cropping(const foundation::Rect& rect) const;

  struct PendingRows;  // rows not rendered yet, shared by an image and its views

  BitmapImage(std::shared_ptr<void> storage, std::uint8_t* data, int width, int height,
              std::size_t bytesPerRow, std::shared_ptr<PendingRows> pending = nullptr,
              int firstRow = 0);

 private:
  void ensureRendered() const {
    if (pending_) std::call_once(renderedOnce_, [this] { renderRows(); });
  }
  void renderRows() const;

  std::shared_ptr<void> storage_;  // shared by every view
  std::uint8_t* data_;
  int width_;
  int height_;
  std::size_t bytesPerRow_;
  std::shared_ptr<PendingRows> pending_;  // none when every row is there
  int firstRow_;  // of this view, in the rows of the image that was rendered
  mutable std::once_flag renderedOnce_;
};

}  // namespace ravo::media
