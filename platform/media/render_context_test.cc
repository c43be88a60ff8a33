/*
 * Tests RenderContext::createBitmapImage against colour arithmetic done in the test itself. It
 * covers full-range BT.601, each declared matrix in both ranges, stretching of video range, and
 * BGRA channel order. It also checks pixel placement for odd sizes and origins, and the cases that
 * render nothing. One test uses mincore to show that reading a crop of a large frame converts only
 * that crop's rows, and that those rows equal what an independent context gives. Frames are filled
 * through nv12Frame or directly through the plane pointers.
 */
#include "platform/media/render_context.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace ravo::media {
namespace {

using foundation::Rect;

// An NV12 frame whose luma encodes the position and whose chroma is one colour.
std::shared_ptr<PixelBuffer> nv12Frame(int width, int height, std::uint8_t cb, std::uint8_t cr,
                                       const std::function<int(int, int)>& lumaOf) {
  // Luma is written one byte per pixel at the plane's stride, so row padding stays untouched.
  auto buffer = makePixelBuffer(width, height, PixelFormat::nv12);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      buffer->baseAddressOfPlane(0)[y * buffer->bytesPerRowOfPlane(0) + x] =
          static_cast<std::uint8_t>(lumaOf(x, y));
    }
  }
  // widthOfPlane(1) counts Cb, Cr pairs, hence the byte offsets 2x and 2x + 1.
  for (int y = 0; y < buffer->heightOfPlane(1); ++y) {
    std::uint8_t* row = buffer->baseAddressOfPlane(1) + y * buffer->bytesPerRowOfPlane(1);
    for (int x = 0; x < buffer->widthOfPlane(1); ++x) {
      row[2 * x] = cb;
      row[2 * x + 1] = cr;
    }
  }
  return buffer;
}

// Rounds to the nearest integer, then clamps to 0..255, as an 8-bit channel stores it.
int clampByte(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

TEST(RenderContextTest, NV12BecomesRGBAByFullRangeBT601) {
  struct Colour {
    int y, cb, cr;
  };
  // The saturated entries push a channel past 255 before clamping. For {150, 44, 21}, G = 150 +
  // 0.344136 × 84 + 0.714136 × 107 ≈ 255.3, which clamps to 255.
  const Colour colours[] = {{255, 128, 128}, {0, 128, 128},  {76, 85, 255},
                            {150, 44, 21},   {29, 255, 107}, {128, 128, 128}};
  RenderContext context;
  for (const auto& c : colours) {
    SCOPED_TRACE(testing::Message() << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr);
    auto frame = nv12Frame(8, 4, c.cb, c.cr, [&c](int, int) { return c.y; });
    auto bitmap = context.createBitmapImage(Image(frame), Rect::make(0, 0, 8, 4));
    ASSERT_NE(bitmap, nullptr);
    // Pixel (5, 2): row 2, then 4 RGBA bytes per pixel.
    const std::uint8_t* p = bitmap->row(2) + 5 * 4;
    double cb = c.cb - 128.0, cr = c.cr - 128.0;
    EXPECT_NEAR(p[0], clampByte(c.y + 1.402 * cr), 3);
    EXPECT_NEAR(p[1], clampByte(c.y - 0.344136 * cb - 0.714136 * cr), 3);
    EXPECT_NEAR(p[2], clampByte(c.y + 1.772 * cb), 3);
    // Alpha comes out opaque for YUV input.
    EXPECT_EQ(p[3], 255);
  }
}

// A colour encoded by each matrix, in either range, renders as that colour again: the buffer's
// own matrix and range are used, whichever a frame of the same size used before it.
TEST(RenderContextTest, NV12IsReadByTheMatrixAndRangeItCarries) {
  struct Matrix {
    YCbCrMatrix matrix;
    double kr, kb;
  };
  // Kr and Kb are each matrix's red and blue luma weights; green's weight is what remains, 1 − Kr
  // − Kb.
  const Matrix matrices[] = {
      {YCbCrMatrix::itu709, 0.2126, 0.0722},  {YCbCrMatrix::itu601, 0.299, 0.114},
      {YCbCrMatrix::itu2020, 0.2627, 0.0593}, {YCbCrMatrix::smpte240m, 0.212, 0.087},
      {YCbCrMatrix::fcc, 0.30, 0.11},         {YCbCrMatrix::itu709, 0.2126, 0.0722}};
  // A button green, an alert red, a link blue.
  const std::array<int, 3> colours[] = {{0x00, 0xa8, 0x62}, {0xe5, 0x39, 0x35}, {0x1e, 0x88, 0xe5}};
  RenderContext context;
  for (const auto& m : matrices) {
    for (PixelFormat format : {PixelFormat::nv12, PixelFormat::nv12VideoRange}) {
      for (const auto& rgb : colours) {
        SCOPED_TRACE(testing::Message()
                     << "Kr " << m.kr << (format == PixelFormat::nv12 ? " full" : " video")
                     << " range, RGB " << rgb[0] << "," << rgb[1] << "," << rgb[2]);
        // Full-range encoding with Cb and Cr centred on zero. For BT.601 and the green (0, 168,
        // 98): Y ≈ 109.8, Cb ≈ −6.7 and Cr ≈ −78.3.
        const double y = m.kr * rgb[0] + (1 - m.kr - m.kb) * rgb[1] + m.kb * rgb[2];
        double cb = (rgb[2] - y) / (2 * (1 - m.kb)), cr = (rgb[0] - y) / (2 * (1 - m.kr));
        double luma = y;
        // Video range squeezes luma into 16..235 and chroma into ±112 around 128.
        if (format == PixelFormat::nv12VideoRange) {
          luma = 16 + y * 219 / 255;
          cb = cb * 224 / 255;
          cr = cr * 224 / 255;
        }
        auto frame = makePixelBuffer(8, 4, format, m.matrix);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->yCbCrMatrix(), m.matrix);
        std::memset(frame->baseAddressOfPlane(0), clampByte(luma),
                    frame->bytesPerRowOfPlane(0) * 4);
        // An 8 × 4 frame has 4 × 2 chroma samples, all set to the same colour.
        for (int x = 0; x < 4; ++x) {
          std::uint8_t* sample = frame->baseAddressOfPlane(1) + 2 * x;
          for (int row = 0; row < 2; ++row) {
            sample[row * frame->bytesPerRowOfPlane(1)] = clampByte(128 + cb);
            sample[row * frame->bytesPerRowOfPlane(1) + 1] = clampByte(128 + cr);
          }
        }
        auto bitmap = context.createBitmapImage(Image(frame), Rect::make(0, 0, 8, 4));
        ASSERT_NE(bitmap, nullptr);
        const std::uint8_t* p = bitmap->row(1) + 3 * 4;
        // A tolerance of 3 absorbs rounding in both the encoding here and the conversion.
        for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(p[channel], rgb[channel], 3);
      }
    }
  }
}

// Neighbours differ by 7 across and 13 down, so a pixel misplaced by one row or column fails the
// tolerance of 1.
int diagonalLuma(int x, int y) { return (x * 7 + y * 13) % 256; }

TEST(RenderContextTest, NV12KeepsEveryPixelInPlaceAndRendersAnyRect) {
  RenderContext context;
  // Neutral chroma makes full-range red equal to luma, which the checks below read. An odd-sized
  // whole frame takes the context's convert-at-once path.
  auto frame = nv12Frame(37, 23, 128, 128, diagonalLuma);  // odd sizes on purpose
  Image image(frame);
  auto whole = context.createBitmapImage(image, image.extent());
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->width(), 37);
  ASSERT_EQ(whole->height(), 23);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      ASSERT_NEAR(whole->row(y)[x * 4], diagonalLuma(x, y), 1) << x << "," << y;
    }
  }
  // An odd origin, then a size that needs a new converter, then the first size again.
  for (Rect rect : {Rect::make(3, 5, 20, 11), Rect::make(0, 0, 36, 22), Rect::make(3, 5, 20, 11)}) {
    // Origin (3, 5) is converted from (2, 4) as a 21 × 12 area and then cropped. 36 × 22 is a new
    // scaler size, and the repeat reuses the first scaler.
    auto part = context.createBitmapImage(image, rect);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->width(), rect.size.width);
    ASSERT_EQ(part->height(), rect.size.height);
    int x0 = static_cast<int>(rect.origin.x), y0 = static_cast<int>(rect.origin.y);
    for (int y = 0; y < part->height(); ++y) {
      for (int x = 0; x < part->width(); ++x) {
        // Each part is compared with the whole frame at the same source position.
        ASSERT_NEAR(part->row(y)[x * 4], whole->row(y + y0)[(x + x0) * 4], 1);
      }
    }
  }
}

TEST(RenderContextTest, VideoRangeNV12IsStretchedToFullRange) {
  struct Case {
    int y;
    int grey;
  } cases[] = {{16, 0}, {235, 255}, {126, 128}, {0, 0}, {255, 255}};
  RenderContext context;
  // 16 maps to 0, 235 to 255 and 126 to (126 − 16) × 255 / 219 ≈ 128. 0 and 255 lie outside
  // 16..235 and clamp.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Y " << c.y);
    auto frame = nv12Frame(8, 4, 128, 128, [&c](int, int) { return c.y; });
    // The same bytes go into a video-range buffer, so only the declared range differs.
    auto video = makePixelBuffer(8, 4, PixelFormat::nv12VideoRange);
    for (int plane = 0; plane < 2; ++plane) {
      std::memcpy(video->baseAddressOfPlane(plane), frame->baseAddressOfPlane(plane),
                  frame->bytesPerRowOfPlane(plane) * frame->heightOfPlane(plane));
    }
    auto bitmap = context.createBitmapImage(Image(video), Rect::make(0, 0, 8, 4));
    ASSERT_NE(bitmap, nullptr);
    // With neutral chroma all three channels equal the grey.
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_NEAR(bitmap->row(1)[4 + channel], c.grey, 1);
  }
}

// Whether every page of [begin, end) is resident.
std::vector<bool> residentPages(const std::uint8_t* begin, const std::uint8_t* end) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // mincore needs a page-aligned start, so begin is rounded down.
  const auto first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
  const auto last = reinterpret_cast<std::uintptr_t>(end);
  // There is one flag per page, rounding up.
  std::vector<unsigned char> flags((last - first + page - 1) / page);
  // An empty result marks failure, which the caller's ASSERT_FALSE catches.
  if (mincore(reinterpret_cast<void*>(first), last - first, flags.data()) != 0) return {};
  std::vector<bool> resident;
  for (unsigned char flag : flags) resident.push_back(flag & 1);
  return resident;
}

// The extension renders a whole frame and keeps its lower half: only the lower half's rows are
// converted (the upper half's pages stay untouched), and they are exactly the rows that
// converting the whole frame gives; so for NV12 and for BGRA frames.
TEST(RenderContextTest, RowsAreConvertedWhenReadAndAViewCostsOnlyItsOwnRows) {
  // Half the height is 1266 rows of 4736 bytes each, so the upper half spans many pages.
  const int width = 1170, height = 2532;
  for (PixelFormat format : {PixelFormat::nv12VideoRange, PixelFormat::bgra32}) {
    SCOPED_TRACE(format == PixelFormat::bgra32 ? "BGRA" : "NV12");
    auto frame = makePixelBuffer(width, height, format);
    // A fixed seed keeps the frame the same on every run.
    std::mt19937 random(7);
    for (int plane = 0; plane < frame->planeCount(); ++plane) {
      std::uint8_t* bytes = frame->baseAddressOfPlane(plane);
      for (std::size_t i = 0; i < frame->bytesPerRowOfPlane(plane) * frame->heightOfPlane(plane);
           ++i)
        bytes[i] = static_cast<std::uint8_t>(random());
    }
    Image image(frame);

    RenderContext context;
    auto whole = context.createBitmapImage(image, image.extent());
    ASSERT_NE(whole, nullptr);
    auto lower = whole->cropping(Rect::make(0, height / 2, width, height - height / 2));
    ASSERT_NE(lower, nullptr);
    const std::uint8_t* lowerRows = lower->data();  // converts the lower half
    // This assumes the crop views the whole bitmap's bytes, so the upper rows lie just before the
    // lower ones.
    const std::uint8_t* upperRows = lowerRows - (height / 2) * lower->bytesPerRow();
    // Stopping one row short of each end keeps clear of pages shared with rows outside the upper
    // half.
    auto upper = residentPages(upperRows + lower->bytesPerRow(), lowerRows - lower->bytesPerRow());
    ASSERT_FALSE(upper.empty());
    EXPECT_EQ(std::count(upper.begin(), upper.end(), true), 0)
        << "the upper half was converted although nothing read it";

    // A second context renders the frame with storage and scalers of its own.
    RenderContext another;
    auto atOnce = another.createBitmapImage(image, image.extent());
    ASSERT_NE(atOnce, nullptr);
    for (int y = 0; y < lower->height(); ++y) {
      // Only width × 4 bytes are compared, leaving row padding out.
      ASSERT_EQ(std::memcmp(lower->row(y), atOnce->row(height / 2 + y), width * 4), 0)
          << "row " << y;
    }
    // Reading the whole bitmap now converts the rest, and the half already there stays.
    for (int y = 0; y < height; ++y) {
      // Reading the upper rows through `whole` converts them now.
      ASSERT_EQ(std::memcmp(whole->row(y), atOnce->row(y), width * 4), 0) << "row " << y;
    }
  }
}

TEST(RenderContextTest, BGRABecomesRGBA) {
  auto frame = makePixelBuffer(3, 2, PixelFormat::bgra32);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = frame->baseAddressOfPlane(0) + y * frame->bytesPerRowOfPlane(0) + x * 4;
      p[0] = 10 * x;       // B
      p[1] = 100 + y;      // G
      p[2] = 200 + x + y;  // R
      p[3] = 50;           // A
    }
  }
  RenderContext context;
  // (1, 1, 5, 5) clipped to the 3 × 2 frame leaves (1, 1, 2, 1).
  auto bitmap = context.createBitmapImage(Image(frame), Rect::make(1, 1, 5, 5));
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(bitmap->width(), 2);
  ASSERT_EQ(bitmap->height(), 1);
  const std::uint8_t* p = bitmap->row(0) + 4;  // source pixel (2, 1)
  // Source (2, 1) holds B 20, G 101, R 203; RGBA order gives 203, 101, 20.
  EXPECT_EQ(p[0], 203);
  EXPECT_EQ(p[1], 101);
  EXPECT_EQ(p[2], 20);
  // Alpha is copied unchanged, not forced opaque.
  EXPECT_EQ(p[3], 50);
}

TEST(RenderContextTest, NothingToRender) {
  RenderContext context;
  auto frame = makePixelBuffer(8, 8, PixelFormat::nv12);
  // A zero-sized rectangle gives none.
  EXPECT_EQ(context.createBitmapImage(Image(frame), Rect{}), nullptr);
  // A rectangle starting at x = 8 in an 8-wide frame clips to nothing.
  EXPECT_EQ(context.createBitmapImage(Image(frame), Rect::make(8, 0, 4, 4)), nullptr);
  EXPECT_EQ(context.createBitmapImage(Image(nullptr), Rect::make(0, 0, 4, 4)), nullptr);
  auto empty = makePixelBuffer(0, 0, PixelFormat::bgra32);
  // A zero-sized buffer exists but has nothing to render.
  EXPECT_EQ(context.createBitmapImage(Image(empty), Image(empty).extent()), nullptr);
}

}  // namespace
}  // namespace ravo::media
