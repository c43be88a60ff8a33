#include "platform/foundation/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/foundation/app_group_container.h"
#include "platform/foundation/file_descriptor.h"
#include "platform/foundation/regular_file.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

bool fail(std::string* error, std::string_view what, const fs::path& path, int code) {
  if (error) *error = std::string(what) + " " + path.string() + ": " + std::strerror(code);
  return false;
}

// The path of a file URL; none (with an error) for any other URL and for a path that names no
// file.
std::optional<fs::path> filePathOf(const URL& url, std::string* error) {
  if (!url.isFileURL()) {
    if (error) *error = "not a file URL: " + url.absoluteString();
    return std::nullopt;
  }
  fs::path path = url.filePath();
  if (!namesAFile(path)) {
    if (error) *error = "the URL names no file: " + url.absoluteString();
    return std::nullopt;
  }
  return path;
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

// Temporary files of atomic writes are named ".<name>.XXXXXX" beside their file. A writer
// holds an exclusive lock on its temporary file for as long as the file has that name, so one
// that nobody holds was left by a writer that died, and the next atomic write of the same file
// removes it: a crashed write leaves nothing that outlives the next one.
constexpr std::size_t kTemporaryTagLength = 6;

std::string temporaryPrefix(const fs::path& path) { return "." + path.filename().string() + "."; }

// A fresh temporary name for `path`, from the same letters as mkstemp uses.
fs::path temporaryName(const fs::path& path) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kTemporaryTagLength] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& byte : random)
      byte = static_cast<unsigned char>(seed = seed * 1103515245 + 12345);
  }
  std::string tag;
  for (unsigned char byte : random) tag.push_back(letters[byte % (sizeof letters - 1)]);
  return path.parent_path() / (temporaryPrefix(path) + tag);
}

// Removes the temporary files of `path` that no live writer holds. Reads the directory with
// readdir, which asks nothing about the entries whose names do not fit.
void removeAbandonedTemporaries(const fs::path& path) {
  const std::string prefix = temporaryPrefix(path);
  DIR* directory = ::opendir(path.parent_path().c_str());
  if (!directory) return;
  const int directoryFd = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kTemporaryTagLength || !name.starts_with(prefix)) continue;
    FileDescriptor file(::openat(directoryFd, entry->d_name,
                                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat opened, named;
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is still at work
    // Only when the name still is the file that was found unheld (a writer may have renamed
    // it over its target meanwhile).
    if (::fstatat(directoryFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlinkat(directoryFd, entry->d_name, 0);
    }
  }
  ::closedir(directory);
}

// Writes the data to the open, locked temporary file `named`, then renames it over `path`.
bool writeAndReplace(int fd, std::string_view data, const fs::path& path, const fs::path& named,
                     std::string* error) {
  if (!writeAll(fd, data) || ::fsync(fd) != 0) return fail(error, "cannot write", path, errno);
  if (::rename(named.c_str(), path.c_str()) != 0) return fail(error, "cannot replace", path, errno);
  return true;
}

// Through a file without a name (O_TMPFILE), which a crash during the write cannot leave behind;
// it is given a temporary name only for the rename. None when the file system cannot do it.
std::optional<bool> writeThroughUnnamedFile(std::string_view data, const fs::path& path,
                                            std::string* error) {
  FileDescriptor file(::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!file.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return fail(error, "cannot create a temporary file for", path, errno);
  }
  ::flock(file.get(), LOCK_EX | LOCK_NB);  // nobody else can hold a file that has no name
  if (!writeAll(file.get(), data) || ::fsync(file.get()) != 0) {
    return fail(error, "cannot write", path, errno);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  fs::path named;
  for (int attempt = 0;; ++attempt) {
    named = temporaryName(path);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno == EEXIST && attempt < 100) continue;
    if (errno == ENOENT || errno == EXDEV || errno == EPERM) return std::nullopt;  // no /proc
    return fail(error, "cannot create a temporary file for", path, errno);
  }
  if (::rename(named.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(named.c_str());
    return fail(error, "cannot replace", path, code);
  }
  if (!file.close()) return fail(error, "cannot write", path, errno);
  return true;
}

bool writeAtomically(std::string_view data, const fs::path& path, std::string* error) {
  removeAbandonedTemporaries(path);
  if (std::optional<bool> written = writeThroughUnnamedFile(data, path, error)) return *written;
  // The temporary file is hidden, so that listings that skip hidden files never see it.
  std::string temporary = (path.parent_path() / (temporaryPrefix(path) + "XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) return fail(error, "cannot create a temporary file for", path, errno);
  ::flock(file.get(), LOCK_EX | LOCK_NB);
  bool written = writeAndReplace(file.get(), data, path, temporary, error);
  if (!written) ::unlink(temporary.c_str());
  if (!file.close() && written) return fail(error, "cannot write", path, errno);
  return written;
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
  return namesAFile(path) && ::stat(path.c_str(), &status) == 0;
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

std::optional<std::string> FileManager::readData(const URL& url, std::string* error,
                                                 std::size_t maxLength) const {
  std::optional<fs::path> path = filePathOf(url, error);
  if (!path) return std::nullopt;
  return readRegularFile(*path, maxLength, error);
}

bool FileManager::writeData(std::string_view data, const URL& url, DataWritingOptions options,
                            std::string* error) const {
  std::optional<fs::path> path = filePathOf(url, error);
  if (!path) return false;
  return options == DataWritingOptions::atomic ? writeAtomically(data, *path, error)
                                               : writeInPlace(data, *path, error);
}

}  // namespace ravo::foundation
