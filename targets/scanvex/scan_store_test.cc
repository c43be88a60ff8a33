/*
 * Tests the scan store through Testable, a subclass that only makes the protected store methods
 * public. The ScanStore fixture gives each test a temporary device root and derives from
 * BroadcastConstants the container, scans directory and scans file paths where the tests expect
 * the store to write. Each test arranges files on disk, calls one or more store methods and checks
 * the resulting files. The tests that involve hostile input or killed writers run their work in
 * child processes, so that a hang, a crash or a kill cannot take the test runner down.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/file_manager.h"
#include "platform/foundation/regular_expression.h"
#include "platform/foundation/testing/bounded_child.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"
#include "targets/scanvex/scanvex_testing.h"

namespace scanvex {
namespace {

namespace fs = std::filesystem;
namespace keys = BroadcastConstants;
using ravo::foundation::JSON;
using ravo::foundation::URL;

// The using-declarations add no behaviour; every call below runs the store code exactly as the
// extension does.
class Testable : public SampleHandler {
 public:
  using SampleHandler::deleteImage;
  using SampleHandler::enforceSavedScanLimit;
  using SampleHandler::loadExistingScanRecords;
  using SampleHandler::persistScanImage;
  using SampleHandler::persistScanRecord;
  using SampleHandler::scansDirectoryURL;
  using SampleHandler::scansMetadataURL;
  using SampleHandler::trimSavedScans;
};

// Only the summary, distance, time and raw text vary between tests; the category, delivery app,
// price 1200 and the remaining arguments stay fixed, so the record checks can compare against
// literals.
ParsedAnalysis analysis(std::string summary = "¥1,200 2.5km 15分",
                        std::optional<double> distanceKm = 2.5,
                        std::optional<std::int64_t> timeMinutes = 15,
                        std::string rawText = "配達リクエスト\n¥1,200") {
  return ParsedAnalysis("food", "出前館", 1200, distanceKm, timeMinutes, std::move(summary),
                        std::move(rawText), "sig", 2500);
}

// Each pixel is four bytes, with x and y in the first two channels, so the image is not uniform.
// Rows are addressed through bytesPerRow because a row may hold more than width * 4 bytes.
std::shared_ptr<ravo::media::BitmapImage> image(int width, int height) {
  auto bitmap = ravo::media::BitmapImage::make(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = bitmap->mutableData() + y * bitmap->bytesPerRow() + x * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 90;
      p[3] = 255;
    }
  }
  return bitmap;
}

// The width and height of a JPEG file; none when it does not decode.
std::optional<std::pair<int, int>> jpegSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  bool ok = tjDecompressHeader3(decoder, bytes, data.size(), &width, &height, &subsampling,
                                &colorspace) == 0;
  // When the header does not parse, width and height stay 0 and the buffer is empty; `ok`
  // short-circuits, so tjDecompress2 never runs on it.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  // A full decode, not just the header, so a file with a valid header and a corrupt body still
  // counts as undecodable.
  ok = ok && tjDecompress2(decoder, bytes, data.size(), pixels.data(), width, 0, height, TJPF_RGBA,
                           0) == 0;
  // The decoder is released on both the success and the failure path before the result is
  // returned.
  tjDestroy(decoder);
  if (!ok) return std::nullopt;
  return std::pair{width, height};
}

class ScanStore : public ::testing::Test {
 protected:
  fs::path container() const { return device_.root() / "containers" / std::string(keys::appGroup); }
  fs::path scans() const { return container() / std::string(keys::scansDirectoryName); }
  fs::path scansFile() const { return scans() / std::string(keys::scansMetadataFileName); }

  void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The scans file as parsed; a failing expectation when it is no JSON array.
  JSON savedRecords() {
    auto parsed = ravo::foundation::JSONObjectWithData(read(scansFile()));
    EXPECT_TRUE(parsed && parsed->is_array()) << read(scansFile());
    // Falling back to an empty array lets the test go on, and its size assertion then fails with a
    // readable count.
    return parsed && parsed->is_array() ? *parsed : JSON::array();
  }
  std::string fileURL(const fs::path& path) { return URL::fileURL(path).absoluteString(); }
  std::set<std::string> scansEntries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scans())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // `count` old records, record i with the image "old-<i>.jpg" written in the directory.
  void writeOldRecords(int count) {
    JSON records = JSON::array();
    for (int i = 0; i < count; ++i) {
      fs::path imagePath = scans() / ("old-" + std::to_string(i) + ".jpg");
      write(imagePath, "jpeg");
      records.push_back(
          {{"summary", "old " + std::to_string(i)}, {"imageUri", fileURL(imagePath)}});
    }
    // Each record holds only a summary and an imageUri, which is enough for
    // loadExistingScanRecords because it only requires every element to be an object.
    write(scansFile(), records.dump(2));
  }

  testing::TemporaryDevice device_;
  // Held in a shared_ptr because SampleHandler derives from enable_shared_from_this.
  std::shared_ptr<Testable> handler_ = std::make_shared<Testable>();
};

TEST_F(ScanStore, FirstSaveInAFreshContainer) {
  ASSERT_FALSE(fs::exists(scans()));
  // The signature contains slashes and spaces: each slash becomes "-" in the file name, and each
  // space becomes %20 in the returned URL.
  auto uri = handler_->persistScanImage(*image(64, 48), "配達/¥1,200 2.5km/15分");
  ASSERT_TRUE(uri);
  ASSERT_TRUE(fs::is_directory(scans()));

  // The name: whole milliseconds, "-", the signature with "/" as "-", ".jpg"; percent-encoded
  // in the URL, and in the scans directory only.
  auto url = URL::parse(*uri);
  ASSERT_TRUE(url && url->isFileURL()) << *uri;
  EXPECT_EQ(url->filePath().parent_path(), scans());
  std::string name = url->lastPathComponent();
  EXPECT_TRUE(name.ends_with("-配達-¥1,200 2.5km-15分.jpg")) << name;
  // The digits before the first "-" are the milliseconds; the signature's own dashes come only
  // after them.
  auto milliseconds = std::stoll(name.substr(0, name.find('-')));
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A minute of tolerance absorbs a slow machine without accepting a value in seconds or
  // microseconds.
  EXPECT_NEAR(static_cast<double>(milliseconds), static_cast<double>(now), 60'000.0);
  EXPECT_NE(uri->find("%20"), std::string::npos) << *uri;
  EXPECT_EQ(jpegSize(url->filePath()), (std::pair{64, 48})) << "decodes to the image's size";

  handler_->persistScanRecord(analysis(), *uri);
  std::string text = read(scansFile());
  EXPECT_NE(text.find("\n  "), std::string::npos) << "pretty-printed";
  JSON records = savedRecords();
  ASSERT_EQ(records.size(), 1u);
  const JSON& record = records[0];
  std::vector<std::string> keyOrder;
  for (const auto& [key, value] : record.items()) keyOrder.push_back(key);
  EXPECT_EQ(keyOrder,
            (std::vector<std::string>{"category", "createdAt", "deliveryApp", "imageUri", "price",
                                      "rawText", "summary", "distanceKm", "timeMinutes"}));
  EXPECT_EQ(record["category"], "food");
  EXPECT_EQ(record["deliveryApp"], "出前館");
  EXPECT_EQ(record["imageUri"], *uri);
  EXPECT_EQ(record["price"], 1200);
  EXPECT_TRUE(record["price"].is_number_integer());
  EXPECT_EQ(record["rawText"], "配達リクエスト\n¥1,200");
  EXPECT_EQ(record["summary"], "¥1,200 2.5km 15分");
  EXPECT_EQ(record["distanceKm"], 2.5);
  EXPECT_EQ(record["timeMinutes"], 15);
  auto createdAt = record["createdAt"].get<std::string>();
  EXPECT_TRUE(
      ravo::foundation::RegularExpression::compile("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$")
          ->firstMatch(createdAt)
          .has_value())
      << createdAt;
  // enforceSavedScanLimit ran inside persistScanRecord, but with one image it is far below the
  // limit and removes nothing.
  EXPECT_EQ(scansEntries().size(), 2u) << "the image and the scans file, nothing left over";
}

TEST_F(ScanStore, AbsentDistanceAndTimeAreNull) {
  // An empty imageUri is stored as it is; the absent distance and time become explicit nulls
  // rather than missing keys.
  handler_->persistScanRecord(analysis("¥800", std::nullopt, std::nullopt), "");
  JSON records = savedRecords();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].contains("distanceKm"));
  ASSERT_TRUE(records[0].contains("timeMinutes"));
  EXPECT_TRUE(records[0]["distanceKm"].is_null());
  EXPECT_TRUE(records[0]["timeMinutes"].is_null());
  EXPECT_EQ(records[0]["imageUri"], "");
}

TEST_F(ScanStore, KeepsTheNewestRecordsAndDeletesTheImagesOfThoseThatFallOut) {
  struct Case {
    int before;
    int dropped;
  };
  // Traced for 310: the new record goes in front, making 311; trimSavedScans drops indices 300 to
  // 310 (old 299 to 309) and deletes those 11 images. For 300 only old 299 drops, and for 299
  // nothing does.
  for (Case c : {Case{299, 0}, Case{300, 1}, Case{310, 11}}) {
    SCOPED_TRACE(c.before);
    fs::remove_all(scans());
    writeOldRecords(c.before);
    fs::path newImage = scans() / "new.jpg";
    write(newImage, "jpeg");

    handler_->persistScanRecord(analysis("newest"), fileURL(newImage));
    JSON records = savedRecords();
    ASSERT_EQ(records.size(), 300u);
    EXPECT_EQ(records[0]["summary"], "newest");
    for (int i = 0; i < 299; ++i) {
      EXPECT_EQ(records[i + 1]["summary"], "old " + std::to_string(i)) << "carried over in order";
    }
    for (int i = 0; i < c.before; ++i) {
      bool kept = i < 299;
      EXPECT_EQ(fs::exists(scans() / ("old-" + std::to_string(i) + ".jpg")), kept) << i;
    }
    EXPECT_TRUE(fs::exists(newImage));
    // After trimming, 299 old images plus new.jpg make exactly 300 entries, so the directory limit
    // that runs afterwards removes none of them.
    EXPECT_EQ(scansEntries().size(), 301u) << "300 images and the scans file";
  }
}

TEST_F(ScanStore, CarriesOverRecordsExactlyAsParsed) {
  // The unknown key, the nested array and the non-numeric price survive, because loading checks
  // only that each element is an object and the record is re-serialised unchanged.
  write(scansFile(), R"([{"summary":"old","extra":{"nested":[1,2.5,null,true]},"price":"x"}])");
  handler_->persistScanRecord(analysis("new"), "");
  JSON records = savedRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], JSON::parse(R"({"summary":"old","extra":{"nested":[1,2.5,null,true]},
                                        "price":"x"})"));
}

TEST_F(ScanStore, MalformedScansFileReadsAsEmpty) {
  // An object instead of an array, a non-object element in either position, a scalar, invalid
  // text, an empty file and a truncated array all load as no records.
  const char* contents[] = {"{\"summary\": \"object\"}",
                            "[{\"summary\": \"a\"}, 2]",
                            "[1, {\"summary\": \"a\"}]",
                            "\"text\"",
                            "42",
                            "not json",
                            "",
                            "[{\"summary\": \"a\"},"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    write(scansFile(), content);
    EXPECT_TRUE(handler_->loadExistingScanRecords(URL::fileURL(scansFile())).empty());
    handler_->persistScanRecord(analysis("only"), "");
    JSON records = savedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["summary"], "only");
  }
  fs::remove(scansFile());
  EXPECT_TRUE(handler_->loadExistingScanRecords(URL::fileURL(scansFile())).empty());
  // A directory in place of the scans file also reads as empty, the same as a missing file.
  fs::create_directory(scansFile());
  EXPECT_TRUE(handler_->loadExistingScanRecords(URL::fileURL(scansFile())).empty());
}

TEST_F(ScanStore, AHostileOrStrangeScansFileReadsAsEmptyWithinBounds) {
  // Each case in a child bounded in time and memory: deep nesting would overflow the stack (or,
  // pretty-printed again, need gigabytes), a pipe would block, /dev/zero never ends.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"nested 100,000 deep",
       [&] { write(scansFile(), R"([{"summary": "x", "x": )" + deep + "}]"); }},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(scansFile().c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", scansFile()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(scans());
    fs::remove(scansFile());
    c.make();
    // The check returns true only when loading yields nothing and a save then leaves the single
    // new record; the case passes only when the bounded child exits with code 0.
    EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                    [&] {
                      if (!handler_->loadExistingScanRecords(URL::fileURL(scansFile())).empty()) {
                        return false;
                      }
                      handler_->persistScanRecord(analysis("only"), "");
                      JSON records = savedRecords();
                      return records.size() == 1 && records[0]["summary"] == "only";
                    },
                    std::size_t{1} << 30, 30),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(ScanStore, RecordsThatCannotBeWrittenBackCountAsUnreadable) {
  // A few kilobytes nested 500 deep become tens of megabytes once pretty-printed, beyond what a
  // reader takes in; a number beyond JSON cannot be written at all.
  std::string branch = std::string(500, '[') + std::string(500, ']');
  std::string branches = branch;
  for (int i = 0; i < 40; ++i) branches += "," + branch;
  const std::string contents[] = {
      R"([{"summary": "huge", "x": [)" + branches + "]}]",
      R"([{"summary": "infinite", "distanceKm": 1e999}])",
  };
  for (const std::string& content : contents) {
    write(scansFile(), content);
    // In both cases serialising the carried-over records fails, so persistScanRecord falls back to
    // writing the new record alone.
    handler_->persistScanRecord(analysis("only"), "");
    JSON records = savedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["summary"], "only");
    // Staying below the read limit keeps the file readable by the next load.
    EXPECT_LT(fs::file_size(scansFile()), ravo::foundation::kDefaultReadLimit);
  }
}

TEST_F(ScanStore, TwoImagesInTheSameMillisecondLeaveTheSecond) {
  // The clock is real, so retry until two saves land in the same millisecond.
  for (int attempt = 0; attempt < 500; ++attempt) {
    // imageFileName depends only on the millisecond and the signature, so two saves with the same
    // signature in the same millisecond target the same path.
    auto first = handler_->persistScanImage(*image(16, 16), "same");
    auto second = handler_->persistScanImage(*image(32, 24), "same");
    ASSERT_TRUE(first && second);
    if (*first != *second) continue;
    auto path = URL::parse(*second)->filePath();
    // A 32 x 24 decode shows the second write replaced the first image instead of failing or
    // keeping it.
    EXPECT_EQ(jpegSize(path), (std::pair{32, 24})) << "the second save replaced the first";
    return;
  }
  GTEST_SKIP() << "no two saves fell in the same millisecond";
}

TEST_F(ScanStore, DirectoryLimitRemovesTheOldestEntries) {
  // Images are dated from base plus 10 minutes onward, increasing with the index, so image-0 is
  // always the oldest image.
  auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  auto fill = [&](int images) {
    fs::remove_all(scans());
    for (int i = 0; i < images; ++i) {
      fs::path path = scans() / ("image-" + std::to_string(i) + ".jpg");
      write(path, "jpeg");
      fs::last_write_time(path, base + std::chrono::minutes(i + 10));
    }
    // Older than every image, yet neither counts nor goes.
    write(scansFile(), "[]");
    fs::last_write_time(scansFile(), base);
    write(scans() / ".hidden", "x");
    fs::last_write_time(scans() / ".hidden", base);
  };

  fill(301);
  handler_->enforceSavedScanLimit();
  EXPECT_FALSE(fs::exists(scans() / "image-0.jpg"));
  // With 301 images the sort puts image-0 first and exactly one entry is removed; the listing
  // still counts the two excluded files, giving 302.
  EXPECT_EQ(scansEntries().size(), 302u) << "300 images, the scans file and the hidden file";

  fill(300);
  handler_->enforceSavedScanLimit();
  EXPECT_EQ(scansEntries().size(), 302u);

  // A link whose target is gone has no date that can be read: it goes first.
  fill(300);
  fs::create_symlink(scans() / "missing.jpg", scans() / "dangling.jpg");
  handler_->enforceSavedScanLimit();
  // With no readable date, the dangling link sorts as Date::min, ahead of image-0, so it is the
  // one removed and image-0 stays.
  EXPECT_FALSE(fs::is_symlink(scans() / "dangling.jpg"));
  EXPECT_EQ(scansEntries().size(), 302u);
  EXPECT_TRUE(fs::exists(scans() / "image-0.jpg"));
}

TEST_F(ScanStore, DroppedRecordsDeleteOnlyEntriesOfTheScansDirectory) {
  fs::create_directories(scans());
  write(container() / "secret.txt", "kept");
  write(device_.root() / "outside.txt", "kept");
  fs::create_directory_symlink(container(), scans() / "link");
  write(scans() / "mine.jpg", "jpeg");
  const fs::path scansPath = scans();
  // Each URI is rejected for a different reason: an empty string, a non-file scheme, an
  // unparseable URL, a non-string or missing key, a path outside the directory, an escape through
  // ".." or through a link into the container, a path naming no entry, a decoded NUL, an encoded
  // "..", or the scans file itself.
  std::vector<JSON> imageUris = {
      JSON(""),
      JSON("https://example.invalid/mine.jpg"),
      JSON("not a url %%"),
      JSON(42),
      JSON(nullptr),
      JSON(fileURL(container() / "secret.txt")),
      JSON("file://" + scansPath.string() + "/../secret.txt"),
      JSON("file://" + scansPath.string() + "/link/secret.txt"),
      JSON(fileURL(device_.root() / "outside.txt")),
      JSON("file://" + scansPath.string() + "/.."),
      JSON("file://" + scansPath.string() + "/"),
      // Decoded, these hold a NUL; cut there, they would name the directory or "mine.jpg".
      JSON("file://" + scansPath.string() + "/%00x"),
      JSON("file://" + scansPath.string() + "/%00"),
      JSON("file://" + scansPath.string() + "/mine.jpg%00.png"),
      JSON("file://" + scansPath.string() + "%00/mine.jpg"),
      JSON("file://" + scansPath.string() + "/%2e%2e"),
      // The store's own file is no image.
      JSON(fileURL(scansFile())),
  };
  write(scansFile(), "[]");
  for (const JSON& imageUri : imageUris) {
    SCOPED_TRACE(imageUri.dump());
    // Only the 301st record falls out of the limit, so exactly one deleteImage call sees the URI
    // under test.
    std::vector<JSON> records(301, JSON{{"summary", "kept"}});
    records.back() = imageUri.is_null() ? JSON{{"summary", "no uri"}}
                                        : JSON{{"summary", "dropped"}, {"imageUri", imageUri}};
    handler_->trimSavedScans(records);
    EXPECT_EQ(records.size(), 300u);
    EXPECT_EQ(read(container() / "secret.txt"), "kept");
    EXPECT_EQ(read(device_.root() / "outside.txt"), "kept");
    EXPECT_TRUE(fs::exists(scans() / "mine.jpg"));
    EXPECT_TRUE(fs::is_directory(scans()));
    // The scans file is unchanged, so trimSavedScans only edits the vector and never writes the
    // file itself.
    EXPECT_EQ(read(scansFile()), "[]");
  }
  // An entry named through ".." or a link that leads back into the directory is its own.
  fs::create_directory(scans() / "sub");
  // Canonicalising the parent turns "sub/.." back into the scans directory, so the entry counts as
  // one of the directory's own and is removed.
  handler_->deleteImage("file://" + scansPath.string() + "/sub/../mine.jpg");
  EXPECT_FALSE(fs::exists(scans() / "mine.jpg"));
  write(scans() / "again.jpg", "jpeg");
  // container/back is a link to the scans directory; its canonical form equals the scans
  // directory, so again.jpg is removed through it.
  fs::create_directory_symlink(scans(), container() / "back");
  handler_->deleteImage(fileURL(container() / "back" / "again.jpg"));
  EXPECT_FALSE(fs::exists(scans() / "again.jpg"));
}

TEST_F(ScanStore, WithoutAContainerNothingIsWritten) {
  fs::path notADirectory = device_.root() / "device-file";
  write(notADirectory, "x");
  // With the device root pointing at a regular file, the test expects no container to be found, so
  // every store call has to fail without writing anything.
  setenv("DEVICE_ROOT", notADirectory.c_str(), 1);
  auto handler = std::make_shared<Testable>();
  EXPECT_FALSE(handler->scansDirectoryURL());
  EXPECT_FALSE(handler->scansMetadataURL());
  EXPECT_FALSE(handler->persistScanImage(*image(8, 8), "sig"));
  handler->persistScanRecord(analysis(), "");
  handler->enforceSavedScanLimit();
  EXPECT_EQ(read(notADirectory), "x");
  // The root is restored so the fixture's own paths can confirm that no scans directory appeared
  // there either.
  setenv("DEVICE_ROOT", device_.root().c_str(), 1);
  EXPECT_FALSE(fs::exists(scans()));
}

TEST_F(ScanStore, ConcurrentSavesLoseNoRecord) {
  // Both threads share one handler; the store's recursive mutex serialises each load, insert and
  // write, so no save overwrites another's record.
  auto save = [this](const std::string& who) {
    for (int i = 0; i < 40; ++i) handler_->persistScanRecord(analysis(who + std::to_string(i)), "");
  };
  std::thread first(save, "a");
  std::thread second(save, "b");
  first.join();
  second.join();
  JSON records = savedRecords();
  std::set<std::string> summaries;
  for (const JSON& record : records) summaries.insert(record["summary"].get<std::string>());
  // 80 records stay below the 300 limit, so every summary has to survive.
  EXPECT_EQ(summaries.size(), 80u);
}

TEST_F(ScanStore, AKilledWriterNeverLeavesAHalfWrittenScansFile) {
  ASSERT_TRUE(handler_->scansMetadataURL());
  // 2,000 bytes of raw text per record make each write large, which widens the window in which a
  // kill can land mid-save.
  const std::string bulk(2'000, 'x');
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Saves records as fast as it can until it is killed.
    for (int i = 0; i < 250; ++i) {
      // The forked child works on its own copy of the handler and the parent's files, until
      // SIGKILL stops it.
      handler_->persistScanRecord(analysis("saved " + std::to_string(i), 1.0, 1, bulk), "");
    }
    _exit(0);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(scansFile()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Meanwhile every read of the scans file sees a whole list.
  for (int i = 0; i < 200; ++i) {
    auto records = handler_->loadExistingScanRecords(URL::fileURL(scansFile()));
    ASSERT_FALSE(records.empty()) << "read " << i << " met a partial file";
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);

  // More writers, each killed at some moment of its saves.
  for (int round = 0; round < 40; ++round) {
    pid_t next = fork();
    ASSERT_GE(next, 0);
    if (next == 0) {
      for (int i = 0; i < 10'000; ++i) {
        handler_->persistScanRecord(analysis("round " + std::to_string(i), 1.0, 1, bulk), "");
      }
      _exit(0);
    }
    // The delay varies from round to round so that the kills land at different moments: round 5
    // waits 5 + 35 % 31 = 9 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + (round * 7) % 31));
    kill(next, SIGKILL);
    waitpid(next, nullptr, 0);
  }

  auto survivors = handler_->loadExistingScanRecords(URL::fileURL(scansFile()));
  ASSERT_FALSE(survivors.empty());
  handler_->persistScanRecord(analysis("after the crash"), "");
  JSON records = savedRecords();
  // One more record on top of the survivors, capped at the 300 limit.
  EXPECT_EQ(records.size(), std::min<std::size_t>(survivors.size() + 1, 300));
  EXPECT_EQ(records[0]["summary"], "after the crash");
  // The records carry empty imageUris and no images were saved, so the scans file has to be the
  // only entry left.
  EXPECT_EQ(scansEntries(), std::set<std::string>{"scans.json"})
      << "a clean save leaves nothing of the killed ones behind";
}

}  // namespace
}  // namespace scanvex
