/*
 * Keeps one engine per process behind a mutex and creates a Tesseract engine on first request.
 * Installing null makes the next request create a fresh one. performRequests takes the engine once
 * and runs each request in order, storing results only on success.
 */
#include "platform/vision/text_recognition.h"

#include <algorithm>
#include <mutex>

#include "platform/vision/tesseract_engine.h"

namespace ravo::vision {
namespace {

std::mutex engineMutex;
std::shared_ptr<TextRecognitionEngine>& processEngine() {
  // Never destroyed: a work queue may still be reading a frame while the process exits.
  static auto* engine = new std::shared_ptr<TextRecognitionEngine>;
  return *engine;
}

}  // namespace

std::vector<RecognizedText> RecognizedTextObservation::topCandidates(
    std::size_t maxCandidateCount) const {
  // Asking for more candidates than are held returns all of them; zero returns none.
  std::size_t count = std::min(maxCandidateCount, candidates_.size());
  return {candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::shared_ptr<TextRecognitionEngine> textRecognitionEngine() {
  std::lock_guard lock(engineMutex);
  auto& engine = processEngine();
  // Made on first use; the models themselves load on the first recognition.
  if (!engine) engine = std::make_shared<TesseractEngine>();
  // The caller gets its own shared_ptr, so an engine replaced meanwhile stays alive until that
  // caller is done.
  return engine;
}

void setTextRecognitionEngine(std::shared_ptr<TextRecognitionEngine> engine) {
  std::lock_guard lock(engineMutex);
  // Installing null makes the next textRecognitionEngine() call create a new Tesseract engine,
  // which reads TESSDATA_PREFIX afresh.
  processEngine() = std::move(engine);
}

ImageRequestHandler::ImageRequestHandler(std::shared_ptr<const media::BitmapImage> image)
    : image_(std::move(image)) {}

bool ImageRequestHandler::performRequests(const std::vector<RecognizeTextRequest*>& requests,
                                          std::string* error) {
  std::string ignored;
  // Lets callers pass null while every error write below still has a target.
  if (error == nullptr) error = &ignored;
  if (!image_) {
    *error = "no image to recognise";
    return false;
  }
  // The engine is fetched once, so replacing it mid-run does not affect the remaining requests.
  auto engine = textRecognitionEngine();
  for (RecognizeTextRequest* request : requests) {
    if (request == nullptr) continue;
    auto results = engine->recognize(*image_, *request, error);
    // Stops at the first failure: earlier requests keep their results, and later ones stay without
    // any.
    if (!results) return false;
    request->results_ = std::move(results);
  }
  return true;
}

}  // namespace ravo::vision
