#include "platform/vision/tesseract_engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ravo::vision {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFont = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/vision-test-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

bool run(const std::vector<std::string>& command) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct Screen {
  const char* name;
  const char* foreground;
  const char* background;
  std::vector<std::string> lines;     // drawn in the lower half, top to bottom
  std::vector<std::string> expected;  // must come back, in this order
};

// A phone frame as an offer screen shows it: a title in a dark upper half and the offer's
// lines in the lower half, drawn with ImageMagick in a Japanese font; then the lower half.
std::shared_ptr<media::BitmapImage> lowerHalfOf(const Screen& screen, const fs::path& dir) {
  const int width = 1170, height = 2532, pointsize = 56;
  std::vector<std::string> command = {"convert",
                                      "-size",
                                      std::to_string(width) + "x" + std::to_string(height),
                                      std::string("xc:") + screen.background,
                                      "-font",
                                      kFont,
                                      "-fill",
                                      "#374151",
                                      "-draw",
                                      "rectangle 0,0 1170,1265",
                                      "-fill",
                                      "white",
                                      "-pointsize",
                                      "84",
                                      "-annotate",
                                      "+60+260",
                                      "配達アプリ",
                                      "-fill",
                                      screen.foreground,
                                      "-pointsize",
                                      std::to_string(pointsize)};
  int y = height / 2 + 160;
  for (const auto& line : screen.lines) {
    command.insert(command.end(), {"-annotate", "+60+" + std::to_string(y), line});
    y += pointsize * 2;
  }
  fs::path raw = dir / (std::string(screen.name) + ".rgba");
  command.insert(command.end(), {"-depth", "8", "rgba:" + raw.string()});
  if (!run(command)) return nullptr;
  std::ifstream file(raw, std::ios::binary);
  std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(file)), {});
  auto frame = media::BitmapImage::fromRGBA(std::move(pixels), width, height, width * 4);
  if (!frame) return nullptr;
  return frame->cropping(foundation::Rect::make(0, height / 2, width, height - height / 2));
}

RecognizeTextRequest offerRequest() {
  RecognizeTextRequest request;
  request.recognitionLevel = RequestTextRecognitionLevel::accurate;
  request.recognitionLanguages = {"ja-JP", "en-US"};
  request.usesLanguageCorrection = false;
  return request;
}

// Each line with one candidate, top to bottom, and its box where the line stands: in fractions
// of the image, the origin at the lower left.
TEST(TesseractEngineTest, ReadsLinesInReadingOrderWithTheirBoxes) {
  if (!fs::exists(kFont)) GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
  const Screen screen = {"lines",
                         "black",
                         "white",
                         {"この配達を希望する", "3.2km 約18分", "受け取り 渋谷店"},
                         {"配達を希望する", "3.2km 約18分", "渋谷店"}};
  TempDir dir;
  auto image = lowerHalfOf(screen, dir.path);
  ASSERT_NE(image, nullptr) << "ImageMagick could not draw the screen";
  std::string error;
  auto lines = TesseractEngine().recognize(*image, offerRequest(), &error);
  ASSERT_TRUE(lines.has_value()) << error;
  ASSERT_EQ(lines->size(), screen.expected.size());
  double above = 1.0;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const auto best = (*lines)[i].topCandidates(1);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_NE(best[0].string.find(screen.expected[i]), std::string::npos) << best[0].string;
    EXPECT_GT(best[0].confidence, 0.0f);
    EXPECT_LE(best[0].confidence, 1.0f);
    const auto& box = (*lines)[i].boundingBox();
    // Drawn from x = 60 of 1170, with baselines 112 px apart from 160 px below the top.
    EXPECT_NEAR(box.origin.x, 60.0 / 1170, 0.01);
    EXPECT_GT(box.size.width, 0.2);
    EXPECT_NEAR(box.size.height, 56.0 / 1266, 0.02);
    EXPECT_LT(box.origin.y + box.size.height, above);
    EXPECT_NEAR(1 - box.origin.y, (160.0 + 112 * i + 12) / 1266, 0.03);
    above = box.origin.y;
  }
}

// A fixture of testdata/screens, as RGBA pixels.
std::shared_ptr<media::BitmapImage> fixture(const std::string& name, const fs::path& dir) {
  const fs::path png =
      fs::path(RAVO_SOURCE_DIR) / "platform/vision/testdata/screens" / (name + ".png");
  const fs::path raw = dir / (name + ".rgba"), size = dir / (name + ".size");
  if (!run({"convert", png.string(), "-depth", "8", "rgba:" + raw.string()}) ||
      !run({"sh", "-c", "identify -format '%w %h' \"$0\" > \"$1\"", png.string(), size.string()})) {
    return nullptr;
  }
  int width = 0, height = 0;
  std::ifstream(size) >> width >> height;
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(in)), {});
  return media::BitmapImage::fromRGBA(std::move(pixels), width, height, width * 4);
}

// Without language correction no word list steers the reading: the amount of a small badge in
// a bold weight, which the models' word lists turned into a word ("vaso"), is read as drawn.
TEST(TesseractEngineTest, WithoutLanguageCorrectionDigitsAreReadAsDrawn) {
  TempDir dir;
  auto image = fixture("badge-3-noto-sans-bold", dir.path);
  ASSERT_NE(image, nullptr) << "ImageMagick could not read the fixture";
  std::string error;
  auto lines = TesseractEngine().recognize(*image, offerRequest(), &error);
  ASSERT_TRUE(lines.has_value()) << error;
  std::string text;
  for (const auto& line : *lines) text += line.topCandidates(1).at(0).string + "\n";
  // Japanese fonts draw the yen sign at the backslash's code point: either is the sign.
  EXPECT_TRUE(text.find("ブースト ¥450\n") != std::string::npos ||
              text.find("ブースト \\450\n") != std::string::npos)
      << text;
}

TEST(TesseractEngineTest, MissingOrBrokenModelsFailWithAClearError) {
  TempDir dir;
  auto image = media::BitmapImage::make(64, 32);
  std::string error;
  TesseractEngine missing((dir.path / "absent").string());
  EXPECT_FALSE(missing.recognize(*image, offerRequest(), &error).has_value());
  EXPECT_NE(error.find("\"jpn\" not found"), std::string::npos) << error;

  for (const char* model : {"jpn.traineddata", "eng.traineddata"}) {
    std::ofstream(dir.path / model) << "not a model";
  }
  TesseractEngine broken(dir.path.string());
  error.clear();
  EXPECT_FALSE(broken.recognize(*image, offerRequest(), &error).has_value());
  EXPECT_NE(error.find("could not be loaded"), std::string::npos) << error;

  RecognizeTextRequest klingon;
  klingon.recognitionLanguages = {"tlh"};
  EXPECT_FALSE(TesseractEngine().recognize(*image, klingon, &error).has_value());
  EXPECT_EQ(error, "unsupported recognition language \"tlh\"");
}

TEST(TesseractEngineTest, TheProcessEngineReadsTheModelsFromTessdataPrefix) {
  TempDir empty;
  ASSERT_EQ(setenv("TESSDATA_PREFIX", empty.path.c_str(), 1), 0);
  setTextRecognitionEngine(nullptr);  // the next request makes the engine anew
  RecognizeTextRequest request = offerRequest();
  std::string error;
  EXPECT_FALSE(
      ImageRequestHandler(media::BitmapImage::make(64, 32)).performRequests({&request}, &error));
  EXPECT_NE(error.find(empty.path.string()), std::string::npos) << error;
  EXPECT_FALSE(request.results().has_value());
  unsetenv("TESSDATA_PREFIX");
  setTextRecognitionEngine(nullptr);
}

}  // namespace
}  // namespace ravo::vision
