// Reads images as a chosen frame's lower half is read, and prints for each what the extension
// makes of it: the recognised text, the blanked text, the decision and the recognition's time.
// The scoring script bench/score_recognition.py drives it.
//
// usage: recognition_probe < LIST
//   LIST: one image a line, "RAW WIDTH HEIGHT", RAW being 8-bit RGBA pixels without padding;
//   or "text FILE": FILE holds a text read by another recogniser, to be blanked and decided.
// Output: one JSON object a line, {"image", "text", "blanked", "decision", "seconds"}; the
// seconds of recognition exclude the loading of the models.
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/json_serialization.h"
#include "platform/foundation/text.h"
#include "platform/media/bitmap_image.h"
#include "targets/scanvex/frame_recognition.h"
#include "targets/scanvex/sample_handler.h"

namespace {

class Screening : public scanvex::SampleHandler {
 public:
  using SampleHandler::containsPrice;
  using SampleHandler::sanitizeOcrText;
};

// The recognised text as the frame road reads it, or none (with a message) when it cannot.
std::optional<std::string> recognize(std::shared_ptr<const ravo::media::BitmapImage> image) {
  auto text = scanvex::recognizeText(std::move(image));
  if (!text) std::cerr << "recognition_probe: text recognition failed\n";
  return text;
}

void print(const Screening& screening, const std::string& image, const std::string& text,
           double seconds) {
  const std::string blanked = screening.sanitizeOcrText(text);
  const ravo::foundation::JSON line = {
      {"image", image},
      {"text", text},
      {"blanked", blanked},
      {"decision", screening.containsPrice(blanked) ? "notify" : "no_match"},
      {"seconds", seconds}};
  // Texts are valid UTF-8 (as the frame road makes them); the image path is replaced where not.
  std::cout << line.dump(-1, ' ', false, ravo::foundation::JSON::error_handler_t::replace)
            << std::endl;
}

}  // namespace

int main() {
  Screening screening;
  // The models are loaded by the first recognition, as by a broadcast's first frame: not timed.
  if (!recognize(ravo::media::BitmapImage::make(64, 32))) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string path;
    int width = 0, height = 0;
    if (!(fields >> path)) continue;
    if (path == "text" && fields >> path) {
      std::ifstream in(path, std::ios::binary);
      const std::string text = ravo::foundation::trimmingWhitespaceAndNewlines(
          ravo::foundation::validUtf8(std::string((std::istreambuf_iterator<char>(in)), {})));
      print(screening, path, text, 0);
      continue;
    }
    if (!(fields >> width >> height)) continue;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(in)), {});
    auto image = ravo::media::BitmapImage::fromRGBA(std::move(pixels), width, height, 4 * width);
    if (!image) {
      std::cerr << "recognition_probe: cannot read " << path << "\n";
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    auto text = recognize(std::move(image));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!text) return 1;
    print(screening, path, *text, seconds);
  }
  return 0;
}
