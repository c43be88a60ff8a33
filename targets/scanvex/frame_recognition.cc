// Reading a chosen frame and deciding what to do with its text.
#include "targets/scanvex/frame_recognition.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/text.h"
#include "platform/media/image.h"
#include "platform/vision/text_recognition.h"
#include "targets/scanvex/offer_text_reading.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {
namespace {

using ravo::media::BitmapImage;

// Read at the size that reads yen amounts best, the postal mark often comes out as "7" or "T";
// at 0.3 to 0.7 of the frame's size it reads right, at which size depends on the line and the
// font (on the fixtures and the sample recording, each mark read right at one of these, and no
// "7" or "T" read as the mark at any). Tried in this order until one shows the mark.
constexpr double kPostalMarkScales[] = {0.4, 0.3, 0.5, 0.7};

ravo::vision::RecognizeTextRequest offerTextRequest() {
  ravo::vision::RecognizeTextRequest request;
  request.recognitionLevel = ravo::vision::RequestTextRecognitionLevel::accurate;
  request.recognitionLanguages = {"ja-JP", "en-US"};
  request.usesLanguageCorrection = false;
  return request;
}

// The region (left, top, width, height; in pixels) of `image` shrunk by `scale`, each pixel the
// mean of those it covers.
std::shared_ptr<BitmapImage> shrunkRegion(const BitmapImage& image, int left, int top, int width,
                                          int height, double scale) {
  const int outWidth = static_cast<int>(width * scale),
            outHeight = static_cast<int>(height * scale);
  if (outWidth <= 0 || outHeight <= 0) return nullptr;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(outWidth) * outHeight * 4);
  for (int y = 0; y < outHeight; ++y) {
    const int y0 = top + static_cast<int>(y / scale);
    const int y1 =
        std::max(y0 + 1, std::min(top + height, top + static_cast<int>((y + 1) / scale)));
    for (int x = 0; x < outWidth; ++x) {
      const int x0 = left + static_cast<int>(x / scale);
      const int x1 =
          std::max(x0 + 1, std::min(left + width, left + static_cast<int>((x + 1) / scale)));
      unsigned sum[4] = {0, 0, 0, 0};
      for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* in = image.row(yy) + 4 * x0;
        for (int xx = x0; xx < x1; ++xx, in += 4)
          for (int k = 0; k < 4; ++k) sum[k] += in[k];
      }
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* out = pixels.data() + (static_cast<std::size_t>(y) * outWidth + x) * 4;
      for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>((sum[k] + count / 2) / count);
    }
  }
  return BitmapImage::fromRGBA(std::move(pixels), outWidth, outHeight, outWidth * 4);
}

// The text of the line at `box` (as the recogniser gives it) read once more, shrunk by `scale`.
// Empty when it cannot be read.
std::string readLineSmaller(const BitmapImage& image, const ravo::foundation::Rect& box,
                            double scale) {
  const double width = image.width(), height = image.height();
  const int left = static_cast<int>(box.origin.x * width);
  const int bottom = static_cast<int>(std::ceil((1 - box.origin.y) * height));
  const int right = static_cast<int>(std::ceil((box.origin.x + box.size.width) * width));
  const int top = static_cast<int>((1 - box.origin.y - box.size.height) * height);
  const int margin = std::max(8, (bottom - top) / 2);  // white round the glyphs
  const int x0 = std::max(0, left - margin), y0 = std::max(0, top - margin);
  const int x1 = std::min(image.width(), right + margin);
  const int y1 = std::min(image.height(), bottom + margin);
  if (x1 <= x0 || y1 <= y0) return {};
  auto region = shrunkRegion(image, x0, y0, x1 - x0, y1 - y0, scale);
  if (!region) return {};
  auto request = offerTextRequest();
  ravo::vision::ImageRequestHandler handler(std::move(region));
  if (!handler.performRequests({&request}, nullptr) || !request.results()) return {};
  std::string text;
  for (const auto& observation : *request.results()) {
    for (const auto& candidate : observation.topCandidates(1)) text += candidate.string + "\n";
  }
  return text;
}

// A recognised line as the offer screen shows it: yen amounts put right, and a postal mark read
// as "7" or "T" taken as the mark when the line read smaller shows it.
std::string offerLine(const BitmapImage& image,
                      const ravo::vision::RecognizedTextObservation& observation,
                      std::string line) {
  line = correctYenAmounts(line);
  if (const auto mark = possiblePostalMark(line)) {
    for (double scale : kPostalMarkScales) {
      if (readsPostalMark(readLineSmaller(image, observation.boundingBox(), scale), *mark)) {
        line.replace(mark->at, mark->length, "\u3012");
        break;
      }
    }
  }
  return line;
}

}  // namespace

std::optional<std::string> recognizeText(std::shared_ptr<const ravo::media::BitmapImage> image) {
  if (!image) return std::nullopt;
  auto request = offerTextRequest();
  ravo::vision::ImageRequestHandler handler(image);
  std::string error;
  if (!handler.performRequests({&request}, &error)) return std::nullopt;

  std::string joined;
  bool first = true;
  if (const auto& observations = request.results()) {
    for (const auto& observation : *observations) {
      const auto candidates = observation.topCandidates(1);
      if (candidates.empty()) continue;
      if (!first) joined += '\n';
      joined += offerLine(*image, observation, candidates.front().string);
      first = false;
    }
  }
  // The store and the regular expressions take well-formed UTF-8 only.
  return ravo::foundation::trimmingWhitespaceAndNewlines(ravo::foundation::validUtf8(joined));
}

void SampleHandler::handleVideo(const std::shared_ptr<ravo::media::SampleBuffer>& sampleBuffer) {
  if (!sampleBuffer || !sampleBuffer->imageBuffer()) return;
  const ravo::media::Image image(sampleBuffer->imageBuffer());
  const auto bitmap = ciContext_.createBitmapImage(image, image.extent());
  if (!bitmap) return;
  auto lowerHalf = cropBottomHalf(*bitmap);
  if (!lowerHalf) return;
  const auto recognizedText = recognizeText(std::move(lowerHalf));
  if (!recognizedText) return;

  const std::string blankedText = sanitizeOcrText(*recognizedText);
  if (!containsPrice(blankedText)) {
    clearRecognitionState();
    recordOcrSnapshot(*recognizedText, std::nullopt, "no_match");
    return;
  }
  if (!shouldNotify(blankedText)) {
    recordOcrSnapshot(*recognizedText, blankedText, "deduped");
    return;
  }
  recordOcrSnapshot(*recognizedText, blankedText, "notify");
  upload(blankedText);
}

std::shared_ptr<ravo::media::BitmapImage> SampleHandler::cropBottomHalf(
    const ravo::media::BitmapImage& image) {
  const int height = image.height();
  const int width = image.width();
  const int top = height / 2;
  return image.cropping(ravo::foundation::Rect::make(0, top, width, height - top));
}

}  // namespace scanvex
