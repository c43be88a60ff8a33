#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "modules/analytics-price-module/analytics_price_module_testing.h"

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
