#include "tools/server/exclusive_port.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ravo::tools {

std::optional<int> bindExclusivePort(httplib::Server& server, const std::string& host, int port,
                                     std::string& error) {
  // SO_REUSEADDR alone lets a restarted tool bind while old connections linger; unlike
  // SO_REUSEPORT it never lets two sockets listen on one port.
  server.set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  const int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound > 0) return bound;
  // The library closes the socket after the failed bind or listen, which leaves errno as the
  // failing call set it.
  error = errno != 0 ? std::strerror(errno) : "the address cannot be bound";
  return std::nullopt;
}

}  // namespace ravo::tools
