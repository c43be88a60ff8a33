#include "platform/foundation/file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/foundation/app_group_container.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

// Closes its descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failure of the final close (a late write error) is seen.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool fail(std::string* error, std::string_view what, const fs::path& path, int code) {
  if (error) *error = std::string(what) + " " + path.string() + ": " + std::strerror(code);
  return false;
}

// The path of a file URL; none (with an error) for any other URL.
std::optional<fs::path> filePathOf(const URL& url, std::string* error) {
  if (!url.isFileURL()) {
    if (error) *error = "not a file URL: " + url.absoluteString();
    return std::nullopt;
  }
  return url.filePath();
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool writeInPlace(std::string_view data, const fs::path& path, std::string* error) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) return fail(error, "cannot open", path, errno);
  if (!writeAll(file.get(), data)) return fail(error, "cannot write", path, errno);
  if (!file.close()) return fail(error, "cannot write", path, errno);
  return true;
}

bool writeAtomically(std::string_view data, const fs::path& path, std::string* error) {
  // The temporary file is hidden, so that listings that skip hidden files never see it.
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) return fail(error, "cannot create a temporary file for", path, errno);
  auto discard = [&](std::string_view what) {
    int code = errno;
    ::unlink(temporary.c_str());
    return fail(error, what, path, code);
  };
  if (!writeAll(file.get(), data) || ::fsync(file.get()) != 0) return discard("cannot write");
  if (!file.close()) return discard("cannot write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard("cannot replace");
  return true;
}

std::optional<Date> modificationDate(const fs::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  auto sinceEpoch = std::chrono::seconds(status.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

}  // namespace

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

std::optional<URL> FileManager::containerURLForSecurityApplicationGroupIdentifier(
    std::string_view groupIdentifier) const {
  std::optional<fs::path> container = appGroupContainerPath(groupIdentifier);
  if (!container) return std::nullopt;
  return URL::fileURL(*container, /*isDirectory=*/true);
}

bool FileManager::fileExistsAtPath(const fs::path& path) const {
  struct stat status;
  return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

bool FileManager::createDirectoryAtURL(const URL& url, bool withIntermediateDirectories,
                                       std::string* error) const {
  std::optional<fs::path> path = filePathOf(url, error);
  if (!path) return false;
  if (!withIntermediateDirectories) {
    if (::mkdir(path->c_str(), 0777) != 0) return fail(error, "cannot create", *path, errno);
    return true;
  }
  std::error_code code;
  fs::create_directories(*path, code);
  if (code) return fail(error, "cannot create", *path, code.value());
  if (!fs::is_directory(*path, code)) return fail(error, "cannot create", *path, ENOTDIR);
  return true;
}

std::optional<std::vector<DirectoryEntry>> FileManager::contentsOfDirectoryAtURL(
    const URL& url, const std::vector<URLResourceKey>& keys, DirectoryEnumerationOptions options,
    std::string* error) const {
  std::optional<fs::path> path = filePathOf(url, error);
  if (!path) return std::nullopt;
  bool wantsDate =
      std::find(keys.begin(), keys.end(), URLResourceKey::contentModificationDate) != keys.end();
  std::error_code code;
  fs::directory_iterator iterator(*path, code);
  if (code) {
    fail(error, "cannot list", *path, code.value());
    return std::nullopt;
  }
  URL directory = URL::fileURL(*path, /*isDirectory=*/true);
  std::vector<DirectoryEntry> entries;
  for (; iterator != fs::directory_iterator(); iterator.increment(code)) {
    std::string name = iterator->path().filename().string();
    if (options == DirectoryEnumerationOptions::skipsHiddenFiles && name.starts_with(".")) continue;
    std::error_code kindError;
    bool isDirectory = iterator->is_directory(kindError) && !iterator->is_symlink(kindError);
    DirectoryEntry entry{directory.appendingPathComponent(name, isDirectory), std::nullopt};
    if (wantsDate) entry.contentModificationDate = modificationDate(iterator->path());
    entries.push_back(std::move(entry));
  }
  if (code) {
    fail(error, "cannot list", *path, code.value());
    return std::nullopt;
  }
  return entries;
}

bool FileManager::removeItemAtURL(const URL& url, std::string* error) const {
  std::optional<fs::path> path = filePathOf(url, error);
  if (!path) return false;
  std::error_code code;
  std::uintmax_t removed = fs::remove_all(*path, code);
  if (code) return fail(error, "cannot remove", *path, code.value());
  if (removed == 0) return fail(error, "cannot remove", *path, ENOENT);
  return true;
}

std::optional<std::string> FileManager::readData(const URL& url, std::string* error) const {
  std::optional<fs::path> path = filePathOf(url, error);
  if (!path) return std::nullopt;
  FileDescriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    fail(error, "cannot open", *path, errno);
    return std::nullopt;
  }
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(error, "cannot read", *path, errno);
      return std::nullopt;
    }
    if (count == 0) return data;
    data.append(buffer, static_cast<std::size_t>(count));
  }
}

bool FileManager::writeData(std::string_view data, const URL& url, DataWritingOptions options,
                            std::string* error) const {
  std::optional<fs::path> path = filePathOf(url, error);
  if (!path) return false;
  return options == DataWritingOptions::atomic ? writeAtomically(data, *path, error)
                                               : writeInPlace(data, *path, error);
}

}  // namespace ravo::foundation
