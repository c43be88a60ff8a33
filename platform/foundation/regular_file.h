// Reading a whole file that comes from outside. Only a regular file is read: it is opened
// without blocking, so that a named pipe or a device in its place never holds the reader up,
// and it is read only up to a size limit, so that the memory a read takes stays bounded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ravo::foundation {

// The size limit of whole-file reads that name none of their own: far above any file the
// system writes itself (a full scans file is well under a megabyte).
inline constexpr std::size_t kDefaultReadLimit = 16 * 1024 * 1024;

// True when `path` can reach the system as it is: an empty path names nothing, and one
// holding a NUL character would name another file once cut there as a C string (a parent
// directory, a shorter name).
bool namesAFile(const std::filesystem::path& path);

// The whole content of the file at `path`, following links; none, with a short English
// description in `error` when given, when nothing is there, when it is no regular file (a
// directory, a named pipe, a device, a socket), when it holds more than `maxLength` bytes, or
// when it cannot be read. A path that holds a NUL character names no file.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           std::size_t maxLength = kDefaultReadLimit,
                                           std::string* error = nullptr);

}  // namespace ravo::foundation
