// Binding an HTTP server to a port that it has alone. The HTTP library's default socket options
// let a second server bind a port that another one already listens on, and the system would
// then split the connections between the two; a tool refuses such a port instead.
#pragma once

#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace ravo::tools {

// Binds `server` to `host`:`port` (0: a free port that the system picks) with the address
// reusable but not shared. The port bound, or none with the system's reason in `error` (such as
// "Address already in use").
std::optional<int> bindExclusivePort(httplib::Server& server, const std::string& host, int port,
                                     std::string& error);

}  // namespace ravo::tools
