// One recognition of the lower half of a 1170x2532 offer frame with the Tesseract engine (the
// models loaded beforehand, as every frame after a broadcast's first finds them): a drawn frame,
// a frame of the sample recording with a line read twice, and the slowest fixture, whose small
// lines are read twice.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/offer_frames.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/media/bitmap_image.h"
#include "platform/vision/tesseract_engine.h"

namespace {

// The lower half of a frame, as the extension cuts it.
std::shared_ptr<ravo::media::BitmapImage> lowerHalf(std::optional<std::vector<std::uint8_t>> rgba) {
  if (!rgba) return nullptr;
  const int width = bench::kFrameWidth, height = bench::kFrameHeight;
  auto frame = ravo::media::BitmapImage::fromRGBA(std::move(*rgba), width, height, 4 * width);
  if (!frame) return nullptr;
  return frame->cropping(ravo::foundation::Rect::make(0, height / 2, width, height - height / 2));
}

std::shared_ptr<ravo::media::BitmapImage> offerLowerHalf(const std::filesystem::path& dir) {
  return lowerHalf(bench::drawnOfferFrame(dir, "rgba"));
}

// The lower half of the sample recording's last screen, whose postal mark the halved frame
// reads as a "T" standing apart: that line is read a second time.
std::shared_ptr<ravo::media::BitmapImage> recordedLowerHalf(const std::filesystem::path& dir) {
  return lowerHalf(bench::recordedFrame(dir, 22.5));
}

// The slowest lower half of the recognition layer's fixtures: small grey addresses on an
// 828 px screen, whose small lines are read a second time.
std::shared_ptr<ravo::media::BitmapImage> fixtureLowerHalf(const std::filesystem::path& dir) {
  const auto raw = dir / "fixture.rgba";
  const std::string png =
      RAVO_SOURCE_DIR "/platform/vision/testdata/screens/address-2-vl-gothic.png";
  if (std::system(("convert '" + png + "' -depth 8 'rgba:" + raw.string() + "'").c_str()) != 0) {
    return nullptr;
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(in)), {});
  const int width = 828, height = static_cast<int>(pixels.size() / (4 * width));
  return ravo::media::BitmapImage::fromRGBA(std::move(pixels), width, height, 4 * width);
}

void recognizeLowerHalf(benchmark::State& state, std::shared_ptr<ravo::media::BitmapImage> (
                                                     *lowerHalf)(const std::filesystem::path&)) {
  const auto image = [lowerHalf] {
    const ravo::testing::TemporaryDirectory dir{"ravo-bench"};
    return lowerHalf(dir.path());
  }();
  if (!image) {
    state.SkipWithError("cannot make the offer frame (ImageMagick, fonts-ipafont-gothic, ffmpeg)");
    return;
  }
  ravo::vision::TesseractEngine engine;
  ravo::vision::RecognizeTextRequest request;
  request.recognitionLanguages = {"ja-JP", "en-US"};
  request.usesLanguageCorrection = false;
  std::string error;
  if (!engine.recognize(*image, request, &error)) {  // loads the models
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    auto observations = engine.recognize(*image, request, &error);
    lines = observations ? observations->size() : 0;
  }
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_RecognizeLowerHalf(benchmark::State& state) { recognizeLowerHalf(state, offerLowerHalf); }
BENCHMARK(BM_RecognizeLowerHalf)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RecognizeLowerHalfReadingThePostalMarkAgain(benchmark::State& state) {
  recognizeLowerHalf(state, recordedLowerHalf);
}
BENCHMARK(BM_RecognizeLowerHalfReadingThePostalMarkAgain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_RecognizeSmallGreyAddresses(benchmark::State& state) {
  recognizeLowerHalf(state, fixtureLowerHalf);
}
BENCHMARK(BM_RecognizeSmallGreyAddresses)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
