#include "platform/foundation/device_settings.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/app_group_container.h"
#include "platform/foundation/regular_file.h"

namespace ravo::foundation {
namespace {

// What a reading of the device file found.
struct Settings {
  JSON object;          // the top-level object, or null
  std::string problem;  // why there is none, when there is none
};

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
  std::shared_ptr<const Settings> settings;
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

// Why `text`, which the JSON reader refused, is refused: the first syntax error, or the nesting
// limit. Walks the text with the library's event parser, which keeps no tree and no recursion,
// and stops at the first level beyond the limit.
class RefusalReason : public nlohmann::json_sax<JSON> {
 public:
  static std::string of(std::string_view text) {
    RefusalReason reason;
    JSON::sax_parse(text.begin(), text.end(), &reason);
    return reason.reason_.empty() ? "is no JSON text" : reason.reason_;
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const JSON::exception& error) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error …"
    std::string what = error.what();
    const std::size_t start = what.find("] ");
    reason_ = "is no JSON text: " + (start == std::string::npos ? what : what.substr(start + 2));
    return false;
  }

 private:
  bool enter() {
    if (++depth_ <= kMaxJSONNestingDepth) return true;
    reason_ = "nests deeper than " + std::to_string(kMaxJSONNestingDepth) + " levels";
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string reason_;
};

std::shared_ptr<const Settings> read(const std::string& path) {
  auto settings = std::make_shared<Settings>();
  std::string error;
  std::optional<std::string> text = readRegularFile(path, kDeviceFileReadLimit, &error);
  if (!text) {
    settings->problem = error;
  } else if (std::optional<JSON> device = JSONObjectWithData(*text); !device) {
    settings->problem = path + " " + RefusalReason::of(*text);
  } else if (!device->is_object()) {
    settings->problem = path + " holds a JSON " + device->type_name() + ", not an object";
  } else {
    settings->object = std::move(*device);
  }
  return settings;
}

// The device file's settings as the file is now.
std::shared_ptr<const Settings> deviceSettings() {
  static std::mutex mutex;
  static auto& kept = *new Reading;  // outlives threads still asking at exit
  const std::string path = (deviceRoot() / "device.json").string();
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    auto missing = std::make_shared<Settings>();
    missing->problem = "cannot read " + path + ": " + std::strerror(errno);
    return missing;
  }
  if (!S_ISREG(status.st_mode)) {
    // Not even opened: opening a device may do something.
    auto strange = std::make_shared<Settings>();
    strange->problem = "cannot read " + path + ": " +
                       (S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return strange;
  }
  std::lock_guard lock(mutex);
  if (sameFile(kept, path, status)) return kept.settings;

  std::shared_ptr<const Settings> settings = read(path);
  kept = Reading{};
  if (settled(status)) {
    kept = Reading{path,           status.st_dev,  status.st_ino, status.st_size,
                   status.st_mtim, status.st_ctim, settings};
  }
  return settings;
}

}  // namespace

std::optional<JSON> deviceSetting(std::string_view key) {
  std::shared_ptr<const Settings> device = deviceSettings();
  if (!device->object.is_object()) return std::nullopt;
  auto member = device->object.find(std::string(key));
  if (member == device->object.end()) return std::nullopt;
  return *member;
}

std::optional<std::string> deviceFileProblem() {
  std::shared_ptr<const Settings> device = deviceSettings();
  if (device->object.is_object()) return std::nullopt;
  return device->problem;
}

}  // namespace ravo::foundation
