// A fresh DEVICE_ROOT for one test, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ravo::uikit::testing {

// Sets DEVICE_ROOT for the whole process to a new temporary directory; the destructor removes the
// directory with everything in it and unsets the variable.
class TemporaryDevice {
 public:
  TemporaryDevice() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravo-device-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
    root_ = mkdtemp(pattern.data());
    setenv("DEVICE_ROOT", root_.c_str(), 1);
  }
  ~TemporaryDevice() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    unsetenv("DEVICE_ROOT");
  }
  const std::filesystem::path& root() const { return root_; }
  void writeDeviceFile(std::string_view text) const {
    std::ofstream(root_ / "device.json", std::ios::trunc) << text;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace ravo::uikit::testing
