#include "platform/vision/tesseract_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

// Tesseract may be built with OpenMP; its runtime is then loaded with it. Declared weak so that
// a Tesseract without OpenMP needs nothing.
extern "C" void omp_set_max_active_levels(int levels) __attribute__((weak));

#include "platform/vision/recognized_line.h"
#include "platform/vision/tesseract_languages.h"

namespace ravo::vision {
namespace {

constexpr const char* kSystemDataPath = "/usr/share/tesseract-ocr/5/tessdata";

// Screens of 3x phones (1170 px and wider) carry text two to three times taller than the
// models read best; halving them reads yen amounts and digits more reliably and is faster.
constexpr int kHalvingWidth = 1000;

// One block of lines reads offer cards (labels beside their values) best.
constexpr tesseract::PageSegMode kPageSegMode = tesseract::PSM_SINGLE_BLOCK;

// A grey image for Tesseract: BT.601 luma of the RGBA pixels, halved with a 2x2 box filter
// for wide screens.
struct GreyImage {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

GreyImage greyForRecognition(const media::BitmapImage& image) {
  GreyImage grey;
  const bool halve = image.width() >= kHalvingWidth && image.height() >= 2;
  const int step = halve ? 2 : 1;
  grey.width = image.width() / step;
  grey.height = image.height() / step;
  grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
  auto luma = [](const std::uint8_t* p) { return 77 * p[0] + 150 * p[1] + 29 * p[2]; };
  for (int y = 0; y < grey.height; ++y) {
    std::uint8_t* out = grey.pixels.data() + static_cast<std::size_t>(y) * grey.width;
    if (!halve) {
      const std::uint8_t* in = image.row(y);
      for (int x = 0; x < grey.width; ++x)
        out[x] = static_cast<std::uint8_t>(luma(in + 4 * x) >> 8);
      continue;
    }
    const std::uint8_t* top = image.row(2 * y);
    const std::uint8_t* bottom = image.row(2 * y + 1);
    for (int x = 0; x < grey.width; ++x) {
      int sum = luma(top + 8 * x) + luma(top + 8 * x + 4) + luma(bottom + 8 * x) +
                luma(bottom + 8 * x + 4);
      out[x] = static_cast<std::uint8_t>((sum + 512) >> 10);
    }
  }
  return grey;
}

// The grey of `image`'s region (left, top, width, height), scaled by `scale` (at most 1) with
// an area filter: each output pixel the mean of the input it covers.
GreyImage greyOfRegion(const media::BitmapImage& image, int left, int top, int width, int height,
                       double scale) {
  GreyImage grey;
  grey.width = static_cast<int>(width * scale);
  grey.height = static_cast<int>(height * scale);
  grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
  std::vector<float> luma(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = image.row(top + y) + 4 * left;
    for (int x = 0; x < width; ++x) {
      luma[static_cast<std::size_t>(y) * width + x] =
          (77 * in[4 * x] + 150 * in[4 * x + 1] + 29 * in[4 * x + 2]) / 256.0f;
    }
  }
  const double span = 1.0 / scale;
  for (int y = 0; y < grey.height; ++y) {
    const double y0 = y * span, y1 = std::min<double>(height, (y + 1) * span);
    for (int x = 0; x < grey.width; ++x) {
      const double x0 = x * span, x1 = std::min<double>(width, (x + 1) * span);
      double sum = 0, area = 0;
      for (int yy = static_cast<int>(y0); yy < y1; ++yy) {
        const double wy = std::min(y1, yy + 1.0) - std::max(y0, static_cast<double>(yy));
        for (int xx = static_cast<int>(x0); xx < x1; ++xx) {
          const double w = wy * (std::min(x1, xx + 1.0) - std::max(x0, static_cast<double>(xx)));
          sum += w * luma[static_cast<std::size_t>(yy) * width + xx];
          area += w;
        }
      }
      grey.pixels[static_cast<std::size_t>(y) * grey.width + x] =
          static_cast<std::uint8_t>(std::lround(area > 0 ? sum / area : 255));
    }
  }
  return grey;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where a cleaned line has a "7" or "T" standing apart before a postal code ("T 150-0002", at
// the start of the line or after a space): the postal mark as the halved frame often reads it.
// std::string::npos when there is none.
std::size_t spacedPostalMarkAt(const std::string& line) {
  for (std::size_t at = line.find_first_of("7T"); at != std::string::npos;
       at = line.find_first_of("7T", at + 1)) {
    if (at > 0 && line[at - 1] != ' ') continue;
    if (at + 10 > line.size() || line[at + 1] != ' ') continue;
    const char* code = line.data() + at + 2;
    bool postal = true;
    for (int k = 0; k < 8; ++k) postal = postal && (k == 3 ? code[k] == '-' : isDigit(code[k]));
    if (postal && (at + 10 == line.size() || !isDigit(line[at + 10]))) return at;
  }
  return std::string::npos;
}

// Tesseract's OpenMP threads spin while they wait for work; on a busy machine one recognition
// then takes many times longer than on one thread. Recognition runs one frame at a time, so
// its parallel regions run on the calling thread alone. Set before every recognition, as the
// setting may belong to the calling thread.
void recogniseOnOneThread() {
  if (omp_set_max_active_levels != nullptr) omp_set_max_active_levels(0);
}

}  // namespace

struct TesseractEngine::Instance {
  tesseract::TessBaseAPI api;
  bool japanese = false;
};

// Reads once more, smaller, a line of `image` in which the postal mark seems read as a "7" or
// "T" standing apart before a postal code; when that reading has the mark before the same code,
// the line takes it. The halved frame reads yen amounts best and the mark worst; at 0.4 of the
// frame's size the mark reads right.
void TesseractEngine::readPostalMarkAgain(Instance& instance, const media::BitmapImage& image,
                                          std::string& line, int left, int top, int right,
                                          int bottom) {
  const std::size_t at = spacedPostalMarkAt(line);
  if (at == std::string::npos) return;
  constexpr double kMarkScale = 0.4;
  const int margin = std::max(8, (bottom - top) / 2);  // white round the glyphs
  left = std::max(0, left - margin);
  top = std::max(0, top - margin);
  right = std::min(image.width(), right + margin);
  bottom = std::min(image.height(), bottom + margin);
  GreyImage grey = greyOfRegion(image, left, top, right - left, bottom - top, kMarkScale);
  if (grey.width == 0 || grey.height == 0) return;
  tesseract::TessBaseAPI& api = instance.api;
  api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api.SetImage(grey.pixels.data(), grey.width, grey.height, 1, grey.width);
  api.SetSourceResolution(300);
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  api.Clear();
  api.SetPageSegMode(kPageSegMode);
  if (!text) return;
  const std::string again = cleanRecognizedLine(text.get(), true);
  const std::string code = line.substr(at + 2, 8);
  if (again.find("\u3012" + code) != std::string::npos ||
      again.find("\u3012 " + code) != std::string::npos) {
    line.replace(at, 2, "\u3012");
  }
}

TesseractEngine::TesseractEngine(std::string dataPath)
    : dataPath_(dataPath.empty() ? defaultDataPath() : std::move(dataPath)) {}

TesseractEngine::~TesseractEngine() {
  for (auto& [configuration, instance] : instances_) instance->api.End();
}

std::string TesseractEngine::defaultDataPath() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return kSystemDataPath;
}

TesseractEngine::Instance* TesseractEngine::instanceFor(const Configuration& configuration,
                                                        std::string* error) {
  auto found = instances_.find(configuration);
  if (found != instances_.end()) return found->second.get();

  const auto& [languages, languageCorrection] = configuration;
  std::stringstream models(languages);
  for (std::string model; std::getline(models, model, '+');) {
    std::error_code ignored;
    auto file = std::filesystem::path(dataPath_) / (model + ".traineddata");
    if (!std::filesystem::is_regular_file(file, ignored)) {
      *error = "text recognition model \"" + model + "\" not found in " + dataPath_;
      return nullptr;
    }
  }

  auto instance = std::make_unique<Instance>();
  // Tesseract's messages (also those of a failed load) go nowhere: the system logs nothing.
  instance->api.SetVariable("debug_file", "/dev/null");
  // Init-only settings: the dictionaries are loaded only with language correction.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file",
                                    "preserve_interword_spaces"};
  std::vector<std::string> values = {languageCorrection ? "1" : "0", languageCorrection ? "1" : "0",
                                     "/dev/null", "1"};
  if (instance->api.Init(dataPath_.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0,
                         &names, &values, false) != 0) {
    *error = "text recognition models \"" + languages + "\" could not be loaded from " + dataPath_;
    return nullptr;
  }
  instance->api.SetPageSegMode(kPageSegMode);
  instance->japanese = ("+" + languages + "+").find("+jpn+") != std::string::npos;
  return instances_.emplace(configuration, std::move(instance)).first->second.get();
}

std::optional<std::vector<RecognizedTextObservation>> TesseractEngine::recognize(
    const media::BitmapImage& image, const RecognizeTextRequest& request, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::string unsupported;
  auto languages = tesseractLanguages(request.recognitionLanguages, &unsupported);
  if (!languages) {
    *error = "unsupported recognition language \"" + unsupported + "\"";
    return std::nullopt;
  }
  // Both levels use the LSTM models; there is no lighter model to trade accuracy for speed.
  std::lock_guard lock(mutex_);
  Instance* instance = instanceFor({*languages, request.usesLanguageCorrection}, error);
  if (instance == nullptr) return std::nullopt;

  GreyImage grey = greyForRecognition(image);
  std::vector<RecognizedTextObservation> observations;
  if (grey.width == 0 || grey.height == 0) return observations;
  tesseract::TessBaseAPI& api = instance->api;
  recogniseOnOneThread();
  api.SetImage(grey.pixels.data(), grey.width, grey.height, 1, grey.width);
  api.SetSourceResolution(300);
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    *error = "text recognition failed";
    return std::nullopt;
  }
  const int step = grey.width == image.width() ? 1 : 2;
  struct Line {
    std::string text;
    float confidence;
    int left, top, right, bottom;  // in `image`
  };
  std::vector<Line> lines;
  std::unique_ptr<tesseract::ResultIterator> line(api.GetIterator());
  if (line) {
    do {
      std::unique_ptr<char[]> text(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      std::string string = cleanRecognizedLine(text.get(), instance->japanese);
      if (string.empty()) continue;
      float confidence = std::clamp(line->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
      int left = 0, top = 0, right = 0, bottom = 0;
      line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
      lines.push_back(
          {std::move(string), confidence, left * step, top * step, right * step, bottom * step});
    } while (line->Next(tesseract::RIL_TEXTLINE));
  }
  if (instance->japanese) {
    for (Line& each : lines)
      readPostalMarkAgain(*instance, image, each.text, each.left, each.top, each.right,
                          each.bottom);
  }
  for (Line& each : lines) {
    observations.emplace_back(std::vector<RecognizedText>{{std::move(each.text), each.confidence}});
  }
  api.Clear();
  return observations;
}

}  // namespace ravo::vision
