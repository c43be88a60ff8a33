// JPEG encoding of bitmap images, as the platform's JPEG representation of an image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/bitmap_image.h"

namespace ravo::media {

// libjpeg's quality (1..100) for a compression quality from 0 (most compression) to 1 (best
// quality): round(q * 100) clamped to 1..100, so 0.92 is 92. None for a quality that is not a
// number.
std::optional<int> jpegQuality(double compressionQuality);

// The image as a baseline JPEG file (4:2:0 chroma, alpha dropped); none when the quality is
// not a number or encoding fails.
std::optional<std::vector<std::uint8_t>> jpegRepresentation(const BitmapImage& image,
                                                            double compressionQuality);

}  // namespace ravo::media
