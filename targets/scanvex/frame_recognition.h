// Reading a chosen frame: the text that the frame road decides on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/media/bitmap_image.h"

namespace scanvex {

// The recognised lines of `image` (Japanese, then English; language correction off), with the
// yen amounts and postal marks that the recogniser misreads put right (offer_text_reading.h),
// joined by line feeds and trimmed at both ends; none when recognition fails.
std::optional<std::string> recognizeText(std::shared_ptr<const ravo::media::BitmapImage> image);

}  // namespace scanvex
