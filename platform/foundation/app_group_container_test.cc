/*
 * Tests where the device root resolves from the environment, that containers and the process data
 * folder are created 0700 with their parents, that non-plain names are refused, and that a root or
 * container path taken by a file gives none. Each test changes environment variables through
 * ScopedEnvironment and points DEVICE_ROOT into its own temporary directory.
 */
#include "platform/foundation/app_group_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/testing/temporary_device.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

// Restores one environment variable when the test ends.
class ScopedEnvironment {
 public:
  // Saves any current value first; a null value unsets the variable.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Puts back the saved value, or unsets the variable when there was none.
  ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class AppGroupContainerTest : public ::testing::Test {
 protected:
  ravo::testing::TemporaryDirectory directory_{"ravo-container"};
  // Initialized after directory_ because it is declared after it.
  const fs::path temp_ = directory_.path();
};

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  // Keeps the permission and special bits only; 0 when stat fails.
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(AppGroupContainerTest, DeviceRootDefaultsUnderTheXdgDataDirectory) {
  ScopedEnvironment noRoot("DEVICE_ROOT", nullptr);
  {
    ScopedEnvironment data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(deviceRoot(), fs::path("/data/home/ravo-device"));
  }
  // Scoped objects restore in reverse order, so XDG_DATA_HOME and HOME are back before
  // DEVICE_ROOT's restorer runs.
  ScopedEnvironment noData("XDG_DATA_HOME", nullptr);
  ScopedEnvironment home("HOME", "/home/courier");
  EXPECT_EQ(deviceRoot(), fs::path("/home/courier/.local/share/ravo-device"));
  // A set DEVICE_ROOT wins over the HOME fallback checked just above.
  ScopedEnvironment root("DEVICE_ROOT", "/phone");
  EXPECT_EQ(deviceRoot(), fs::path("/phone"));
}

TEST_F(AppGroupContainerTest, ContainerIsCreatedPrivateWithItsParents) {
  // Neither level exists yet, so creating the container must also create its parents.
  const fs::path root = temp_ / "device/nested";
  ScopedEnvironment env("DEVICE_ROOT", root.c_str());
  auto container = appGroupContainerPath("group.me.tavrin.ravo.onesignal");
  ASSERT_TRUE(container);
  EXPECT_EQ(*container, root / "containers/group.me.tavrin.ravo.onesignal");
  EXPECT_TRUE(fs::is_directory(*container));
  EXPECT_EQ(modeOf(*container), 0700u);
  // A second use finds the same folder.
  EXPECT_EQ(appGroupContainerPath("group.me.tavrin.ravo.onesignal"), container);

  auto data = processDataPath();
  ASSERT_TRUE(data);
  // The folder is named after the running executable, so this expects the test binary's file name.
  EXPECT_EQ(*data, root / "apps/foundation_tests");
  EXPECT_EQ(modeOf(*data), 0700u);
}

TEST_F(AppGroupContainerTest, NamesThatAreNoPlainFolderGiveNone) {
  ScopedEnvironment env("DEVICE_ROOT", temp_.c_str());
  using namespace std::string_view_literals;
  // The sv literal keeps the embedded null, so "a\0b" is three characters long.
  for (std::string_view name : {""sv, "."sv, ".."sv, "a/b"sv, "../escape"sv, "a\0b"sv}) {
    EXPECT_EQ(appGroupContainerPath(name), std::nullopt) << name;
  }
  // One character over the 255 limit.
  EXPECT_EQ(appGroupContainerPath(std::string(256, 'g')), std::nullopt);
  // "../escape" is refused before any folder is made, so nothing appears outside the containers
  // folder.
  EXPECT_FALSE(fs::exists(temp_ / "escape"));
}

TEST_F(AppGroupContainerTest, UnusableRootGivesNone) {
  std::ofstream(temp_ / "file") << "x";
  {
    // The root is a regular file, so creating folders under it fails with an error other than
    // EEXIST.
    ScopedEnvironment env("DEVICE_ROOT", (temp_ / "file").c_str());
    EXPECT_EQ(appGroupContainerPath("group.a"), std::nullopt);
    EXPECT_EQ(processDataPath(), std::nullopt);
  }
  // A container path taken by a file.
  ScopedEnvironment env("DEVICE_ROOT", temp_.c_str());
  fs::create_directories(temp_ / "containers");
  std::ofstream(temp_ / "containers/group.b") << "x";
  // The path exists, so nothing is created, but it is no directory.
  EXPECT_EQ(appGroupContainerPath("group.b"), std::nullopt);
}

}  // namespace
}  // namespace ravo::foundation
