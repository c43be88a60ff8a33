// Temporary folders for tests: a plain directory, and a device (a directory that DEVICE_ROOT
// names for the object's life). Both are removed with everything in them when they go; a
// directory that cannot be made throws, so that the test fails at once.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace ravo::testing {

// A fresh directory under the system's temporary directory (or under `parent`), named
// `<prefix>-XXXXXX`.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view prefix = "ravo-test",
                              const std::filesystem::path& parent = {}) {
    std::string pattern = ((parent.empty() ? std::filesystem::temp_directory_path() : parent) /
                           (std::string(prefix) + "-XXXXXX"))
                              .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh DEVICE_ROOT for the object's life; unset and removed afterwards.
class TemporaryDevice {
 public:
  explicit TemporaryDevice(std::string_view prefix = "ravo-device") : directory_(prefix) {
    setenv("DEVICE_ROOT", root().c_str(), 1);
  }
  ~TemporaryDevice() { unsetenv("DEVICE_ROOT"); }
  TemporaryDevice(const TemporaryDevice&) = delete;
  TemporaryDevice& operator=(const TemporaryDevice&) = delete;

  const std::filesystem::path& root() const { return directory_.path(); }

  // Replaces the device file, $DEVICE_ROOT/device.json, with `text`.
  void writeDeviceFile(std::string_view text) const {
    std::ofstream(root() / "device.json", std::ios::trunc) << text;
  }

 private:
  TemporaryDirectory directory_;
};

}  // namespace ravo::testing
