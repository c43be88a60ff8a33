#include "platform/foundation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/foundation/file_descriptor.h"

namespace ravo::foundation {
namespace {

std::optional<std::string> fail(std::string* error, const std::filesystem::path& path,
                                std::string_view why) {
  if (error) *error = "cannot read " + path.string() + ": " + std::string(why);
  return std::nullopt;
}

}  // namespace

bool namesAFile(const std::filesystem::path& path) {
  return !path.empty() && path.native().find('\0') == std::string::npos;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxLength,
                                           std::string* error) {
  if (!namesAFile(path)) return fail(error, path, "the path names no file");
  const std::string& name = path.native();
  auto kindProblem = [](const struct stat& status) -> std::optional<std::string> {
    if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    return std::nullopt;
  };
  // Anything but a regular file is refused before it is opened: opening a named pipe or a
  // device can wake, or hold up, whoever is at its other end.
  struct stat named;
  if (::stat(name.c_str(), &named) != 0) return fail(error, path, std::strerror(errno));
  if (auto problem = kindProblem(named)) return fail(error, path, *problem);
  // Non-blocking, so that a named pipe put in its place meanwhile returns at once; the kind of
  // file is then checked again on what was opened, not on the name.
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return fail(error, path, std::strerror(errno));
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return fail(error, path, std::strerror(errno));
  if (auto problem = kindProblem(status)) return fail(error, path, *problem);
  // A regular file is read as usual: some file systems answer a non-blocking read of one with
  // "try again".
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(error, path, std::strerror(errno));
  }
  const auto tooLarge = "larger than " + std::to_string(maxLength) + " bytes";
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maxLength) {
    return fail(error, path, tooLarge);
  }

  // The file may grow while it is read: one byte beyond the limit is enough to tell.
  const std::size_t bound = maxLength == SIZE_MAX ? maxLength : maxLength + 1;
  std::string data;
  data.resize(std::min(bound, static_cast<std::size_t>(status.st_size) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (data.size() > maxLength) return fail(error, path, tooLarge);
      data.resize(std::min(bound, data.size() * 2));
    }
    ssize_t count = ::read(file.get(), data.data() + filled, data.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(error, path, std::strerror(errno));
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  data.resize(filled);
  return data;
}

}  // namespace ravo::foundation
