/*
 * Tests makePixelBuffer's plane layout and PixelBufferPool's lending of buffers. They check row
 * padding and alignment, NV12 chroma sizes, and which sizes are refused. For the pool they check
 * capacity limits, reuse of released buffers, waiting for a release on another thread, and buffers
 * that outlive their pool. In these tests a buffer goes back to its pool when its last shared
 * owner is dropped.
 */
#include "platform/media/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

namespace ravo::media {
namespace {

using std::chrono::milliseconds;

TEST(PixelBufferTest, BGRAHasOneAlignedPlane) {
  auto buffer = makePixelBuffer(1170, 3, PixelFormat::bgra32);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->planeCount(), 1);
  EXPECT_EQ(buffer->widthOfPlane(0), 1170);
  // BGRA takes 4 bytes per pixel, so a row needs 1170 × 4 = 4680 bytes. That is not a multiple of
  // 64, so with the check below the stride must be at least 4736 (74 × 64).
  EXPECT_GE(buffer->bytesPerRowOfPlane(0), 1170u * 4);
  EXPECT_EQ(buffer->bytesPerRowOfPlane(0) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->baseAddressOfPlane(0)) % 64, 0u);
  // Every byte of every row is writable.
  std::memset(buffer->baseAddressOfPlane(0), 0xff, buffer->bytesPerRowOfPlane(0) * 3);
  // Asking for a plane past planeCount gives null.
  EXPECT_EQ(buffer->baseAddressOfPlane(1), nullptr);
}

TEST(PixelBufferTest, NV12HasHalfResolutionChromaRoundedUp) {
  auto buffer = makePixelBuffer(5, 3, PixelFormat::nv12);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->planeCount(), 2);
  EXPECT_EQ(buffer->widthOfPlane(0), 5);
  EXPECT_EQ(buffer->heightOfPlane(0), 3);
  // The chroma plane rounds odd sizes up: (5 + 1) / 2 = 3 samples wide and (3 + 1) / 2 = 2 rows.
  EXPECT_EQ(buffer->widthOfPlane(1), 3);
  EXPECT_EQ(buffer->heightOfPlane(1), 2);
  // Each chroma sample is an interleaved Cb, Cr byte pair, so 3 samples need 6 bytes.
  EXPECT_GE(buffer->bytesPerRowOfPlane(1), 6u);
  // The luma plane ends at its base plus stride × its 3 rows.
  const std::uint8_t* lumaEnd = buffer->baseAddressOfPlane(0) + buffer->bytesPerRowOfPlane(0) * 3;
  EXPECT_GE(buffer->baseAddressOfPlane(1), lumaEnd) << "planes must not overlap";
}

TEST(PixelBufferTest, SizesThatCannotBeBuffers) {
  // A negative width gives null, but a zero-sized buffer is still made.
  EXPECT_EQ(makePixelBuffer(-1, 10, PixelFormat::bgra32), nullptr);
  auto empty = makePixelBuffer(0, 0, PixelFormat::nv12);
  ASSERT_NE(empty, nullptr) << "a zero-sized frame exists; rendering it gives nothing";
  EXPECT_EQ(empty->width(), 0);
  // The pool is stricter: a zero width or a zero capacity gives no pool.
  EXPECT_EQ(PixelBufferPool::make(0, 10, PixelFormat::bgra32, 2), nullptr);
  EXPECT_EQ(PixelBufferPool::make(10, 10, PixelFormat::bgra32, 0), nullptr);
}

TEST(PixelBufferPoolTest, HandsOutAtMostItsCapacityAndReusesReleasedBuffers) {
  auto pool = PixelBufferPool::make(64, 32, PixelFormat::nv12, 2);
  ASSERT_NE(pool, nullptr);
  auto first = pool->createPixelBuffer();
  auto second = pool->createPixelBuffer();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pool->buffersInUse(), 2u);
  // With both buffers held, a request without a timeout gives null, and so does one that waits 20
  // ms.
  EXPECT_EQ(pool->createPixelBuffer(), nullptr);
  EXPECT_EQ(pool->createPixelBuffer(milliseconds(20)), nullptr);

  const PixelBuffer* released = first.get();
  // Dropping the only owner hands the buffer back, so buffersInUse falls to 1.
  first.reset();
  EXPECT_EQ(pool->buffersInUse(), 1u);
  auto again = pool->createPixelBuffer();
  // Pointer equality shows the pooled buffer was reused rather than a new one made.
  EXPECT_EQ(again.get(), released) << "the released buffer is handed out again";
  EXPECT_EQ(again->format(), PixelFormat::nv12);
  EXPECT_EQ(again->width(), 64);
}

TEST(PixelBufferPoolTest, WaitsForABufferReleasedOnAnotherThread) {
  auto pool = PixelBufferPool::make(16, 16, PixelFormat::bgra32, 1);
  auto held = pool->createPixelBuffer();
  std::thread releaser([&held] {
    std::this_thread::sleep_for(milliseconds(50));
    held.reset();
  });
  // The 30-second timeout is only a ceiling; the wait ends once the other thread drops `held`,
  // about 50 ms in.
  auto next = pool->createPixelBuffer(milliseconds(30000));
  releaser.join();
  EXPECT_NE(next, nullptr);
}

TEST(PixelBufferPoolTest, BuffersOutliveTheirPool) {
  auto pool = PixelBufferPool::make(16, 16, PixelFormat::bgra32, 2);
  auto buffer = pool->createPixelBuffer();
  // The pool is dropped first, and the buffer must stay writable afterwards.
  pool.reset();
  std::memset(buffer->baseAddressOfPlane(0), 1, buffer->bytesPerRowOfPlane(0) * 16);
  buffer.reset();  // returns to the orphaned pool's state, which goes with it
}

}  // namespace
}  // namespace ravo::media
