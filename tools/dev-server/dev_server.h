// What dev-server answers for a folder: GET /index.bundle gives the folder's index.js as it
// stands (read afresh on every request, so that edits show on the next start of `app`), and GET
// /status answers "packager-status:running". index.js is read as every file from outside is: a
// regular file only, opened without blocking and up to kMaxBundleLength bytes, so that a named
// pipe or a device in its place can neither hold a request up nor fill the memory; any other
// index.js is answered 500 with the reason, which also goes to standard error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/regular_file.h"

namespace httplib {
class Server;
}

namespace ravo::tools {

inline constexpr std::size_t kMaxBundleLength = foundation::kDefaultReadLimit;

// The folder's index.js, or none with the reason in `error`.
std::optional<std::string> readBundle(const std::filesystem::path& folder, std::string& error);

// Answers the folder's requests on `server`.
void serveApplication(httplib::Server& server, const std::filesystem::path& folder);

}  // namespace ravo::tools
