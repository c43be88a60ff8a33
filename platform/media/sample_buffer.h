// A sample buffer of a broadcast: its presentation time and, for video, its image buffer.
#pragma once

#include <memory>

#include "platform/media/media_time.h"
#include "platform/media/pixel_buffer.h"

namespace ravo::media {

// Raw values as the broadcast service numbers them.
enum class SampleBufferType { video = 1, audioApp = 2, audioMic = 3 };

class SampleBuffer {
 public:
  SampleBuffer(MediaTime presentationTimeStamp, std::shared_ptr<PixelBuffer> imageBuffer)
      : presentationTimeStamp_(presentationTimeStamp), imageBuffer_(std::move(imageBuffer)) {}

  MediaTime presentationTimeStamp() const { return presentationTimeStamp_; }
  // None for audio, and for a video sample that carries no pixels.
  const std::shared_ptr<PixelBuffer>& imageBuffer() const { return imageBuffer_; }

 private:
  MediaTime presentationTimeStamp_;
  std::shared_ptr<PixelBuffer> imageBuffer_;
};

}  // namespace ravo::media
