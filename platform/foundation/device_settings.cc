#include "platform/foundation/device_settings.h"

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/app_group_container.h"
#include "platform/foundation/regular_file.h"

namespace ravo::foundation {
namespace {

// How the device file looked when it was read. A file changed within a second of its reading
// may change again with the same size and time stamp (time stamps are coarse), so such a
// reading is not kept.
struct Reading {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {};
  timespec changed = {};
  std::shared_ptr<const JSON> settings;  // the top-level object, or null
};

constexpr time_t kSettledSeconds = 1;

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const Reading& reading, const std::string& path, const struct stat& status) {
  return reading.settings && reading.path == path && reading.device == status.st_dev &&
         reading.inode == status.st_ino && reading.size == status.st_size &&
         sameTime(reading.modified, status.st_mtim) && sameTime(reading.changed, status.st_ctim);
}

bool settled(const struct stat& status) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return status.st_mtim.tv_sec + kSettledSeconds < now.tv_sec &&
         status.st_ctim.tv_sec + kSettledSeconds < now.tv_sec;
}

// The device file's top-level object; null when there is none.
std::shared_ptr<const JSON> deviceSettings() {
  static std::mutex mutex;
  static Reading kept;
  const std::string path = (deviceRoot() / "device.json").string();
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  std::lock_guard lock(mutex);
  if (sameFile(kept, path, status)) return kept.settings;

  std::shared_ptr<const JSON> settings;
  if (auto text = readRegularFile(path, kDeviceFileReadLimit)) {
    if (auto device = JSONObjectWithData(*text); device && device->is_object()) {
      settings = std::make_shared<const JSON>(std::move(*device));
    }
  }
  if (!settings) settings = std::make_shared<const JSON>();
  kept = Reading{};
  if (settled(status)) {
    kept = Reading{path,           status.st_dev,  status.st_ino, status.st_size,
                   status.st_mtim, status.st_ctim, settings};
  }
  return settings;
}

}  // namespace

std::optional<JSON> deviceSetting(std::string_view key) {
  std::shared_ptr<const JSON> device = deviceSettings();
  if (!device || !device->is_object()) return std::nullopt;
  auto member = device->find(std::string(key));
  if (member == device->end()) return std::nullopt;
  return *member;
}

}  // namespace ravo::foundation
