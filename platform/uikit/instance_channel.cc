#include "platform/uikit/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/foundation/file_descriptor.h"

namespace ravo::uikit {

namespace {
constexpr size_t kMaxRequestBytes = InstanceChannel::kMaxRequestBytes;
constexpr int kIOTimeoutMs = 2000;
// The name space of the abstract socket names: a hash of a run directory in it is the name.
constexpr uuid_t kAbstractNameSpace = {0x5b, 0x1e, 0x8c, 0x2a, 0x47, 0x0d, 0x4f, 0x63,
                                       0x9a, 0x21, 0xd4, 0x7e, 0x30, 0xb6, 0x55, 0xc8};

using foundation::FileDescriptor;

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  std::filesystem::path path;  // empty for an abstract name
  std::string description;     // for messages

  sockaddr* get() { return reinterpret_cast<sockaddr*>(&address); }
};

// <run>/app.sock when it fits a socket address; otherwise an abstract name that only this run
// directory gives (a name-based UUID of its canonical path), so that every start agrees on it.
SocketAddress socketAddress(const std::filesystem::path& runDirectory) {
  SocketAddress socket;
  socket.address.sun_family = AF_UNIX;
  const std::filesystem::path path = runDirectory / "app.sock";
  const std::string& text = path.native();
  if (text.size() < sizeof(socket.address.sun_path)) {
    std::memcpy(socket.address.sun_path, text.c_str(), text.size() + 1);
    socket.length = sizeof(socket.address);
    socket.path = path;
    socket.description = text;
    return socket;
  }
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(runDirectory, error);
  if (error) canonical = std::filesystem::absolute(runDirectory, error).lexically_normal();
  uuid_t hash;
  uuid_generate_sha1(hash, kAbstractNameSpace, canonical.c_str(), canonical.native().size());
  char hashText[37];
  uuid_unparse_lower(hash, hashText);
  const std::string name = std::string("ravo-app-") + hashText;
  // An abstract name starts with a NUL byte and is as long as the address says.
  std::memcpy(socket.address.sun_path + 1, name.data(), name.size());
  socket.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  socket.description = "the abstract socket @" + name + " (for " + text + ", too long a path)";
  return socket;
}

bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == geteuid();
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One line, without its newline; none on timeout, error, or a line longer than the limit.
std::optional<std::string> readLine(int fd) {
  std::string line;
  char buffer[4096];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    int ready = poll(&readable, 1, kIOTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) {
      if (end > kMaxRequestBytes) return std::nullopt;
      return line.substr(0, end);
    }
    if (line.size() > kMaxRequestBytes) return std::nullopt;
  }
}
}  // namespace

InstanceChannel::Claim InstanceChannel::claim(const std::filesystem::path& runDirectory,
                                              RequestHandler onRequest) {
  Claim result;
  // 0700, so that the socket is out of others' reach from the moment it is bound.
  std::error_code error;
  std::filesystem::create_directories(runDirectory, error);
  std::filesystem::permissions(runDirectory, std::filesystem::perms::owner_all, error);
  FileDescriptor lock(
      open((runDirectory / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    result.error = "cannot open " + (runDirectory / "app.lock").string() + ": " + strerror(errno);
    return result;
  }
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      result.anotherInstanceRuns = true;
    } else {
      result.error = "cannot lock " + (runDirectory / "app.lock").string() + ": " + strerror(errno);
    }
    return result;
  }

  // Holding the lock, this process is the instance, whether or not it can serve; any socket
  // here was left by an instance that has ended.
  auto address = socketAddress(runDirectory);
  if (!address.path.empty()) unlink(address.path.c_str());
  FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  bool listening = listener.get() >= 0 &&
                   bind(listener.get(), address.get(), address.length) == 0 &&
                   (address.path.empty() || chmod(address.path.c_str(), 0600) == 0) &&
                   listen(listener.get(), 8) == 0;
  if (!listening) {
    result.error = "cannot listen on " + address.description + ": " + strerror(errno);
    result.channel.reset(new InstanceChannel(lock.release(), -1, {}, {}));
    return result;
  }
  result.channel.reset(
      new InstanceChannel(lock.release(), listener.release(), address.path, std::move(onRequest)));
  if (!result.channel->serving()) result.error = "cannot make a pipe";
  return result;
}

InstanceChannel::InstanceChannel(int lockFd, int listenFd, std::filesystem::path socketPath,
                                 RequestHandler onRequest)
    : lockFd_(lockFd),
      listenFd_(listenFd),
      socketPath_(std::move(socketPath)),
      onRequest_(std::move(onRequest)) {
  if (listenFd_ < 0) return;
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
    wakeFds_[0] = wakeFds_[1] = -1;
    close(listenFd_);
    listenFd_ = -1;
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    socketPath_.clear();
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

InstanceChannel::~InstanceChannel() {
  if (thread_.joinable()) {
    char stop = 0;
    while (write(wakeFds_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (!socketPath_.empty()) unlink(socketPath_.c_str());
  for (int fd : {wakeFds_[0], wakeFds_[1], listenFd_, lockFd_}) {
    if (fd >= 0) close(fd);
  }
}

void InstanceChannel::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    FileDescriptor connection(accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) continue;
    answer(connection.get());
  }
}

void InstanceChannel::answer(int connection) {
  if (!peerIsSameUser(connection)) return;
  auto line = readLine(connection);
  auto request = line ? decodeLaunchRequest(*line) : std::nullopt;
  if (!request) {
    writeAll(connection, "error\n");
    return;
  }
  onRequest_(std::move(*request));
  writeAll(connection, "ok\n");
}

InstanceChannel::Delivery InstanceChannel::send(const std::filesystem::path& runDirectory,
                                                const LaunchRequest& request,
                                                std::chrono::milliseconds timeout) {
  Delivery delivery;
  const std::string line = encodeLaunchRequest(request);
  if (line.size() > kMaxRequestBytes) {
    delivery.error = "the request is " + std::to_string(line.size()) +
                     " bytes long, and the running application takes requests of at most " +
                     std::to_string(kMaxRequestBytes) + " bytes (64 KiB)";
    return delivery;
  }
  auto address = socketAddress(runDirectory);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    FileDescriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) {
      delivery.error = std::string("cannot make a socket: ") + strerror(errno);
      return delivery;
    }
    if (connect(connection.get(), address.get(), address.length) == 0) {
      if (!peerIsSameUser(connection.get())) {
        delivery.error = address.description + " is served by another user";
        return delivery;
      }
      if (!writeAll(connection.get(), line + "\n")) {
        delivery.error = "the running application hung up before it took the request";
        return delivery;
      }
      auto reply = readLine(connection.get());
      delivery.accepted = reply == "ok";
      if (!reply) {
        delivery.error = "the running application did not answer";
      } else if (!delivery.accepted) {
        delivery.error = "the running application could not read the request";
      }
      return delivery;
    }
    // The running instance may not be listening yet.
    const int reason = errno;
    bool notYet = reason == ENOENT || reason == ECONNREFUSED || reason == EAGAIN;
    if (!notYet || std::chrono::steady_clock::now() >= deadline) {
      delivery.error = "no running application listens on " + address.description + " (" +
                       strerror(reason) + "): it cannot take requests";
      return delivery;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace ravo::uikit
