// One chosen 1170x2532 offer frame from rendering to decision, with the real recogniser.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/offer_frames.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"

namespace {

namespace keys = scanvex::BroadcastConstants;

// Exposes handleVideo so the benchmark can call the video path directly, bypassing
// processSampleBuffer's gate.
class Handler : public scanvex::SampleHandler {
 public:
  using SampleHandler::handleVideo;

 protected:
  // Empty, so any upload the handler makes sends nothing and the timing stays local.
  void upload(const std::string&) override {}
};

// An offer screen drawn by ImageMagick, as a BGRA pixel buffer; none when it cannot be drawn.
std::shared_ptr<ravo::media::PixelBuffer> offerFrame(const std::filesystem::path& dir) {
  // Empty when the convert command fails or writes anything but exactly 4 × 1170 × 2532 bytes.
  const auto bytes = bench::drawnOfferFrame(dir, "bgra");
  if (!bytes) return nullptr;
  const int width = bench::kFrameWidth, height = bench::kFrameHeight;
  auto pixels = ravo::media::makePixelBuffer(width, height, ravo::media::PixelFormat::bgra32);
  for (int y = 0; y < height; ++y) {
    // The drawn bytes are packed at 4 × 1170 = 4680 bytes a row, but the pixel buffer's row stride
    // may be wider, so rows are copied one at a time.
    std::copy_n(bytes->data() + std::size_t{4} * width * y, 4 * width,
                pixels->baseAddressOfPlane(0) + y * pixels->bytesPerRowOfPlane(0));
  }
  return pixels;
}

// The same screen as a screen source hands it over: video-range NV12, as an H.264 recording's
// frames are.
std::shared_ptr<ravo::media::PixelBuffer> nv12OfferFrame(const std::filesystem::path& dir) {
  const auto bytes = bench::drawnOfferFrame(dir, "rgba");
  if (!bytes) return nullptr;
  const int width = bench::kFrameWidth, height = bench::kFrameHeight;
  auto pixels =
      ravo::media::makePixelBuffer(width, height, ravo::media::PixelFormat::nv12VideoRange);
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height,
                                      AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler == nullptr) return nullptr;
  const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
  // A destination range of 0 selects limited (video) range, matching nv12VideoRange. Brightness 0
  // and contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave the colours
  // unchanged.
  sws_setColorspaceDetails(scaler, bt601, 0, bt601, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* source[4] = {bytes->data(), nullptr, nullptr, nullptr};
  int sourceStrides[4] = {4 * width, 0, 0, 0};
  // NV12 has two planes, luma and then interleaved chroma, each written at its own row stride.
  std::uint8_t* planes[4] = {pixels->baseAddressOfPlane(0), pixels->baseAddressOfPlane(1), nullptr,
                             nullptr};
  int strides[4] = {static_cast<int>(pixels->bytesPerRowOfPlane(0)),
                    static_cast<int>(pixels->bytesPerRowOfPlane(1)), 0, 0};
  sws_scale(scaler, source, sourceStrides, 0, height, planes, strides);
  sws_freeContext(scaler);
  return pixels;
}

void chosenFrameToDecision(benchmark::State& state, std::shared_ptr<ravo::media::PixelBuffer> (
                                                        *draw)(const std::filesystem::path&)) {
  // Gives each run a store of its own, removed when the function returns.
  const ravo::testing::TemporaryDevice device{"ravo-bench"};
  const auto pixels = draw(device.root());
  if (!pixels) {
    state.SkipWithError("cannot draw the offer frame (ImageMagick, fonts-ipafont-gothic)");
    return;
  }
  const auto frame =
      std::make_shared<ravo::media::SampleBuffer>(ravo::media::MediaTime::make(1, 1), pixels);
  auto handler = std::make_shared<Handler>();
  // Runs once outside the timed loop, so the model loading is not measured.
  handler->handleVideo(frame);  // loads the recogniser's models once, as the first frame does

  for (auto _ : state) {
    state.PauseTiming();
    // Removed with timing paused, so each timed call starts without the signature the previous
    // call stored.
    ravo::foundation::UserDefaults::suite(keys::appGroup)->removeObject(keys::lastSignatureKey);
    state.ResumeTiming();
    handler->handleVideo(frame);
  }
  // Labels the result with the last decision stored, or "none" if no decision was stored.
  state.SetLabel(ravo::foundation::UserDefaults::suite(keys::appGroup)
                     ->stringForKey(keys::lastDecisionKey)
                     .value_or("none"));
}
void BM_ChosenFrameToDecision(benchmark::State& state) { chosenFrameToDecision(state, offerFrame); }
// Five iterations, reported in milliseconds, because each one runs a full recognition.
BENCHMARK(BM_ChosenFrameToDecision)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChosenNV12FrameToDecision(benchmark::State& state) {
  chosenFrameToDecision(state, nv12OfferFrame);
}
BENCHMARK(BM_ChosenNV12FrameToDecision)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
