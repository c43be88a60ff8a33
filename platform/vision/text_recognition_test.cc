/*
 * Checks that ImageRequestHandler hands each request, in order, to the engine installed with
 * setTextRecognitionEngine and stores the engine's answer as that request's results. It also
 * checks that the first failure ends the run. The fixture installs a fresh LanguageEchoEngine
 * before each test and clears it afterwards, so no engine outlives its test.
 */
#include "platform/vision/text_recognition.h"

#include <gtest/gtest.h>

namespace ravo::vision {
namespace {

// Answers each request with its languages, one line each, or fails on "xx".
class LanguageEchoEngine : public TextRecognitionEngine {
 public:
  // Builds one observation per requested language, in request order, each with two candidates: for
  // "ja-JP" on the 7-pixel-wide image, {"ja-JP 7", 0.5} then {"second", 0.1}. An "xx" anywhere
  // fails the whole call and drops the lines already built.
  std::optional<std::vector<RecognizedTextObservation>> recognize(
      const media::BitmapImage& image, const RecognizeTextRequest& request,
      std::string* error) override {
    // Counted before any language is checked, so a failing call counts too.
    ++calls;
    std::vector<RecognizedTextObservation> lines;
    for (const auto& language : request.recognitionLanguages) {
      if (language == "xx") {
        *error = "no model for xx";
        return std::nullopt;
      }
      lines.emplace_back(std::vector<RecognizedText>{
          {language + " " + std::to_string(image.width()), 0.5f}, {"second", 0.1f}});
    }
    return lines;
  }
  int calls = 0;
};

class TextRecognitionTest : public testing::Test {
 protected:
  void SetUp() override { setTextRecognitionEngine(engine); }
  void TearDown() override { setTextRecognitionEngine(nullptr); }
  std::shared_ptr<LanguageEchoEngine> engine = std::make_shared<LanguageEchoEngine>();
  std::shared_ptr<media::BitmapImage> image = media::BitmapImage::make(7, 3);
};

TEST_F(TextRecognitionTest, RunsEveryRequestInOrderThroughTheProcessEngine) {
  RecognizeTextRequest first, second;
  first.recognitionLanguages = {"ja-JP", "en-US"};
  second.recognitionLanguages = {};
  EXPECT_FALSE(first.results().has_value());
  ImageRequestHandler handler(image);
  std::string error;
  ASSERT_TRUE(handler.performRequests({&first, &second}, &error)) << error;
  EXPECT_EQ(engine->calls, 2);
  ASSERT_TRUE(first.results().has_value());
  const auto& lines = *first.results();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].topCandidates(1).size(), 1u);
  EXPECT_EQ(lines[0].topCandidates(1)[0].string, "ja-JP 7");
  EXPECT_EQ(lines[1].topCandidates(1)[0].string, "en-US 7");
  // Asking for more candidates than exist gives the two there are; asking for none gives an empty
  // list.
  EXPECT_EQ(lines[0].topCandidates(5).size(), 2u);
  EXPECT_TRUE(lines[0].topCandidates(0).empty());
  ASSERT_TRUE(second.results().has_value()) << "no lines is a result too";
  EXPECT_TRUE(second.results()->empty());
}

TEST_F(TextRecognitionTest, AFailedRequestStopsTheRunWithItsError) {
  RecognizeTextRequest failing, later;
  failing.recognitionLanguages = {"xx"};
  std::string error;
  // The first request fails, so the second never reaches the engine and neither request gets
  // results.
  EXPECT_FALSE(ImageRequestHandler(image).performRequests({&failing, &later}, &error));
  EXPECT_EQ(error, "no model for xx");
  EXPECT_FALSE(failing.results().has_value());
  EXPECT_FALSE(later.results().has_value());
  EXPECT_EQ(engine->calls, 1);

  EXPECT_FALSE(ImageRequestHandler(nullptr).performRequests({&later}, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(TextRecognitionTest, ReplacingTheEngineAffectsLaterRequests) {
  auto other = std::make_shared<LanguageEchoEngine>();
  setTextRecognitionEngine(other);
  EXPECT_EQ(textRecognitionEngine(), other);
  RecognizeTextRequest request;
  ASSERT_TRUE(ImageRequestHandler(image).performRequests({&request}, nullptr));
  EXPECT_EQ(other->calls, 1);
  // Only the engine installed last is used; the fixture's engine, replaced before the request, is
  // never called.
  EXPECT_EQ(engine->calls, 0);
}

}  // namespace
}  // namespace ravo::vision
