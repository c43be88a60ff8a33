/*
 * Tests that take one frame through recognition, screening, dedup and the store writes. Testable
 * opens up the protected members and records uploads in place of sending them. Each fixture test
 * runs on a temporary device with a scripted recogniser, and readFrame scripts the recogniser's
 * lines, reads one frame and returns the decision key from the app group's suite. The last tests
 * drive outside tools: sqlite3 holds the store's lock from another process, and convert renders an
 * offer screen for the real recogniser.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/media/bitmap_image.h"
#include "platform/vision/text_recognition.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"
#include "targets/scanvex/scanvex_testing.h"

namespace scanvex {
namespace {

namespace keys = BroadcastConstants;
using ravo::foundation::DefaultsValue;
using ravo::foundation::UserDefaults;
using ravo::media::BitmapImage;
using Lines = testing::ScriptedRecognizer::Lines;

// Widens access to cropBottomHalf and handleVideo, and replaces upload so nothing leaves the
// process.
class Testable : public SampleHandler {
 public:
  using SampleHandler::cropBottomHalf;
  using SampleHandler::handleVideo;

  // Each text handed to upload, in order; tests compare it with the summary key to see what would
  // have been sent.
  std::vector<std::string> uploads;

 protected:
  void upload(const std::string& ocrText) override { uploads.push_back(ocrText); }
};

class FrameRecognition : public ::testing::Test {
 protected:
  std::optional<std::string> read(std::string_view key) {
    return testing::appSuite()->stringForKey(key);
  }

  // Reads one frame whose recogniser answers `lines`; answers the decision written.
  std::optional<std::string> readFrame(Lines lines) {
    // Calling handleVideo directly skips the switches and the one-frame-per-second gate, so every
    // call is read.
    recognizer_->answer(std::move(lines));
    handler_->handleVideo(testing::videoFrame(1000));
    return read(keys::lastDecisionKey);
  }

  testing::TemporaryDevice device_;
  testing::InstalledRecognizer recognizer_;
  std::shared_ptr<Testable> handler_ = std::make_shared<Testable>();
};

TEST_F(FrameRecognition, RequestsJapaneseThenEnglishOnTheLowerHalf) {
  // The 6×5 frame keeps rows from 5/2 = 2 on, giving 6×3, the size the recogniser must see.
  handler_->handleVideo(testing::videoFrame(1000, 6, 5));
  const auto seen = recognizer_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].width, 6);
  EXPECT_EQ(seen[0].height, 3);
  EXPECT_EQ(seen[0].request.recognitionLevel, ravo::vision::RequestTextRecognitionLevel::accurate);
  EXPECT_EQ(seen[0].request.recognitionLanguages, (std::vector<std::string>{"ja-JP", "en-US"}));
  EXPECT_FALSE(seen[0].request.usesLanguageCorrection);
}

TEST_F(FrameRecognition, SameOfferIsSentOnceThenDeduped) {
  const Lines offer = {"配達報酬", "¥1,200"};
  EXPECT_EQ(readFrame(offer), "notify");
  EXPECT_EQ(read(keys::lastSignatureKey), "配達報酬\n¥1,200");
  EXPECT_EQ(read(keys::lastParsedSummaryKey), "配達報酬\n¥1,200");

  for (int i = 0; i < 2; ++i) {
    // Resetting the time proves that each deduped frame still writes a fresh timestamp while
    // upload happens only once.
    testing::appSuite()->setDouble(0.0, keys::lastOcrAtKey);
    EXPECT_EQ(readFrame(offer), "deduped");
    EXPECT_GT(testing::appSuite()->doubleForKey(keys::lastOcrAtKey),
              1.6e12);  // a new time, in milliseconds
    EXPECT_EQ(read(keys::lastParsedSummaryKey), "配達報酬\n¥1,200");
  }
  EXPECT_EQ(handler_->uploads, (std::vector<std::string>{"配達報酬\n¥1,200"}));
}

TEST_F(FrameRecognition, AFrameWithoutAnAmountLetsTheSameOfferThroughAgain) {
  EXPECT_EQ(readFrame({"¥800"}), "notify");
  // A no-match frame clears the signature and the summary, so the next identical offer counts as
  // new and is uploaded again.
  EXPECT_EQ(readFrame({"お疲れさまでした"}), "no_match");
  EXPECT_EQ(read(keys::lastRecognizedTextKey), "お疲れさまでした");
  EXPECT_FALSE(testing::appSuite()->objectForKey(keys::lastParsedSummaryKey).has_value());
  EXPECT_FALSE(testing::appSuite()->objectForKey(keys::lastSignatureKey).has_value());
  EXPECT_EQ(readFrame({"¥800"}), "notify");
  EXPECT_EQ(handler_->uploads, (std::vector<std::string>{"¥800", "¥800"}));
}

TEST_F(FrameRecognition, NoTextIsNoMatch) {
  EXPECT_EQ(readFrame({"¥800"}), "notify");
  // An empty answer still writes the recognised text, as an empty string rather than an absent
  // key.
  EXPECT_EQ(readFrame({}), "no_match");
  EXPECT_EQ(testing::appSuite()->objectForKey(keys::lastRecognizedTextKey),
            DefaultsValue(std::string()));
  EXPECT_FALSE(testing::appSuite()->objectForKey(keys::lastParsedSummaryKey).has_value());
  EXPECT_FALSE(testing::appSuite()->objectForKey(keys::lastSignatureKey).has_value());
}

TEST_F(FrameRecognition, LinesAreJoinedInOrderAndTrimmedAtTheEnds) {
  // An observation without candidates gives no line; an empty candidate an empty line.
  EXPECT_EQ(readFrame({" \t", "¥500  報酬", std::nullopt, "", "2.3km\u3000", "\n"}), "notify");
  EXPECT_EQ(read(keys::lastRecognizedTextKey), "¥500  報酬\n\n2.3km");
  // Only white space at the ends differs: the same text.
  EXPECT_EQ(readFrame({"\u3000¥500  報酬", "", "2.3km"}), "deduped");
}

TEST_F(FrameRecognition, ScreeningSeesTheBlankedText) {
  // The amount went with the address: no yen amount is left.
  EXPECT_EQ(readFrame({"東京都 ¥1,500 2.3km"}), "no_match");
  EXPECT_EQ(read(keys::lastRecognizedTextKey), "東京都 ¥1,500 2.3km");

  // Texts that differ only inside addresses are the same offer.
  EXPECT_EQ(readFrame({"¥980", "渋谷区神宮前1-2-3"}), "notify");
  EXPECT_EQ(read(keys::lastRecognizedTextKey), "¥980\n渋谷区神宮前1-2-3");
  // The summary and the signature both hold the blanked text, with the address replaced by the
  // placeholder.
  EXPECT_EQ(read(keys::lastParsedSummaryKey), "¥980\n住所文字列");
  EXPECT_EQ(read(keys::lastSignatureKey), "¥980\n住所文字列");
  EXPECT_EQ(readFrame({"¥980", "渋谷区道玄坂2-24-1"}), "deduped");
  EXPECT_EQ(handler_->uploads, (std::vector<std::string>{"¥980\n住所文字列"}));
}

TEST_F(FrameRecognition, IllFormedRecognizerTextIsStoredAsValidText) {
  // Only the prefix is checked, because how the ill-formed bytes are replaced is left to
  // validUtf8.
  EXPECT_EQ(readFrame({"¥1,200 \xff\xfe\xc3", "\xe6\x9d"}), "notify");
  const auto text = read(keys::lastRecognizedTextKey);
  ASSERT_TRUE(text);
  EXPECT_EQ(ravo::foundation::validUtf8(*text), *text);
  EXPECT_EQ(text->rfind("¥1,200 ", 0), 0u);
  ASSERT_EQ(handler_->uploads.size(), 1u);
  EXPECT_EQ(ravo::foundation::validUtf8(handler_->uploads[0]), handler_->uploads[0]);
}

// A frame that cannot be rendered or read leaves every key as it was.
TEST_F(FrameRecognition, UnreadableFramesWriteNothing) {
  // Seeds every key the frame road writes with a marker value, so any write, including a clear,
  // shows up at the end.
  const std::pair<std::string, DefaultsValue> before[] = {
      {std::string(keys::lastOcrAtKey), 1234.5},
      {std::string(keys::lastRecognizedTextKey), std::string("old text")},
      {std::string(keys::lastParsedSummaryKey), std::string("old summary")},
      {std::string(keys::lastDecisionKey), std::string("deduped")},
      {std::string(keys::lastSignatureKey), std::string("old signature")},
  };
  for (const auto& [key, value] : before) testing::appSuite()->setObject(value, key);

  // A pixel buffer with no pixels; the frame is dropped before the recogniser is called, as
  // calls() staying 0 shows.
  struct ZeroSized : ravo::media::PixelBuffer {
    ravo::media::PixelFormat format() const override { return ravo::media::PixelFormat::bgra32; }
    int width() const override { return 0; }
    int height() const override { return 0; }
    int planeCount() const override { return 1; }
    int widthOfPlane(int) const override { return 0; }
    int heightOfPlane(int) const override { return 0; }
    std::size_t bytesPerRowOfPlane(int) const override { return 0; }
    std::uint8_t* baseAddressOfPlane(int) override { return nullptr; }
    const std::uint8_t* baseAddressOfPlane(int) const override { return nullptr; }
  };
  const auto time = ravo::media::MediaTime::make(1, 1);
  // A sample with no image buffer returns at the first check.
  handler_->handleVideo(std::make_shared<ravo::media::SampleBuffer>(time, nullptr));
  handler_->handleVideo(
      std::make_shared<ravo::media::SampleBuffer>(time, std::make_shared<ZeroSized>()));
  EXPECT_EQ(recognizer_->calls(), 0);
  // The recogniser is called once and fails, so recognizeText answers none and handleVideo returns
  // before writing.
  recognizer_->fail();
  handler_->handleVideo(testing::videoFrame(1000));
  EXPECT_EQ(recognizer_->calls(), 1);

  for (const auto& [key, value] : before)
    EXPECT_EQ(testing::appSuite()->objectForKey(key), value) << key;
  EXPECT_TRUE(handler_->uploads.empty());
}

// Another process holding the store's write lock makes the frame's writes wait, not fail.
TEST_F(FrameRecognition, WritesWaitForAStoreThatAnotherProcessHoldsLocked) {
  // Written before the lock so the end can check that the frame's writes left other keys alone.
  testing::appSuite()->setObject(std::string("session-1"),
                                 keys::sessionIdKey);  // as `app` wrote it
  std::filesystem::path database;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device_.root())) {
    if (entry.path().filename() == std::string(keys::appGroup) + ".sqlite") database = entry.path();
  }
  ASSERT_FALSE(database.empty());

  const auto locked = device_.root() / "locked";
  // sqlite3 takes an exclusive lock, creates the marker file, holds the lock for 2 s and then
  // commits.
  const std::string holder = "sqlite3 '" + database.string() + "' 'BEGIN EXCLUSIVE;' " +
                             "'.shell touch " + locked.string() + "' '.shell sleep 2' 'COMMIT;'";
  auto child = std::async(std::launch::async, [&] { return std::system(holder.c_str()); });
  // Waits for the marker, or for the child to end early, for example when sqlite3 is absent; the
  // assertion below tells the two apart.
  while (!std::filesystem::exists(locked) &&
         child.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
  }
  ASSERT_TRUE(std::filesystem::exists(locked)) << holder;

  // This call blocks until the child commits, then writes normally.
  EXPECT_EQ(readFrame({"¥1,200"}), "notify");  // waited for the lock
  EXPECT_EQ(child.get(), 0);
  EXPECT_EQ(read(keys::lastRecognizedTextKey), "¥1,200");
  EXPECT_EQ(read(keys::lastParsedSummaryKey), "¥1,200");
  EXPECT_EQ(read(keys::lastSignatureKey), "¥1,200");
  EXPECT_GT(testing::appSuite()->doubleForKey(keys::lastOcrAtKey), 1.6e12);
  EXPECT_EQ(read(keys::sessionIdKey), "session-1");
}

TEST(CropBottomHalf, KeepsTheLowerRowsAndTheExtraOddRow) {
  struct Case {
    int height, firstKeptRow, keptRows;
  };
  // top = height / 2 rows are dropped; for example, height 5 keeps rows 2 to 4 (3 rows), and 2533
  // keeps 1266 to 2532 (1267 rows).
  const Case cases[] = {{1, 0, 1}, {2, 1, 1},          {3, 1, 2},
                        {5, 2, 3}, {2532, 1266, 1266}, {2533, 1266, 1267}};
  auto handler = std::make_shared<Testable>();
  for (const auto& c : cases) {
    auto image = BitmapImage::make(3, c.height);
    ASSERT_TRUE(image);
    // The first byte of each row holds its index mod 251, which fits in a byte, so the test can
    // tell which rows were kept.
    for (int y = 0; y < c.height; ++y) image->mutableData()[y * image->bytesPerRow()] = y % 251;
    const auto half = handler->cropBottomHalf(*image);
    ASSERT_TRUE(half) << c.height;
    EXPECT_EQ(half->width(), 3);
    EXPECT_EQ(half->height(), c.keptRows) << c.height;
    EXPECT_EQ(half->row(0)[0], c.firstKeptRow % 251) << c.height;
    EXPECT_EQ(half->row(half->height() - 1)[0], (c.height - 1) % 251) << c.height;
  }
}

// The whole road of one frame with the real recogniser on a generated offer screen.
TEST(FrameRecognitionWithTesseract, ReadsAnOfferFrame) {
  testing::TemporaryDevice device;
  const auto raw = device.root() / "offer.bgra";
  const int width = 1170, height = 2532;
  // Text is drawn in the upper half (y 300) and in the lower half (y 1600 and below, past row
  // 1266), so reading the upper half would show.
  const std::string command =
      "convert -size 1170x2532 xc:white -font /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf "
      "-fill black -pointsize 64 -annotate +80+300 'ホーム画面' "
      "-pointsize 72 -annotate +80+1600 '配達リクエスト' "
      "-pointsize 96 -annotate +80+1800 '¥1,280' "
      "-pointsize 64 -annotate +80+2000 '東京都渋谷区神宮前1-2-3' "
      "-pointsize 64 -annotate +80+2200 '3.2 km 18分' -depth 8 'bgra:" +
      raw.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Raw BGRA has 4 bytes per pixel and no row padding.
  ASSERT_EQ(bytes.size(), std::size_t{4} * width * height);

  auto pixels = ravo::media::makePixelBuffer(width, height, ravo::media::PixelFormat::bgra32);
  ASSERT_TRUE(pixels);
  // Copies row by row because the pixel buffer's rows may be wider than 4 × width bytes.
  for (int y = 0; y < height; ++y) {
    std::copy_n(bytes.data() + std::size_t{4} * width * y, 4 * width,
                pixels->baseAddressOfPlane(0) + y * pixels->bytesPerRowOfPlane(0));
  }
  // Lets the real recogniser read the frame in place of a scripted one.
  ravo::vision::setTextRecognitionEngine(nullptr);
  auto handler = std::make_shared<Testable>();
  handler->handleVideo(
      std::make_shared<ravo::media::SampleBuffer>(ravo::media::MediaTime::make(1, 1), pixels));

  // This test has no fixture, so it opens the app group's suite itself.
  auto app = UserDefaults::suite(keys::appGroup);
  ASSERT_TRUE(app);
  const auto recognized = app->stringForKey(keys::lastRecognizedTextKey).value_or("");
  EXPECT_EQ(app->stringForKey(keys::lastDecisionKey), "notify") << recognized;
  EXPECT_NE(recognized.find("1,280"), std::string::npos) << recognized;
  EXPECT_EQ(recognized.find("ホーム"), std::string::npos) << "upper half was read: " << recognized;
  const auto summary = app->stringForKey(keys::lastParsedSummaryKey).value_or("");
  // The address line must reach the summary only as the placeholder.
  EXPECT_NE(summary.find("住所文字列"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("神宮前"), std::string::npos) << summary;
  ASSERT_EQ(handler->uploads.size(), 1u);
  // The text handed to upload is exactly the stored summary.
  EXPECT_EQ(handler->uploads[0], summary);
}

}  // namespace
}  // namespace scanvex
