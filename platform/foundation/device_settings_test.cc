#include "platform/foundation/device_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/temporary_device.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

class DeviceSettingsTest : public ::testing::Test {
 protected:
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
  fs::remove(deviceFile());
  EXPECT_EQ(deviceSetting("screen"), std::nullopt);
}

TEST_F(DeviceSettingsTest, AFileThatIsStrangeOrHostileReadsAsNoSettings) {
  // Each case in a child bounded in time and memory: today a pipe blocks, /dev/zero is read
  // without end and deep nesting overflows the stack.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  const std::string padding(kDeviceFileReadLimit, ' ');
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(mkfifo(deviceFile().c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", deviceFile()); }},
      {"a directory", [&] { fs::create_directory(deviceFile()); }},
      {"larger than the limit",
       [&] { device_.writeDeviceFile(R"({"screen": "a.mp4"})" + padding); }},
      {"nested 100,000 deep",
       [&] { device_.writeDeviceFile(R"({"screen": "a.mp4", "x": )" + deep + "}"); }},
      {"not an object", [&] { device_.writeDeviceFile(R"(["screen", "a.mp4"])"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(deviceFile(), ignored);
    c.make();
    EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                    [] { return !deviceSetting("screen") && !deviceSetting("x"); },
                    std::size_t{512} << 20, 20),
                ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace ravo::foundation
