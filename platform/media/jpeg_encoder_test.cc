/*
 * Tests JPEG encoding: the quality mapping over a table that includes clamped and NaN inputs; a
 * round trip through libjpeg-turbo's decoder of a crop whose stride is wider than its pixels; and
 * that a lower quality gives a smaller file for noise.
 */
#include "platform/media/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>

namespace ravo::media {
namespace {

TEST(JpegEncoderTest, CompressionQualityMapsToLibjpegQuality) {
  const std::pair<double, int> cases[] = {{0.92, 92}, {1.0, 100}, {0.5, 50}, {0.004, 1},
                                          {0.0, 1},   {-3, 1},    {7, 100},  {0.915, 92}};
  for (const auto& [compressionQuality, quality] : cases) {
    EXPECT_EQ(jpegQuality(compressionQuality), quality) << compressionQuality;
  }
  EXPECT_EQ(jpegQuality(std::nan("")), std::nullopt);
}

TEST(JpegEncoderTest, EncodesAViewThatDecodesBackToTheSameImage) {
  // A crop, so that rows are longer than the image is wide.
  auto frame = BitmapImage::make(120, 90);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      std::uint8_t* p = frame->mutableData() + y * frame->bytesPerRow() + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 2);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = 128;
      p[3] = 255;
    }
  }
  // Cropping 61x33 at (10, 5) from a 120-pixel frame leaves rows of 480 bytes holding only 244
  // bytes of pixels.
  auto image = frame->cropping(foundation::Rect::make(10, 5, 61, 33));
  auto jpeg = jpegRepresentation(*image, 0.92);
  ASSERT_TRUE(jpeg.has_value());
  ASSERT_GE(jpeg->size(), 4u);
  // 0xFF 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);

  tjhandle decoder = tjInitDecompress();
  ASSERT_NE(decoder, nullptr);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  ASSERT_EQ(tjDecompressHeader3(decoder, jpeg->data(), jpeg->size(), &width, &height, &subsampling,
                                &colorspace),
            0);
  EXPECT_EQ(width, 61);
  EXPECT_EQ(height, 33);
  std::vector<std::uint8_t> decoded(61 * 33 * 4);
  ASSERT_EQ(
      tjDecompress2(decoder, jpeg->data(), jpeg->size(), decoded.data(), 61, 0, 33, TJPF_RGBA, 0),
      0);
  tjDestroy(decoder);
  double error = 0;
  for (int y = 0; y < 33; ++y) {
    for (int x = 0; x < 61; ++x) {
      // Only R, G and B are compared, since the encoding drops alpha.
      for (int c = 0; c < 3; ++c) {
        error += std::abs(decoded[(y * 61 + x) * 4 + c] - image->row(y)[x * 4 + c]);
      }
    }
  }
  // The mean bound leaves room for lossy compression and 4:2:0 chroma.
  EXPECT_LT(error / (61 * 33 * 3), 3.0) << "mean error per channel";
}

TEST(JpegEncoderTest, LowerQualityMakesASmallerFile) {
  auto image = BitmapImage::make(64, 64);
  for (std::size_t i = 0; i < 64 * 64 * 4; ++i) {
    // Multiplying by 7919 modulo 251 gives high-frequency content, so the file size depends
    // strongly on quality.
    image->mutableData()[i] = static_cast<std::uint8_t>((i * 7919) % 251);  // noise
  }
  auto best = jpegRepresentation(*image, 1.0);
  auto small = jpegRepresentation(*image, 0.1);
  ASSERT_TRUE(best && small);
  EXPECT_LT(small->size(), best->size());
  EXPECT_EQ(jpegRepresentation(*image, std::nan("")), std::nullopt);
}

}  // namespace
}  // namespace ravo::media
