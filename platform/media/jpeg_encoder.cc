/*
 * Encodes a bitmap image to JPEG with libjpeg-turbo. The compression quality is mapped to
 * libjpeg's 1..100. The compressor handle and the library's output buffer are each owned by a
 * unique_ptr whose deleter returns them to the library, and the bytes are copied into a vector.
 */
#include "platform/media/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ravo::media {
namespace {

struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Compressor = std::unique_ptr<void, CompressorDeleter>;

struct OutputDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::optional<int> jpegQuality(double compressionQuality) {
  if (std::isnan(compressionQuality)) return std::nullopt;
  // Examples: 0.915 gives round(91.5) = 92, and anything below 0.005 clamps up to 1.
  return static_cast<int>(std::clamp(std::round(compressionQuality * 100), 1.0, 100.0));
}

std::optional<std::vector<std::uint8_t>> jpegRepresentation(const BitmapImage& image,
                                                            double compressionQuality) {
  auto quality = jpegQuality(compressionQuality);
  if (!quality || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  Compressor compressor(tjInitCompress());
  if (!compressor) return std::nullopt;
  unsigned char* output = nullptr;
  unsigned long size = 0;
  // The image's stride is passed as the pitch, so a crop is read in place; data() renders any
  // pending rows first.
  int failed = tjCompress2(compressor.get(), image.data(), image.width(),
                           static_cast<int>(image.bytesPerRow()), image.height(), TJPF_RGBA,
                           &output, &size, TJSAMP_420, *quality, 0);
  // Owned before the result is checked, so a buffer the library allocated is freed on every return
  // path.
  std::unique_ptr<unsigned char, OutputDeleter> owned(output);
  if (failed != 0 || !owned || size == 0) return std::nullopt;
  return std::vector<std::uint8_t>(owned.get(), owned.get() + size);
}

}  // namespace ravo::media
