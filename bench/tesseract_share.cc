// Tesseract's own share of a recognition's memory and time, and what changes it: the models
// loaded, the size of the image handed over, and the engine's settings. One configuration a
// run, as peak RSS is a figure of the whole process; bench/tesseract_share.sh runs them all.
//
// usage: tesseract_share [--languages jpn+eng] [--image half|lower|whole] [--dictionaries]
//                        [--psm N] [--set NAME=VALUE]... [--through-vision]
//   --image          what is handed over from the 1170x2532 offer frame: its lower half halved
//                    (as the vision layer hands it over today), the lower half at full size, or
//                    the whole frame at full size
//   --dictionaries   loads the language models' word lists (language correction)
//   --psm            Tesseract's page segmentation mode (default 6, one block)
//   --set            an engine variable given at loading (classify_enable_adaptive_matcher=0...)
//   --through-vision recognises through the vision layer instead (its own settings)
#include <malloc.h>
#include <tesseract/baseapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/offer_frames.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/media/bitmap_image.h"
#include "platform/vision/tesseract_engine.h"
#include "platform/vision/text_recognition.h"

// Tesseract may be built with OpenMP; its threads spin on a busy machine. Recognition runs on
// the calling thread alone, as the vision layer has it.
extern "C" void omp_set_max_active_levels(int levels) __attribute__((weak));

namespace {

// The process's resident set and its peak so far, in MB.
struct Memory {
  double rss = 0;
  double peak = 0;
};

Memory memoryNow() {
  std::ifstream status("/proc/self/status");
  Memory memory;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) memory.rss = std::stod(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) memory.peak = std::stod(line.substr(6)) / 1024;
  }
  return memory;
}

double heapInUseMB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024 * 1024);
}

// BT.601 luma of RGBA rows, halved with a 2x2 box filter when `halve`.
std::vector<std::uint8_t> grey(const std::uint8_t* rgba, int width, int height, bool halve,
                               int* outWidth, int* outHeight) {
  const int step = halve ? 2 : 1;
  *outWidth = width / step;
  *outHeight = height / step;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(*outWidth) * *outHeight);
  auto luma = [&](int x, int y) {
    const std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * width + x) * 4;
    return 77 * p[0] + 150 * p[1] + 29 * p[2];
  };
  for (int y = 0; y < *outHeight; ++y) {
    for (int x = 0; x < *outWidth; ++x) {
      int sum = 0;
      for (int dy = 0; dy < step; ++dy)
        for (int dx = 0; dx < step; ++dx) sum += luma(step * x + dx, step * y + dy);
      out[static_cast<std::size_t>(y) * *outWidth + x] =
          static_cast<std::uint8_t>((sum / (step * step) + 128) >> 8);
    }
  }
  return out;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = '|';
  return text;
}

std::string settings(const std::vector<std::string>& variables) {
  std::string text;
  for (const auto& variable : variables) text += ", " + variable;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string languages = "jpn+eng";
  std::string image = "half";
  bool dictionaries = false;
  bool throughVision = false;
  int psm = tesseract::PSM_SINGLE_BLOCK;
  std::vector<std::string> variables;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--languages" && i + 1 < argc) {
      languages = argv[++i];
    } else if (argument == "--image" && i + 1 < argc) {
      image = argv[++i];
    } else if (argument == "--dictionaries") {
      dictionaries = true;
    } else if (argument == "--psm" && i + 1 < argc) {
      psm = std::atoi(argv[++i]);
    } else if (argument == "--set" && i + 1 < argc) {
      variables.push_back(argv[++i]);
    } else if (argument == "--through-vision") {
      throughVision = true;
    } else {
      std::fprintf(stderr, "tesseract_share: unknown argument %s\n", argument.c_str());
      return 2;
    }
  }

  std::vector<std::uint8_t> frame;
  {
    const ravo::testing::TemporaryDevice device{"ravo-bench"};
    auto drawn = bench::drawnOfferFrame(device.root(), "rgba");
    if (!drawn) {
      std::fprintf(stderr, "tesseract_share: cannot draw the offer frame\n");
      return 1;
    }
    frame = std::move(*drawn);
  }
  const int width = bench::kFrameWidth;
  const int fullHeight = bench::kFrameHeight;
  const int top = image == "whole" ? 0 : fullHeight / 2;
  const int height = fullHeight - top;
  const std::uint8_t* rgba = frame.data() + static_cast<std::size_t>(top) * width * 4;

  if (omp_set_max_active_levels != nullptr) omp_set_max_active_levels(0);
  // What the vision layer is handed: the lower half as a bitmap of its own (not counted).
  std::vector<std::uint8_t> lowerHalf(rgba, rgba + static_cast<std::size_t>(width) * height * 4);
  auto bitmap = ravo::media::BitmapImage::fromRGBA(std::move(lowerHalf), width, height, width * 4);
  const Memory base = memoryNow();
  const double heapBase = heapInUseMB();
  std::string text;
  double loadMs = 0, recogniseMs = 0;
  Memory loaded, recognised;
  double heapLoaded = 0;
  int handedWidth = 0, handedHeight = 0;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

  if (throughVision) {
    handedWidth = width;
    handedHeight = height;
    ravo::vision::RecognizeTextRequest request;
    request.recognitionLevel = ravo::vision::RequestTextRecognitionLevel::accurate;
    request.recognitionLanguages = {"ja-JP", "en-US"};
    request.usesLanguageCorrection = dictionaries;
    ravo::vision::TesseractEngine engine;
    std::string error;
    auto start = Clock::now();
    // The first recognition loads the models; the second is the one measured.
    engine.recognize(*bitmap, request, &error);
    loadMs = ms(Clock::now() - start);
    loaded = memoryNow();
    heapLoaded = heapInUseMB();
    start = Clock::now();
    auto observations = engine.recognize(*bitmap, request, &error);
    recogniseMs = ms(Clock::now() - start);
    recognised = memoryNow();
    if (observations) {
      for (const auto& observation : *observations) {
        auto candidates = observation.topCandidates(1);
        if (!candidates.empty()) text += candidates.front().string + "\n";
      }
    }
  } else {
    const std::vector<std::uint8_t> handed =
        grey(rgba, width, height, image == "half", &handedWidth, &handedHeight);
    tesseract::TessBaseAPI api;
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file",
                                      "preserve_interword_spaces"};
    std::vector<std::string> values = {dictionaries ? "1" : "0", dictionaries ? "1" : "0",
                                       "/dev/null", "1"};
    for (const std::string& variable : variables) {
      const auto equals = variable.find('=');
      names.push_back(variable.substr(0, equals));
      values.push_back(equals == std::string::npos ? "" : variable.substr(equals + 1));
    }
    for (const std::string& variable : variables) {
      const auto equals = variable.find('=');
      api.SetVariable(variable.substr(0, equals).c_str(),
                      equals == std::string::npos ? "" : variable.substr(equals + 1).c_str());
    }
    auto start = Clock::now();
    if (api.Init(ravo::vision::TesseractEngine::defaultDataPath().c_str(), languages.c_str(),
                 tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
      std::fprintf(stderr, "tesseract_share: cannot load %s\n", languages.c_str());
      return 1;
    }
    loadMs = ms(Clock::now() - start);
    loaded = memoryNow();
    heapLoaded = heapInUseMB();
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
    start = Clock::now();
    api.SetImage(handed.data(), handedWidth, handedHeight, 1, handedWidth);
    api.SetSourceResolution(300);
    std::unique_ptr<char[]> utf8(api.GetUTF8Text());
    recogniseMs = ms(Clock::now() - start);
    recognised = memoryNow();
    if (utf8) text = utf8.get();
    api.End();
  }

  std::printf(
      "languages %s, image %s (%dx%d handed over), dictionaries %s, psm %d%s%s\n"
      "  models: %.1f MB resident, %.1f MB heap, loaded in %.0f ms\n"
      "  recognition: peak %.1f MB above the loaded models, %.0f ms\n"
      "  process peak RSS %.1f MB (before loading %.1f MB)\n"
      "  text: %s\n",
      languages.c_str(), image.c_str(), handedWidth, handedHeight, dictionaries ? "on" : "off", psm,
      throughVision ? ", through the vision layer" : "", settings(variables).c_str(),
      loaded.rss - base.rss, heapLoaded - heapBase, loadMs, recognised.peak - loaded.rss,
      recogniseMs, recognised.peak, base.rss, oneLine(text).c_str());
  return 0;
}
