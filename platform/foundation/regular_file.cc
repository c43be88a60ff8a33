#include "platform/foundation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
  // Non-blocking, so that opening a named pipe without a writer returns at once; the kind of
  // file is then checked on what was opened, not on the name, which may change meanwhile.
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return fail(error, path, std::strerror(errno));
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return fail(error, path, std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return fail(error, path, std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) return fail(error, path, "not a regular file");
  const auto tooLarge = "larger than " + std::to_string(maxLength) + " bytes";
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > maxLength) {
    return fail(error, path, tooLarge);
  }

  // The file may grow while it is read: one byte beyond the limit is enough to tell.
  std::string data;
  data.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (data.size() > maxLength) return fail(error, path, tooLarge);
      data.resize(std::min(maxLength + 1, data.size() * 2));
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
