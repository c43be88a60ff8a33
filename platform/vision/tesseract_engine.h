// The text-recognition engine backed by Tesseract's LSTM models.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/vision/text_recognition.h"

namespace tesseract {
class TessBaseAPI;
}

namespace ravo::vision {

class TesseractEngine final : public TextRecognitionEngine {
 public:
  // Reads the trained models from `dataPath`; empty means TESSDATA_PREFIX when it is set, else
  // the system's tessdata folder. Nothing is loaded until the first recognition.
  explicit TesseractEngine(std::string dataPath = {});
  ~TesseractEngine() override;

  // The image's text lines in Tesseract's reading order, each observation with one candidate.
  // The image is read as ink on white whatever the polarity and colour of each region (halved
  // when 1000 px wide or more); small lines not read surely, large lines, doubtful lines
  // and bands of ink that the page's layout left out are read again alone at the size the
  // models read best (the least sure first, within a budget of reading per frame), and each
  // word is taken from the reading that is surer of it.
  // Fails, with `error` set, when a language has no model or the models cannot be loaded.
  // Each distinct setting of languages and language correction loads its own Tesseract
  // instance once and keeps it; calls are serialised.
  std::optional<std::vector<RecognizedTextObservation>> recognize(
      const media::BitmapImage& image, const RecognizeTextRequest& request,
      std::string* error) override;

  const std::string& dataPath() const { return dataPath_; }

  // TESSDATA_PREFIX when set and not empty, else the folder of Debian's tesseract-ocr packages.
  static std::string defaultDataPath();

 private:
  // Languages ("jpn+eng") and whether the dictionaries are loaded.
  using Configuration = std::tuple<std::string, bool>;
  struct Instance;

  Instance* instanceFor(const Configuration& configuration, std::string* error);

  std::string dataPath_;
  std::mutex mutex_;
  std::map<Configuration, std::unique_ptr<Instance>> instances_;
};

}  // namespace ravo::vision
