/*
 * Builds bitmap images over shared storage and makes crops that are views onto it. A rendered
 * image holds a PendingRows, shared with every crop made from it, whose flags record which pairs
 * of rows have been filled. On its first data read, each view asks it to render only the rows from
 * firstRow_ over height_. The mutex lets views on different threads fill overlapping rows once.
 */
#include "platform/media/bitmap_image.h"

#include <algorithm>

#include "platform/media/pixel_rect.h"

namespace ravo::media {

struct BitmapImage::PendingRows {
  RowRenderer render;
  int height = 0;
  std::mutex mutex;
  std::vector<bool> pairDone;  // one flag for each pair of rows

  // Renders the missing rows of [top, bottom), whole pairs of rows at a time.
  void ensure(int top, int bottom) {
    std::lock_guard lock(mutex);
    // The pairs cover [top, bottom), and an odd bottom takes its whole pair: top 3 and bottom 6
    // give pairs 1 and 2 (lastPair 3 is exclusive), so rows 2 to 5 are rendered.
    int pair = top / 2;
    const int lastPair = (bottom + 1) / 2;
    while (pair < lastPair) {
      if (pairDone[pair]) {
        ++pair;
        continue;
      }
      // Gathers a run of unrendered pairs and marks them, so one render call covers the run;
      // rendered pairs split runs so that no row is rendered twice.
      int end = pair;
      while (end < lastPair && !pairDone[end]) pairDone[end++] = true;
      // The end is clamped to the height, so the last pair of an odd-height image renders one row:
      // with height 5, pair 2 renders rows [4, 5).
      render(2 * pair, std::min(2 * end, height));
      pair = end;
    }
  }
};

BitmapImage::BitmapImage(std::shared_ptr<void> storage, std::uint8_t* data, int width, int height,
                         std::size_t bytesPerRow, std::shared_ptr<PendingRows> pending,
                         int firstRow)
    : storage_(std::move(storage)),
      data_(data),
      width_(width),
      height_(height),
      bytesPerRow_(bytesPerRow),
      pending_(std::move(pending)),
      firstRow_(firstRow) {}

std::shared_ptr<BitmapImage> BitmapImage::make(int width, int height) {
  // The storage is tightly packed: width * 4 bytes a row, with no padding.
  if (width <= 0 || height <= 0) return nullptr;
  std::size_t bytesPerRow = static_cast<std::size_t>(width) * kBytesPerPixel;
  auto storage = std::make_shared<std::vector<std::uint8_t>>(bytesPerRow * height);
  return std::make_shared<BitmapImage>(storage, storage->data(), width, height, bytesPerRow);
}

std::shared_ptr<BitmapImage> BitmapImage::fromRGBA(std::vector<std::uint8_t> pixels, int width,
                                                   int height, std::size_t bytesPerRow) {
  if (width <= 0 || height <= 0) return nullptr;
  std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
  // A stride shorter than the pixels of a row would make rows overlap.
  if (bytesPerRow < rowBytes) return nullptr;
  // The last row need not be padded to the full stride.
  if (pixels.size() < bytesPerRow * (height - 1) + rowBytes) return nullptr;
  auto storage = std::make_shared<std::vector<std::uint8_t>>(std::move(pixels));
  return std::make_shared<BitmapImage>(storage, storage->data(), width, height, bytesPerRow);
}

std::shared_ptr<BitmapImage> BitmapImage::rendered(std::shared_ptr<void> storage,
                                                   std::uint8_t* data, int width, int height,
                                                   std::size_t bytesPerRow, RowRenderer render) {
  if (width <= 0 || height <= 0 || !render) return nullptr;
  auto pending = std::make_shared<PendingRows>();
  pending->render = std::move(render);
  pending->height = height;
  // One flag for each pair, rounding up: a height of 5 gives 3 flags, and the last one covers a
  // single row.
  pending->pairDone.assign((height + 1) / 2, false);
  return std::make_shared<BitmapImage>(std::move(storage), data, width, height, bytesPerRow,
                                       std::move(pending), 0);
}

// Rows are counted in the rendered image, so a view starting at row 3 with height 3 calls
// ensure(3, 6), which renders pairs 1 and 2, that is rows 2 to 5.
void BitmapImage::renderRows() const { pending_->ensure(firstRow_, firstRow_ + height_); }

std::shared_ptr<BitmapImage> BitmapImage::cropping(const foundation::Rect& rect) const {
  auto area = integralIntersection(rect, width_, height_);
  // An empty or unusable intersection gives no crop.
  if (!area) return nullptr;
  // The view's address is known without its pixels: no rendering happens here.
  std::uint8_t* origin = data_ + static_cast<std::size_t>(area->y) * bytesPerRow_ +
                         static_cast<std::size_t>(area->x) * kBytesPerPixel;
  // The view shares the storage and the pending rows, and its first row is offset, so its
  // rendering maps back to the parent's rows; its own once flag starts unset.
  return std::make_shared<BitmapImage>(storage_, origin, area->width, area->height, bytesPerRow_,
                                       pending_, firstRow_ + area->y);
}

}  // namespace ravo::media
