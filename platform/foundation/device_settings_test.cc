/*
 * Tests deviceSetting and deviceFileProblem against a device file kept under a TemporaryDevice
 * root. Members are read from the file as it stands at each call. A missing, strange or hostile
 * file reads as no settings, and deviceFileProblem explains why. Cases that could block, read
 * without end or recurse deeply run in a child bounded in memory and time, which reports its check
 * only through its exit code.
 */
#include "platform/foundation/device_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/temporary_device.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

class DeviceSettingsTest : public ::testing::Test {
 protected:
  // The one device file of each test; cases create, rewrite or remove it at this path.
  fs::path deviceFile() const { return device_.root() / "device.json"; }
  ravo::testing::TemporaryDevice device_;
};

TEST_F(DeviceSettingsTest, AnswersTheMembersOfTheFileAsItIsNow) {
  EXPECT_EQ(deviceSetting("screen"), std::nullopt) << "no file";
  device_.writeDeviceFile(R"({"screen": "a.mp4", "mainScreen": {"width": 390}})");
  EXPECT_EQ(deviceSetting("screen"), JSON("a.mp4"));
  EXPECT_EQ(deviceSetting("mainScreen"), (JSON{{"width", 390}}));
  EXPECT_EQ(deviceSetting("location"), std::nullopt);
  // Rewritten in place at once, with the same length: the next question sees the new file.
  device_.writeDeviceFile(R"({"screen": "b.mp4", "mainScreen": {"width": 391}})");
  EXPECT_EQ(deviceSetting("screen"), JSON("b.mp4"));
  // Once the file is gone the answer is none again, so no earlier reading is kept.
  fs::remove(deviceFile());
  EXPECT_EQ(deviceSetting("screen"), std::nullopt);
}

TEST_F(DeviceSettingsTest, AFileThatIsStrangeOrHostileReadsAsNoSettingsAndSaysWhy) {
  // Each case in a child bounded in time and memory: a pipe could block, /dev/zero be read
  // without end and deep nesting overflow the stack.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // The padding alone fills the limit, so with the object in front of it the file is always over
  // the limit.
  const std::string padding(kDeviceFileReadLimit, ' ');
  // Well-formed brackets 100,000 deep, far past the 512 levels named in the expected problem.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string problem;
  };
  const Case cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(deviceFile().c_str(), 0600), 0); },
       "cannot read " + deviceFile().string() + ": not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", deviceFile()); },
       "not a regular file"},
      {"a directory", [&] { fs::create_directory(deviceFile()); }, "Is a directory"},
      {"larger than the limit",
       [&] { device_.writeDeviceFile(R"({"screen": "a.mp4"})" + padding); },
       "larger than 1048576 bytes"},
      {"cut short", [&] { device_.writeDeviceFile(R"({"screen": "a.mp4", "loc)"); },
       deviceFile().string() + " is no JSON text: parse error at line 1, column 25: syntax error"},
      {"nested 100,000 deep",
       [&] { device_.writeDeviceFile(R"({"screen": "a.mp4", "x": )" + deep + "}"); },
       deviceFile().string() + " nests deeper than 512 levels"},
      {"not an object", [&] { device_.writeDeviceFile(R"(["screen", "a.mp4"])"); },
       "holds a JSON array, not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Clears the previous case's pipe, link, directory or file; the error code keeps a missing
    // path from failing.
    fs::remove_all(deviceFile(), ignored);
    c.make();
    EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                    [&] {
                      // Printed so that a failing child's output shows the problem it did find.
                      auto problem = deviceFileProblem();
                      if (problem) std::fprintf(stderr, "%s\n", problem->c_str());
                      // Both a present key and an absent one must answer none, and the problem
                      // must contain the case's expected text.
                      return !deviceSetting("screen") && !deviceSetting("x") && problem &&
                             problem->find(c.problem) != std::string::npos;
                    },
                    std::size_t{512} << 20, 20),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(DeviceSettingsTest, AMissingFileIsSaidSoAndAGoodOneHasNoProblem) {
  // The missing file's problem carries the read's system error text after the path.
  EXPECT_EQ(deviceFileProblem(),
            "cannot read " + deviceFile().string() + ": No such file or directory");
  device_.writeDeviceFile(R"({"screen": "a.mp4"})");
  EXPECT_EQ(deviceFileProblem(), std::nullopt);
}

}  // namespace
}  // namespace ravo::foundation
