// One recognition of the lower half of a 1170x2532 offer frame with the Tesseract engine (the
// models loaded beforehand, as every frame after a broadcast's first finds them): a drawn frame,
// and a frame of the sample recording with a line read twice.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/media/bitmap_image.h"
#include "platform/vision/tesseract_engine.h"

namespace {

std::shared_ptr<ravo::media::BitmapImage> offerLowerHalf(const std::filesystem::path& dir) {
  const int width = 1170, height = 2532;
  const auto raw = dir / "offer.rgba";
  const std::string command =
      "convert -size 1170x2532 xc:white -font /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf "
      "-fill '#1f2937' -draw 'rectangle 0,0 1170,1265' -fill white -pointsize 84 "
      "-annotate +60+260 'RocketNow' -fill black -pointsize 56 "
      "-annotate +60+1426 'この配達を希望する' -annotate +60+1538 '配達料 ¥1,280' "
      "-annotate +60+1650 '3.2km 約18分' -annotate +60+1762 '〒150-0001 東京都渋谷区神宮前1-2-3' "
      "-depth 8 'rgba:" +
      raw.string() + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto frame = ravo::media::BitmapImage::fromRGBA(std::move(bytes), width, height, 4 * width);
  if (!frame) return nullptr;
  return frame->cropping(ravo::foundation::Rect::make(0, height / 2, width, height - height / 2));
}

// The lower half of the sample recording's last screen, whose postal mark the halved frame
// reads as a "T" standing apart: that line is read a second time.
std::shared_ptr<ravo::media::BitmapImage> recordedLowerHalf(const std::filesystem::path& dir) {
  const int width = 1170, height = 2532;
  const auto raw = dir / "frame.rgba";
  const std::string command = "ffmpeg -loglevel error -y -ss 22.5 -i '" RAVO_SOURCE_DIR
                              "/examples/recordings/offers.mp4' -frames:v 1 -f rawvideo "
                              "-pix_fmt rgba '" +
                              raw.string() + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto frame = ravo::media::BitmapImage::fromRGBA(std::move(bytes), width, height, 4 * width);
  if (!frame) return nullptr;
  return frame->cropping(ravo::foundation::Rect::make(0, height / 2, width, height - height / 2));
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

}  // namespace

BENCHMARK_MAIN();
