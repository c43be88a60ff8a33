/*
 * Implements pixel buffers that own one block of storage holding all their planes, and a pool that
 * hands them out. Planes lie one after another, with rows padded to 64 bytes. Storage of a
 * megabyte or more comes from mapBytes, and smaller storage from aligned_alloc. The pool's shared
 * PoolState counts the buffers made and in use. Each handed-out buffer's deleter puts it back on
 * the free list under the mutex and wakes one waiter.
 */
#include "platform/media/pixel_buffer.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/media/mapped_bytes.h"

namespace ravo::media {
namespace {

// Rows start on a cache-line boundary, as the phone's buffers do.
constexpr std::size_t kRowAlignment = 64;

std::size_t alignedRowBytes(std::size_t bytes) {
  // Rounds up to a multiple of 64: 7680 (1920 * 4) stays 7680, and 100 becomes 128.
  return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

// From this size on a buffer is mapped pages of its own (see mapped_bytes.h), not heap memory.
constexpr std::size_t kMappedStorageSize = std::size_t{1} << 20;

struct AlignedFree {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

std::shared_ptr<std::uint8_t> allocateStorage(std::size_t size) {
  if (size == 0) return nullptr;
  // A 1920x1080 BGRA buffer is 7680 * 1080 = 8294400 bytes, so it is mapped; a small plane stays
  // on the heap.
  if (size >= kMappedStorageSize) return mapBytes(size);
  // Every plane size is a multiple of the alignment, as aligned_alloc requires.
  return std::shared_ptr<std::uint8_t>(
      static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, size)), AlignedFree{});
}

struct Plane {
  int width = 0;   // in samples of the plane (CbCr pairs for NV12's plane 1)
  int height = 0;  // in rows
  std::size_t bytesPerRow = 0;
  std::size_t offset = 0;  // from the start of the buffer's storage
};

class OwnedPixelBuffer final : public PixelBuffer {
 public:
  OwnedPixelBuffer(int width, int height, PixelFormat format,
                   YCbCrMatrix matrix = YCbCrMatrix::itu601)
      : format_(format), matrix_(matrix), width_(width), height_(height) {
    switch (format) {
      case PixelFormat::bgra32:
        // The single plane starts at offset 0.
        planes_.push_back({width, height, alignedRowBytes(std::size_t(width) * 4), 0});
        break;
      case PixelFormat::nv12:
      case PixelFormat::nv12VideoRange: {
        Plane luma{width, height, alignedRowBytes(std::size_t(width)), 0};
        // Chroma rounds up for odd sizes: 5x3 luma gives 3x2 chroma pairs of 6 bytes a row, padded
        // to 64, starting after 3 luma rows of 64 bytes, at offset 192.
        int chromaWidth = (width + 1) / 2;
        int chromaHeight = (height + 1) / 2;
        Plane chroma{chromaWidth, chromaHeight, alignedRowBytes(std::size_t(chromaWidth) * 2),
                     luma.bytesPerRow * std::size_t(height)};
        planes_.push_back(luma);
        planes_.push_back(chroma);
        break;
      }
    }
    const Plane& last = planes_.back();
    // The size runs to the end of the last plane's rows: 192 + 64 * 2 = 320 for the 5x3 NV12
    // example. A zero width or height gives size 0 and no storage.
    storage_ = allocateStorage(last.offset + last.bytesPerRow * std::size_t(last.height));
  }

  // A zero-sized buffer has no storage yet counts as allocated; for any other size, null storage
  // means the allocation failed.
  bool allocated() const { return storage_ != nullptr || width_ == 0 || height_ == 0; }

  PixelFormat format() const override { return format_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  int planeCount() const override { return static_cast<int>(planes_.size()); }
  int widthOfPlane(int plane) const override { return valid(plane) ? planes_[plane].width : 0; }
  int heightOfPlane(int plane) const override { return valid(plane) ? planes_[plane].height : 0; }
  std::size_t bytesPerRowOfPlane(int plane) const override {
    return valid(plane) ? planes_[plane].bytesPerRow : 0;
  }
  std::uint8_t* baseAddressOfPlane(int plane) override {
    // Null for a plane out of range, or for a buffer with no storage.
    return valid(plane) && storage_ ? storage_.get() + planes_[plane].offset : nullptr;
  }
  const std::uint8_t* baseAddressOfPlane(int plane) const override {
    return valid(plane) && storage_ ? storage_.get() + planes_[plane].offset : nullptr;
  }
  YCbCrMatrix yCbCrMatrix() const override { return matrix_; }

 private:
  bool valid(int plane) const { return plane >= 0 && plane < planeCount(); }

  PixelFormat format_;
  YCbCrMatrix matrix_;
  int width_;
  int height_;
  std::vector<Plane> planes_;
  std::shared_ptr<std::uint8_t> storage_;
};

// The pool's state outlives the pool object while any of its buffers is out: each buffer's
// deleter holds it, so a buffer released after the pool is gone is still freed properly.
struct PoolState {
  int width;
  int height;
  PixelFormat format;
  // A limit on the buffers made, whether free or in use.
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable released;
  std::vector<std::unique_ptr<OwnedPixelBuffer>> free;
  std::size_t allocated = 0;  // buffers made so far, free or in use
  std::size_t inUse = 0;
};

class Pool final : public PixelBufferPool {
 public:
  explicit Pool(std::shared_ptr<PoolState> state) : state_(std::move(state)) {}

  std::shared_ptr<PixelBuffer> createPixelBuffer(std::chrono::milliseconds wait) override {
    std::unique_lock lock(state_->mutex);
    // True when a released buffer can be reused or another one may still be made.
    auto available = [&] { return !state_->free.empty() || state_->allocated < state_->capacity; };
    // With the default zero wait, the condition is checked once without blocking; wait_for checks
    // the predicate again after each wake, so a spurious wake does not give up early.
    if (!state_->released.wait_for(lock, wait, available)) return nullptr;
    std::unique_ptr<OwnedPixelBuffer> buffer;
    if (!state_->free.empty()) {
      buffer = std::move(state_->free.back());
      state_->free.pop_back();
    } else {
      buffer = std::make_unique<OwnedPixelBuffer>(state_->width, state_->height, state_->format);
      // A failed allocation is not counted, so a later call can try again.
      if (!buffer->allocated()) return nullptr;
      ++state_->allocated;
    }
    ++state_->inUse;
    // The deleter captures the state, not the pool, so a buffer released after the pool is gone
    // still has a free list to return to.
    auto state = state_;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [state](PixelBuffer* released) {
      // The cast holds because this deleter is only attached to OwnedPixelBuffers made by this
      // pool.
      std::unique_ptr<OwnedPixelBuffer> owned(static_cast<OwnedPixelBuffer*>(released));
      {
        std::lock_guard lock(state->mutex);
        state->free.push_back(std::move(owned));
        --state->inUse;
      }
      // The waiter is notified after the lock is released, so it can take the mutex straight away.
      state->released.notify_one();
    });
  }

  // Set once when the pool is made, so it is read without the lock.
  std::size_t capacity() const override { return state_->capacity; }
  std::size_t buffersInUse() const override {
    std::lock_guard lock(state_->mutex);
    return state_->inUse;
  }

 private:
  std::shared_ptr<PoolState> state_;
};

}  // namespace

std::shared_ptr<PixelBuffer> makePixelBuffer(int width, int height, PixelFormat format,
                                             YCbCrMatrix matrix) {
  // Unlike the pool, a zero size is accepted here.
  if (width < 0 || height < 0) return nullptr;
  auto buffer = std::make_shared<OwnedPixelBuffer>(width, height, format, matrix);
  if (!buffer->allocated()) return nullptr;
  return buffer;
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int width, int height, PixelFormat format,
                                                       std::size_t capacity) {
  // Only positive sizes and a capacity of at least one make a pool.
  if (width <= 0 || height <= 0 || capacity == 0) return nullptr;
  auto state = std::make_shared<PoolState>();
  state->width = width;
  state->height = height;
  state->format = format;
  state->capacity = capacity;
  return std::make_shared<Pool>(std::move(state));
}

}  // namespace ravo::media
