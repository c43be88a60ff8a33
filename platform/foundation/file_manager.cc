#include "platform/foundation/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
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

// Temporary files of atomic writes are named ".<name>.~saving.<tag>" beside their file: <tag>
// is 12 random letters and digits and 4 check letters made from them and the file's whole name,
// so a name that merely looks like one (a user's ".notes.txt.backup", another program's
// temporary file) is never taken for one. A long name is cut in the temporary name; the check
// letters still tie it to its file.
//
// A writer holds an exclusive lock on its temporary file whenever the file has that name, so
// one that nobody holds was left by a writer that died, and the next atomic write of the same
// file removes it. Only where the file system cannot create a file without a name is there a
// moment between creating the named file and locking it; a writer that finds after locking
// that a sweep took its file meanwhile starts over with a new one.
constexpr std::string_view kTemporaryMarker = ".~saving.";
constexpr std::size_t kRandomLength = 12;
constexpr std::size_t kCheckLength = 4;
constexpr std::size_t kMaxNameLength = 255;  // NAME_MAX of the file systems Linux mounts
constexpr std::string_view kTagLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".<name>.~saving.", with the name cut (at a character boundary) so that the whole temporary
// name fits in a directory entry.
std::string temporaryPrefix(const std::string& name) {
  constexpr std::size_t room =
      kMaxNameLength - 1 - kTemporaryMarker.size() - kRandomLength - kCheckLength;
  std::size_t kept = std::min(name.size(), room);
  while (kept > 0 && kept < name.size() &&
         (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) {
    --kept;  // not inside a UTF-8 sequence
  }
  return "." + name.substr(0, kept) + std::string(kTemporaryMarker);
}

// The check letters of a temporary name: FNV-1a over the file's name and the random letters.
std::string checkLetters(std::string_view name, std::string_view random) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  auto mix = [&hash](std::string_view bytes) {
    for (char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3u;
  };
  mix(name);
  mix(std::string_view("/", 1));
  mix(random);
  std::string letters;
  for (std::size_t i = 0; i < kCheckLength; ++i, hash /= kTagLetters.size()) {
    letters.push_back(kTagLetters[hash % kTagLetters.size()]);
  }
  return letters;
}

// A fresh temporary name for `path`.
fs::path temporaryName(const fs::path& path) {
  unsigned char random[kRandomLength] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& byte : random)
      byte = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
  }
  std::string tag;
  for (unsigned char byte : random) tag.push_back(kTagLetters[byte % kTagLetters.size()]);
  const std::string name = path.filename().string();
  return path.parent_path() / (temporaryPrefix(name) + tag + checkLetters(name, tag));
}

// True when `entry` is a name that temporaryName gives for the file `name`.
bool isTemporaryNameOf(std::string_view entry, const std::string& name, std::string_view prefix) {
  if (entry.size() != prefix.size() + kRandomLength + kCheckLength || !entry.starts_with(prefix)) {
    return false;
  }
  const std::string_view random = entry.substr(prefix.size(), kRandomLength);
  if (random.find_first_not_of(kTagLetters) != std::string_view::npos) return false;
  return entry.substr(prefix.size() + kRandomLength) == checkLetters(name, random);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary files of `path` that no live writer holds. Reads the directory with
// readdir, which asks nothing about the entries whose names do not fit.
void removeAbandonedTemporaries(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string prefix = temporaryPrefix(name);
  DIR* directory = ::opendir(path.parent_path().c_str());
  if (!directory) return;
  const int directoryFd = ::dirfd(directory);
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!isTemporaryNameOf(entry->d_name, name, prefix)) continue;
    FileDescriptor file(::openat(directoryFd, entry->d_name,
                                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat opened, named;
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // A shared lock is refused while a writer holds its exclusive one, and, held, keeps a
    // writer that has just created the file from locking it (that writer then starts over). A
    // file system without locks refuses it too: there nothing is removed.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) continue;
    // Only when the name still is the file that was found unheld (a writer may have renamed
    // it over its target meanwhile).
    if (::fstatat(directoryFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(named, opened)) {
      ::unlinkat(directoryFd, entry->d_name, 0);
    }
  }
  ::closedir(directory);
}

// How often a writer makes a new temporary name when one is taken or swept away under it.
constexpr int kNamingAttempts = 100;

// Through a file without a name (O_TMPFILE), which a crash during the write cannot leave behind;
// it is given a temporary name only for the rename, under its writer's lock. None when the
// file system cannot do it.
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
    if (errno == EEXIST && attempt < kNamingAttempts) continue;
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

// A new temporary file for `path`, created under its name and then locked, that still has its
// name once it is locked: its descriptor, or -1 (with the error) when none can be made.
int lockedTemporaryFile(const fs::path& path, fs::path& named, std::string* error) {
  for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
    named = temporaryName(path);
    FileDescriptor file(
        ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
      if (errno == EEXIST) continue;
      fail(error, "cannot create a temporary file for", path, errno);
      return -1;
    }
    struct stat opened, current;
    if (::fstat(file.get(), &opened) != 0) {
      fail(error, "cannot create a temporary file for", path, errno);
      return -1;
    }
    // Refused only while a sweep holds the file: it is about to remove it, or has let it go.
    // On a file system without locks nobody can hold it, and no sweep removes it either.
    const bool swept = ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const bool stillNamed = ::lstat(named.c_str(), &current) == 0 && sameFile(current, opened);
    if (!swept && stillNamed) return file.release();
    if (stillNamed) ::unlink(named.c_str());
  }
  fail(error, "cannot create a temporary file for", path, EEXIST);
  return -1;
}

bool writeAtomically(std::string_view data, const fs::path& path, std::string* error) {
  removeAbandonedTemporaries(path);
  if (std::optional<bool> written = writeThroughUnnamedFile(data, path, error)) return *written;
  // The temporary file is hidden, so that listings that skip hidden files never see it.
  fs::path named;
  FileDescriptor file(lockedTemporaryFile(path, named, error));
  if (!file.valid()) return false;
  bool written = true;
  if (!writeAll(file.get(), data) || ::fsync(file.get()) != 0) {
    written = fail(error, "cannot write", path, errno);
  } else if (::rename(named.c_str(), path.c_str()) != 0) {
    written = fail(error, "cannot replace", path, errno);
  }
  if (!written) ::unlink(named.c_str());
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
  static auto* manager = new FileManager;  // outlives threads still saving at exit
  return *manager;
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
