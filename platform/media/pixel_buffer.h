// Pixel buffers (BGRA or NV12 planes) drawn from a fixed-size pool: a buffer goes back to its
// pool when the last reference to it is released. Large buffers are mapped pages of their own, so
// that a plane nobody writes costs address space only, and a freed buffer returns its memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/media/ycbcr_matrix.h"

namespace ravo::media {

enum class PixelFormat {
  bgra32,          // one plane, 4 bytes a pixel: B, G, R, A
  nv12,            // plane 0: Y, one byte a pixel; plane 1: interleaved Cb Cr at half resolution;
                   // full range (Y 0-255), as the phone's screen broadcast delivers it
  nv12VideoRange,  // the same planes with video range (Y 16-235, Cb Cr 16-240), as a video
                   // file's frames usually are
};

// Whether the format is one of the two NV12 layouts.
inline bool isNV12(PixelFormat format) {
  return format == PixelFormat::nv12 || format == PixelFormat::nv12VideoRange;
}

class PixelBuffer {
 public:
  virtual ~PixelBuffer() = default;
  virtual PixelFormat format() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int planeCount() const = 0;
  virtual int widthOfPlane(int plane) const = 0;
  virtual int heightOfPlane(int plane) const = 0;
  virtual std::size_t bytesPerRowOfPlane(int plane) const = 0;
  virtual std::uint8_t* baseAddressOfPlane(int plane) = 0;
  virtual const std::uint8_t* baseAddressOfPlane(int plane) const = 0;
  // How to read an NV12 buffer's colours; a BGRA buffer holds R'G'B' and has no use for it.
  virtual YCbCrMatrix yCbCrMatrix() const { return YCbCrMatrix::itu601; }
};

// A buffer of its own, outside any pool (tests, stills); rows start on 64-byte boundaries.
// A zero width or height gives a buffer without pixels; none for a negative size.
std::shared_ptr<PixelBuffer> makePixelBuffer(int width, int height, PixelFormat format,
                                             YCbCrMatrix matrix = YCbCrMatrix::itu601);

class PixelBufferPool {
 public:
  // A pool of `capacity` buffers of one size and format, allocated on first use; none for a
  // size that is not positive or a zero capacity. Buffers may outlive their pool.
  static std::shared_ptr<PixelBufferPool> make(int width, int height, PixelFormat format,
                                               std::size_t capacity);
  virtual ~PixelBufferPool() = default;
  // A free buffer, waiting up to `wait` for one to be released; none when none came free.
  virtual std::shared_ptr<PixelBuffer> createPixelBuffer(
      std::chrono::milliseconds wait = std::chrono::milliseconds(0)) = 0;
  virtual std::size_t capacity() const = 0;
  virtual std::size_t buffersInUse() const = 0;
};

}  // namespace ravo::media
