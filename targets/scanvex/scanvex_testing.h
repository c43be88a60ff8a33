// Test helpers of the extension: a temporary device, the store as `app` opens it, a scripted
// recogniser, frames and a way to wait for the work queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/sample_buffer.h"
#include "platform/vision/text_recognition.h"
#include "targets/scanvex/broadcast_constants.h"

namespace scanvex::testing {

using ravo::testing::TemporaryDevice;

// The app group's suite on a handle of its own, as `app` writes and reads it.
inline std::shared_ptr<ravo::foundation::UserDefaults> appSuite() {
  auto suite = ravo::foundation::UserDefaults::suite(BroadcastConstants::appGroup);
  EXPECT_NE(suite, nullptr);
  return suite;
}

// Answers each recognition with the next scripted outcome: lines (a line with no text stands
// for an observation without candidates), or a failure. An empty script answers no lines.
class ScriptedRecognizer : public ravo::vision::TextRecognitionEngine {
 public:
  using Lines = std::vector<std::optional<std::string>>;

  void answer(Lines lines) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(lines));
  }
  void fail() {
    std::lock_guard lock(mutex_);
    script_.push_back(std::nullopt);
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
  }
  // Size of the image and the settings of each request, in order.
  struct Seen {
    int width;
    int height;
    ravo::vision::RecognizeTextRequest request;
  };
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::optional<std::vector<ravo::vision::RecognizedTextObservation>> recognize(
      const ravo::media::BitmapImage& image, const ravo::vision::RecognizeTextRequest& request,
      std::string* error) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({image.width(), image.height(), request});
    if (script_.empty()) return std::vector<ravo::vision::RecognizedTextObservation>{};
    auto outcome = std::move(script_.front());
    script_.pop_front();
    if (!outcome) {
      if (error) *error = "scripted failure";
      return std::nullopt;
    }
    std::vector<ravo::vision::RecognizedTextObservation> observations;
    for (auto& line : *outcome) {
      std::vector<ravo::vision::RecognizedText> candidates;
      if (line) candidates.push_back({*line, 1.0f});
      observations.emplace_back(std::move(candidates));
    }
    return observations;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<Lines>> script_;
  std::vector<Seen> requests_;
};

// A scripted recogniser installed as the process's engine for the object's life.
class InstalledRecognizer {
 public:
  InstalledRecognizer() { ravo::vision::setTextRecognitionEngine(recognizer_); }
  ~InstalledRecognizer() { ravo::vision::setTextRecognitionEngine(nullptr); }
  InstalledRecognizer(const InstalledRecognizer&) = delete;
  InstalledRecognizer& operator=(const InstalledRecognizer&) = delete;

  ScriptedRecognizer* operator->() const { return recognizer_.get(); }

 private:
  std::shared_ptr<ScriptedRecognizer> recognizer_ = std::make_shared<ScriptedRecognizer>();
};

// A video sample of a small grey BGRA frame at `seconds` (as value / timescale 1000).
inline std::shared_ptr<ravo::media::SampleBuffer> videoFrame(std::int64_t milliseconds,
                                                             int width = 8, int height = 8) {
  auto pixels = ravo::media::makePixelBuffer(width, height, ravo::media::PixelFormat::bgra32);
  if (pixels) {
    for (int y = 0; y < pixels->height(); ++y) {
      auto* row = pixels->baseAddressOfPlane(0) + y * pixels->bytesPerRowOfPlane(0);
      std::fill(row, row + 4 * pixels->width(), std::uint8_t{0x80});
    }
  }
  return std::make_shared<ravo::media::SampleBuffer>(
      ravo::media::MediaTime::make(milliseconds, 1000), std::move(pixels));
}

// Waits until everything queued on `queue` so far has run.
inline void waitForQueue(ravo::dispatch::DispatchQueue& queue) {
  std::promise<void> done;
  auto future = done.get_future();
  queue.async([&done] { done.set_value(); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
}

}  // namespace scanvex::testing
