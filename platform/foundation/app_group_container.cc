#include "platform/foundation/app_group_container.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A single path component that names a folder inside its parent, nothing more.
bool isPlainFolderName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// `folder` as a private directory (mode 0700) that this user can read, write and enter; its
// parents are created as needed. An existing folder keeps the mode it has.
bool ensurePrivateFolder(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::chmod(folder.c_str(), 0700);  // exactly 0700, whatever the umask
    } else if (errno != EEXIST) {
      return false;
    }
    if (::stat(folder.c_str(), &info) != 0) return false;
  }
  return S_ISDIR(info.st_mode) && ::access(folder.c_str(), R_OK | W_OK | X_OK) == 0;
}

// The running executable's file name, as the kernel knows it.
std::string executableName() {
  std::error_code error;
  std::string target = fs::read_symlink("/proc/self/exe", error).filename().string();
  // An executable replaced while running reads as "name (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (target.size() > deleted.size() && target.ends_with(deleted)) {
    target.resize(target.size() - deleted.size());
  }
  return target;
}

}  // namespace

fs::path deviceRoot() {
  if (std::string root = environment("DEVICE_ROOT"); !root.empty()) return root;
  if (std::string data = environment("XDG_DATA_HOME"); !data.empty() && data.front() == '/') {
    return fs::path(data) / "ravo-device";
  }
  return fs::path(environment("HOME")) / ".local/share/ravo-device";
}

std::optional<fs::path> appGroupContainerPath(std::string_view groupId) {
  if (!isPlainFolderName(groupId)) return std::nullopt;
  fs::path container = deviceRoot() / "containers" / std::string(groupId);
  if (!ensurePrivateFolder(container)) return std::nullopt;
  return container;
}

std::optional<fs::path> processDataPath() {
  std::string name = executableName();
  if (!isPlainFolderName(name)) return std::nullopt;
  fs::path folder = deviceRoot() / "apps" / name;
  if (!ensurePrivateFolder(folder)) return std::nullopt;
  return folder;
}

}  // namespace ravo::foundation
