// The frame gate per video frame with the real store: the switch and the foreground flag are
// read from the app group's SQLite file for every frame.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/vision/text_recognition.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"

namespace {

namespace keys = scanvex::BroadcastConstants;
using ravo::media::MediaTime;
using ravo::media::SampleBuffer;
using ravo::media::SampleBufferType;

// Reads nothing, so that the one frame that passes costs no recognition.
class NoText : public ravo::vision::TextRecognitionEngine {
  std::optional<std::vector<ravo::vision::RecognizedTextObservation>> recognize(
      const ravo::media::BitmapImage&, const ravo::vision::RecognizeTextRequest&,
      std::string*) override {
    return std::vector<ravo::vision::RecognizedTextObservation>{};
  }
};

// A device of its own whose recogniser reads nothing.
class Device {
 public:
  Device() { ravo::vision::setTextRecognitionEngine(std::make_shared<NoText>()); }

 private:
  ravo::testing::TemporaryDevice device_{"ravo-bench"};
};

std::shared_ptr<SampleBuffer> frameAt(std::int64_t milliseconds) {
  return std::make_shared<SampleBuffer>(
      MediaTime::make(milliseconds, 1000),
      ravo::media::makePixelBuffer(1170, 2532, ravo::media::PixelFormat::bgra32));
}

void setSwitches(bool enabled, bool appForeground) {
  auto app = ravo::foundation::UserDefaults::suite(keys::appGroup);
  app->setBool(enabled, keys::enabledKey);
  app->setBool(appForeground, keys::appForegroundKey);
}

// Switch on, app in the foreground: both reads, then the frame is dropped.
void BM_GateAppInForeground(benchmark::State& state) {
  Device device;
  setSwitches(true, true);
  auto handler = std::make_shared<scanvex::SampleHandler>();
  const auto frame = frameAt(5000);
  for (auto _ : state) handler->processSampleBuffer(frame, SampleBufferType::video);
}
BENCHMARK(BM_GateAppInForeground);

// Switch on, app in the background, within a second of the last chosen frame: both reads, the
// time stamp and the throttle, then the frame is dropped.
void BM_GateThrottled(benchmark::State& state) {
  Device device;
  setSwitches(true, false);
  auto handler = std::make_shared<scanvex::SampleHandler>();
  handler->processSampleBuffer(frameAt(1000), SampleBufferType::video);
  handler->waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  const auto frame = frameAt(1500);
  for (auto _ : state) handler->processSampleBuffer(frame, SampleBufferType::video);
}
BENCHMARK(BM_GateThrottled);

// Audio ends before the store is opened.
void BM_GateAudio(benchmark::State& state) {
  Device device;
  auto handler = std::make_shared<scanvex::SampleHandler>();
  const auto buffer = std::make_shared<SampleBuffer>(MediaTime::make(1, 1), nullptr);
  for (auto _ : state) handler->processSampleBuffer(buffer, SampleBufferType::audioApp);
}
BENCHMARK(BM_GateAudio);

}  // namespace

BENCHMARK_MAIN();
