// Reading a chosen frame and deciding what to do with its text.
#include "targets/scanvex/frame_recognition.h"

#include <string>
#include <vector>

#include "platform/foundation/text.h"
#include "platform/media/image.h"
#include "platform/vision/text_recognition.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {

std::optional<std::string> recognizeText(std::shared_ptr<const ravo::media::BitmapImage> image) {
  ravo::vision::RecognizeTextRequest request;
  request.recognitionLevel = ravo::vision::RequestTextRecognitionLevel::accurate;
  request.recognitionLanguages = {"ja-JP", "en-US"};
  request.usesLanguageCorrection = false;

  ravo::vision::ImageRequestHandler handler(std::move(image));
  std::string error;
  if (!handler.performRequests({&request}, &error)) return std::nullopt;

  std::string joined;
  bool first = true;
  if (const auto& observations = request.results()) {
    for (const auto& observation : *observations) {
      const auto candidates = observation.topCandidates(1);
      if (candidates.empty()) continue;
      if (!first) joined += '\n';
      joined += candidates.front().string;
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
