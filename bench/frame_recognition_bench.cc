// One chosen 1170x2532 offer frame from rendering to decision, with the real recogniser.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"

namespace {

namespace keys = scanvex::BroadcastConstants;

class Handler : public scanvex::SampleHandler {
 public:
  using SampleHandler::handleVideo;

 protected:
  void upload(const std::string&) override {}
};

// An offer screen drawn by ImageMagick, as BGRA pixels; none when it cannot be drawn.
std::shared_ptr<ravo::media::PixelBuffer> offerFrame(const std::filesystem::path& dir) {
  const int width = 1170, height = 2532;
  const auto raw = dir / "offer.bgra";
  const std::string command =
      "convert -size 1170x2532 xc:white -font /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf "
      "-fill '#1f2937' -draw 'rectangle 0,0 1170,1265' -fill white -pointsize 84 "
      "-annotate +60+260 'RocketNow' -fill black -pointsize 56 "
      "-annotate +60+1426 'この配達を希望する' -annotate +60+1538 '配達料 ¥1,280' "
      "-annotate +60+1650 '3.2km 約18分' -annotate +60+1762 '〒150-0001 東京都渋谷区神宮前1-2-3' "
      "-depth 8 'bgra:" +
      raw.string() + "'";
  if (std::system(command.c_str()) != 0) return nullptr;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() != std::size_t{4} * width * height) return nullptr;
  auto pixels = ravo::media::makePixelBuffer(width, height, ravo::media::PixelFormat::bgra32);
  for (int y = 0; y < height; ++y) {
    std::copy_n(bytes.data() + std::size_t{4} * width * y, 4 * width,
                pixels->baseAddressOfPlane(0) + y * pixels->bytesPerRowOfPlane(0));
  }
  return pixels;
}

void BM_ChosenFrameToDecision(benchmark::State& state) {
  const ravo::testing::TemporaryDevice device{"ravo-bench"};
  const auto pixels = offerFrame(device.root());
  if (!pixels) {
    state.SkipWithError("cannot draw the offer frame (ImageMagick, fonts-ipafont-gothic)");
    return;
  }
  const auto frame =
      std::make_shared<ravo::media::SampleBuffer>(ravo::media::MediaTime::make(1, 1), pixels);
  auto handler = std::make_shared<Handler>();
  handler->handleVideo(frame);  // loads the recogniser's models once, as the first frame does

  for (auto _ : state) {
    state.PauseTiming();
    ravo::foundation::UserDefaults::suite(keys::appGroup)->removeObject(keys::lastSignatureKey);
    state.ResumeTiming();
    handler->handleVideo(frame);
  }
  state.SetLabel(ravo::foundation::UserDefaults::suite(keys::appGroup)
                     ->stringForKey(keys::lastDecisionKey)
                     .value_or("none"));
}
BENCHMARK(BM_ChosenFrameToDecision)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
