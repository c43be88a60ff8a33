#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "modules/analytics-price-module/analytics_price_module_testing.h"
#include "platform/foundation/testing/bounded_child.h"

namespace analytics_price_module {
namespace {

using ravo::foundation::JSON;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class SavedScansReaderTest : public testing::ModuleFixture {
 protected:
  fs::path scansDirectory() const {
    return device_.root() / "containers" / AnalysisConstants::appGroup /
           AnalysisConstants::scansDirectoryName;
  }
  void writeScansFile(const std::string& content) const {
    fs::create_directories(scansDirectory());
    std::ofstream(scansDirectory() / AnalysisConstants::scansMetadataFileName, std::ios::binary)
        << content;
  }
  JSON savedScans() {
    auto outcome = harness_.await("analysis.getSavedScansAsync()");
    EXPECT_TRUE(outcome.fulfilled) << outcome.error;
    return outcome.value.value_or(JSON("undefined"));
  }
};

TEST_F(SavedScansReaderTest, WithoutDirectoryOrFileTheListIsEmptyAndNothingIsCreated) {
  EXPECT_EQ(savedScans(), JSON::array());
  EXPECT_FALSE(fs::exists(scansDirectory()));
  fs::create_directories(scansDirectory());
  EXPECT_EQ(savedScans(), JSON::array());
  EXPECT_TRUE(fs::is_empty(scansDirectory()));
}

TEST_F(SavedScansReaderTest, AnyFileThatIsNotAnArrayOfObjectsReadsAsEmpty) {
  const char* contents[] = {
      "",
      "not json",
      "[{\"price\": 650},",
      R"({"price": 650})",
      "[]",
      R"([{"price": 650}, 3, {"price": 700}])",
      R"([[{"price": 650}]])",
      "null",
  };
  for (const char* content : contents) {
    writeScansFile(content);
    EXPECT_EQ(savedScans(), JSON::array()) << content;
  }
}

TEST_F(SavedScansReaderTest, ObjectsComeBackUnchangedAndInOrder) {
  const std::string fixture = readFile(fs::path(RAVO_SOURCE_DIR) /
                                       "modules/analytics-price-module/testdata/two_scans.json");
  writeScansFile(fixture);
  const JSON scans = savedScans();
  EXPECT_EQ(scans, JSON::parse(fixture));
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0]["extra"]["rates"][1]["per"], "km");
  EXPECT_TRUE(scans[1]["distanceKm"].is_null());
  // The reader only reads.
  EXPECT_EQ(readFile(scansDirectory() / AnalysisConstants::scansMetadataFileName), fixture);
}

TEST_F(SavedScansReaderTest, AHostileOrStrangeFileReadsAsEmptyWithinBounds) {
  // Each case in a child bounded in time and memory: a pipe would block the read for good,
  // /dev/zero never ends, and deep nesting would overflow the stack of the copy.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  const fs::path file = scansDirectory() / AnalysisConstants::scansMetadataFileName;
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"nested 60,000 deep", [&] { writeScansFile(R"([{"price": 650, "x": )" + deep + "}]"); }},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
      {"larger than a read takes",
       [&] { writeScansFile(R"([{"price": 650}])" + std::string(17 << 20, ' ')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(scansDirectory());
    fs::remove(file);
    c.make();
    EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                    [&] { return savedScans() == JSON::array(); }, std::size_t{2} << 30, 30),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST(SavedScansWithoutContainerTest, TheListIsEmptyAndNothingIsTouched) {
  // A device whose root is a plain file gives no container.
  ravo::testing::TemporaryDevice device;
  const fs::path root = device.root() / "device-is-a-file";
  std::ofstream(root) << "x";
  setenv("DEVICE_ROOT", root.c_str(), 1);
  ravo::runtime::testing::JavaScriptHarness harness;
  harness.runtime().addNativeModule(std::make_shared<AnalyticsPriceModule>());
  auto outcome = harness.await("requireNativeModule('AnalyticsPriceModule').getSavedScansAsync()");
  EXPECT_TRUE(outcome.fulfilled) << outcome.error;
  EXPECT_EQ(outcome.value, JSON::array());
  EXPECT_EQ(readFile(root), "x");
  setenv("DEVICE_ROOT", device.root().c_str(), 1);
}

}  // namespace
}  // namespace analytics_price_module
