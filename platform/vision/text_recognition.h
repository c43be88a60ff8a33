// Text recognition: a request with its settings, run by an image request handler over a
// bitmap image; its results are text observations, one per recognised line, in reading order.
//
// The engine behind the requests is process-wide: Tesseract (loaded once, reused), or a test
// double installed with setTextRecognitionEngine().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/geometry.h"
#include "platform/media/bitmap_image.h"

namespace ravo::vision {

enum class RequestTextRecognitionLevel { fast, accurate };

struct RecognizedText {
  std::string string;  // valid UTF-8
  float confidence = 0;
};

class RecognizedTextObservation {
 public:
  explicit RecognizedTextObservation(std::vector<RecognizedText> candidates,
                                     foundation::Rect boundingBox = {})
      : candidates_(std::move(candidates)), boundingBox_(boundingBox) {}
  // The best `maxCandidateCount` candidates, best first.
  std::vector<RecognizedText> topCandidates(std::size_t maxCandidateCount) const;
  // Where the text stands in the image, in fractions of its width and height with the origin at
  // the lower left corner.
  const foundation::Rect& boundingBox() const { return boundingBox_; }

 private:
  std::vector<RecognizedText> candidates_;
  foundation::Rect boundingBox_;
};

class RecognizeTextRequest {
 public:
  RequestTextRecognitionLevel recognitionLevel = RequestTextRecognitionLevel::accurate;
  std::vector<std::string> recognitionLanguages = {"en-US"};
  bool usesLanguageCorrection = true;

  // Set by a successful perform; none before.
  const std::optional<std::vector<RecognizedTextObservation>>& results() const { return results_; }

 private:
  friend class ImageRequestHandler;
  std::optional<std::vector<RecognizedTextObservation>> results_;
};

// What does the recognising. Implementations must be safe to call from one thread at a time.
class TextRecognitionEngine {
 public:
  virtual ~TextRecognitionEngine() = default;
  // The image's lines in reading order, or none with `error` set when recognition fails.
  virtual std::optional<std::vector<RecognizedTextObservation>> recognize(
      const media::BitmapImage& image, const RecognizeTextRequest& request, std::string* error) = 0;
};

// The process's engine: Tesseract unless replaced. Replacing it affects later requests.
std::shared_ptr<TextRecognitionEngine> textRecognitionEngine();
void setTextRecognitionEngine(std::shared_ptr<TextRecognitionEngine> engine);

class ImageRequestHandler {
 public:
  explicit ImageRequestHandler(std::shared_ptr<const media::BitmapImage> image);
  // Runs the requests synchronously, in order. False, with `error` set, when one fails.
  bool performRequests(const std::vector<RecognizeTextRequest*>& requests, std::string* error);

 private:
  std::shared_ptr<const media::BitmapImage> image_;
};

}  // namespace ravo::vision
