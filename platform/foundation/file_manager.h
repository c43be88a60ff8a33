// Files and directories, as the platform's file manager offers them: the app group's container
// URL, existence tests, creating, listing and removing items, and reading and writing whole
// files. Every operation works on file URLs; none throws. A failure gives false or none and,
// when `error` is given, a short English description of what went wrong. A URL whose path
// holds a NUL character names no file: every operation fails on it and touches nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/regular_file.h"
#include "platform/foundation/url.h"

namespace ravo::foundation {

using Date = std::chrono::system_clock::time_point;

// Properties that a directory listing can fetch with each entry.
enum class URLResourceKey { contentModificationDate };

enum class DirectoryEnumerationOptions { none, skipsHiddenFiles };

// none: the file is opened, truncated and written in place.
// atomic: the data goes to a temporary file in the same directory, which is then renamed over
// the file, so that a reader sees either the old or the whole new content. A temporary file
// that a killed writer left (hidden, ".<name>.~saving." and a tag of its own) is removed by the
// next atomic write of the same file; no other file is, nor one that a live writer holds, so
// that concurrent atomic writes of one file all succeed, the last one's content winning.
enum class DataWritingOptions { none, atomic };

// One entry of a directory listing.
struct DirectoryEntry {
  URL url;
  // The time the entry's content last changed, when it was asked for and could be read. A
  // symbolic link reports its target's date, so a link whose target is missing has none.
  std::optional<Date> contentModificationDate;
};

class FileManager {
 public:
  // The process's shared file manager.
  static FileManager& defaultManager();

  // The directory URL of the app group's container; none when the device gives no container
  // for the group (see appGroupContainerPath).
  std::optional<URL> containerURLForSecurityApplicationGroupIdentifier(
      std::string_view groupIdentifier) const;

  // True when something exists at `path`, following symbolic links.
  bool fileExistsAtPath(const std::filesystem::path& path) const;

  // Creates the directory of a file URL. With intermediate directories, missing parents are
  // created too and an existing directory counts as success; without, the parent must exist
  // and the directory must not.
  bool createDirectoryAtURL(const URL& url, bool withIntermediateDirectories,
                            std::string* error = nullptr) const;

  // The immediate entries of a directory, in no particular order, each with the properties of
  // `keys` that could be read. Hidden entries (names starting with ".") are left out with
  // skipsHiddenFiles. None when the URL is no file URL or the directory cannot be read.
  std::optional<std::vector<DirectoryEntry>> contentsOfDirectoryAtURL(
      const URL& url, const std::vector<URLResourceKey>& keys, DirectoryEnumerationOptions options,
      std::string* error = nullptr) const;

  // Removes the item at a file URL: a file, a symbolic link (not its target) or a directory
  // with everything inside it. False when nothing was there or it could not be removed.
  bool removeItemAtURL(const URL& url, std::string* error = nullptr) const;

  // The whole content of the regular file at a file URL, read without blocking and only up to
  // `maxLength` bytes; none when it cannot be read, is no regular file (a named pipe, a device)
  // or is larger (see readRegularFile).
  std::optional<std::string> readData(const URL& url, std::string* error = nullptr,
                                      std::size_t maxLength = kDefaultReadLimit) const;

  // Writes `data` as the whole content of the file at a file URL, creating or replacing it.
  bool writeData(std::string_view data, const URL& url,
                 DataWritingOptions options = DataWritingOptions::none,
                 std::string* error = nullptr) const;
};

}  // namespace ravo::foundation
