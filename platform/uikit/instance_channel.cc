#include "platform/uikit/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace ravo::uikit {

namespace {
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr int kIOTimeoutMs = 2000;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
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
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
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

  // Holding the lock, any socket here was left by an instance that has ended.
  auto socketPath = runDirectory / "app.sock";
  auto address = socketAddress(socketPath);
  if (!address) {
    result.error = "socket path too long: " + socketPath.string();
    return result;
  }
  unlink(socketPath.c_str());
  FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  bool listening =
      listener.get() >= 0 &&
      bind(listener.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) == 0 &&
      chmod(socketPath.c_str(), 0600) == 0 && listen(listener.get(), 8) == 0;
  if (!listening) {
    result.error = "cannot listen on " + socketPath.string() + ": " + strerror(errno);
    return result;
  }
  result.channel.reset(
      new InstanceChannel(lock.release(), listener.release(), socketPath, std::move(onRequest)));
  if (result.channel->wakeFds_[0] < 0) {
    result.channel.reset();
    result.error = "cannot make a pipe";
  }
  return result;
}

InstanceChannel::InstanceChannel(int lockFd, int listenFd, std::filesystem::path socketPath,
                                 RequestHandler onRequest)
    : lockFd_(lockFd),
      listenFd_(listenFd),
      socketPath_(std::move(socketPath)),
      onRequest_(std::move(onRequest)) {
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
    wakeFds_[0] = wakeFds_[1] = -1;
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
  unlink(socketPath_.c_str());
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

bool InstanceChannel::send(const std::filesystem::path& runDirectory, const LaunchRequest& request,
                           std::chrono::milliseconds timeout) {
  auto address = socketAddress(runDirectory / "app.sock");
  if (!address) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    FileDescriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return false;
    if (connect(connection.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) == 0) {
      if (!peerIsSameUser(connection.get())) return false;
      if (!writeAll(connection.get(), encodeLaunchRequest(request) + "\n")) return false;
      auto reply = readLine(connection.get());
      return reply == "ok";
    }
    // The running instance may not be listening yet.
    bool notYet = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN;
    if (!notYet || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace ravo::uikit
