#include "platform/uikit/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/foundation/file_descriptor.h"

namespace ravo::uikit {

namespace {
constexpr size_t kMaxRequestBytes = InstanceChannel::kMaxRequestBytes;
constexpr int kIOTimeoutMs = 2000;
constexpr const char* kLockName = "app.lock";
constexpr const char* kSocketName = "app.sock";

using foundation::FileDescriptor;
using DirectoryIdentity = std::pair<dev_t, ino_t>;

// The run directories whose lock this process holds. The lock is a record lock, whose holder
// the kernel names to anyone who asks; it belongs to the process and ends when the process
// closes any descriptor of the lock file, so the process never opens the lock file of a device
// it holds a second time, and answers for such a device from here.
struct HeldDevices {
  std::mutex mutex;
  std::set<DirectoryIdentity> devices;
};

HeldDevices& heldDevices() {
  static auto* held = new HeldDevices;  // never destroyed: channels may outlive static objects
  return *held;
}

std::string errorText(int error) { return std::strerror(error); }

// A device's run directory, opened and checked.
struct RunDirectory {
  RunDirectory(int descriptor, DirectoryIdentity identity, std::string path)
      : fd(descriptor), identity(identity), path(std::move(path)) {}
  FileDescriptor fd;
  DirectoryIdentity identity;
  std::string path;  // where it is, for messages
};

// Opens `path` as a run directory: a directory (not a link) of this user's own that nobody else
// can write to. With `create`, makes it (mode 0700) when it is missing, and takes other users'
// access away from one that has it.
std::unique_ptr<RunDirectory> openRunDirectory(const std::filesystem::path& path, bool create,
                                               std::string& error) {
  if (create) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make " + path.string() + ": " + errorText(errno);
      return nullptr;
    }
  }
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int reason = errno;
    struct stat link {};
    const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    error = "cannot open " + path.string() + ": " +
            (isLink ? std::string("it is a symbolic link") : errorText(reason));
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    error = "cannot examine " + path.string() + ": " + errorText(errno);
    return nullptr;
  }
  if (info.st_uid != geteuid()) {
    error = path.string() + " belongs to another user";
    return nullptr;
  }
  if ((info.st_mode & 077) != 0 && !(create && fchmod(fd.get(), 0700) == 0)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    error = path.string() + " is open to other users (mode " + mode + ")";
    return nullptr;
  }
  std::error_code unknown;
  auto canonical =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), unknown);
  return std::make_unique<RunDirectory>(fd.release(), DirectoryIdentity{info.st_dev, info.st_ino},
                                        unknown ? path.string() : canonical.string());
}

bool heldHere(const DirectoryIdentity& identity) {
  auto& held = heldDevices();
  std::lock_guard lock(held.mutex);
  return held.devices.contains(identity);
}

// The socket's address, through the opened directory: the kernel follows /proc/self/fd/N to the
// directory itself, so the address is short and the same file whatever the path's spelling.
struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = sizeof(sockaddr_un);
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&address); }
};

SocketAddress socketAddress(int directoryFd) {
  SocketAddress socket;
  socket.address.sun_family = AF_UNIX;
  std::snprintf(socket.address.sun_path, sizeof socket.address.sun_path, "/proc/self/fd/%d/%s",
                directoryFd, kSocketName);
  return socket;
}

// Who holds the device's lock: nobody, or a process (0 when the lock is not one that an
// instance takes: a write lock on the whole file).
struct LockHolder {
  bool locked = false;
  pid_t pid = 0;
};

LockHolder lockHolder(int lockFd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(lockFd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return {};
  bool instanceLock = probe.l_type == F_WRLCK && probe.l_start == 0 && probe.l_len == 0;
  return {true, instanceLock ? probe.l_pid : 0};
}

std::optional<ucred> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials;
}

bool peerIsSameUser(int fd) {
  auto credentials = peerCredentials(fd);
  return credentials && credentials->uid == geteuid();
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
  auto directory = openRunDirectory(runDirectory, /*create=*/true, result.error);
  if (!directory) return result;
  const std::string lockPath = directory->path + "/" + kLockName;

  auto& held = heldDevices();
  std::lock_guard heldLock(held.mutex);
  if (held.devices.contains(directory->identity)) {
    result.anotherInstanceRuns = true;  // this very process
    return result;
  }
  FileDescriptor lock(
      openat(directory->fd.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    result.error = "cannot open " + lockPath + ": " + errorText(errno);
    return result;
  }
  struct stat lockInfo {};
  if (fstat(lock.get(), &lockInfo) != 0 || !S_ISREG(lockInfo.st_mode) ||
      lockInfo.st_uid != geteuid()) {
    result.error = lockPath + " is not a file of this user's own";
    return result;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(lock.get(), F_SETLK, &whole) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      result.anotherInstanceRuns = true;
    } else {
      result.error = "cannot lock " + lockPath + ": " + errorText(errno);
    }
    return result;
  }
  held.devices.insert(directory->identity);

  // Holding the lock, this process is the instance, whether or not it can serve; whatever is
  // at the socket's place was left by an instance that has ended or bound by a process that is
  // none, and no start hands a request to it.
  const int directoryFd = directory->fd.get();
  unlinkat(directoryFd, kSocketName, 0);
  auto address = socketAddress(directoryFd);
  FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct stat socketInfo {};
  bool listening = listener.valid() && bind(listener.get(), address.get(), address.length) == 0 &&
                   fchmodat(directoryFd, kSocketName, 0600, 0) == 0 &&
                   fstatat(directoryFd, kSocketName, &socketInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
                   listen(listener.get(), 8) == 0;
  if (!listening) {
    result.error =
        "cannot listen on " + directory->path + "/" + kSocketName + ": " + errorText(errno);
    result.channel.reset(new InstanceChannel(directory->fd.release(), lock.release(), -1, 0, {}));
    return result;
  }
  result.channel.reset(new InstanceChannel(directory->fd.release(), lock.release(),
                                           listener.release(), socketInfo.st_ino,
                                           std::move(onRequest)));
  if (!result.channel->serving()) result.error = "cannot make a pipe";
  return result;
}

InstanceChannel::InstanceChannel(int directoryFd, int lockFd, int listenFd, ino_t socketInode,
                                 RequestHandler onRequest)
    : directoryFd_(directoryFd),
      lockFd_(lockFd),
      listenFd_(listenFd),
      socketInode_(socketInode),
      onRequest_(std::move(onRequest)) {
  if (listenFd_ < 0) return;
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
    wakeFds_[0] = wakeFds_[1] = -1;
    close(std::exchange(listenFd_, -1));
    unlinkat(directoryFd_, kSocketName, 0);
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
  // Only the socket this instance bound: one that has taken its place is not its to remove.
  struct stat socketInfo {};
  if (listenFd_ >= 0 && fstatat(directoryFd_, kSocketName, &socketInfo, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISSOCK(socketInfo.st_mode) && socketInfo.st_ino == socketInode_) {
    unlinkat(directoryFd_, kSocketName, 0);
  }
  for (int fd : {wakeFds_[0], wakeFds_[1], listenFd_}) {
    if (fd >= 0) close(fd);
  }
  // The lock ends with its descriptor; only then may this process take it again.
  struct stat directoryInfo {};
  const bool known = fstat(directoryFd_, &directoryInfo) == 0;
  auto& held = heldDevices();
  std::lock_guard lock(held.mutex);
  close(lockFd_);
  if (known) held.devices.erase({directoryInfo.st_dev, directoryInfo.st_ino});
  close(directoryFd_);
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
  std::string problem;
  auto directory = openRunDirectory(runDirectory, /*create=*/false, problem);
  if (!directory) {
    delivery.error = "no running application can be reached: " + problem;
    return delivery;
  }
  const std::string socketPath = directory->path + "/" + kSocketName;

  // The process that holds the device: this one itself, or the holder of the lock.
  const bool ownDevice = heldHere(directory->identity);
  FileDescriptor lock(
      ownDevice ? -1 : openat(directory->fd.get(), kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!ownDevice) {
    if (!lock.valid()) {
      delivery.error = "no running application holds the device: cannot open " + directory->path +
                       "/" + kLockName + ": " + errorText(errno);
      return delivery;
    }
  }
  auto holder = [&] { return ownDevice ? LockHolder{true, getpid()} : lockHolder(lock.get()); };

  auto address = socketAddress(directory->fd.get());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const LockHolder instance = holder();
    if (!instance.locked) {
      delivery.error =
          "the application that held " + directory->path + " has ended: it cannot take requests";
      return delivery;
    }
    FileDescriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid()) {
      delivery.error = "cannot make a socket: " + errorText(errno);
      return delivery;
    }
    if (connect(connection.get(), address.get(), address.length) == 0) {
      auto peer = peerCredentials(connection.get());
      if (!peer || peer->uid != geteuid()) {
        delivery.error = socketPath + " is served by another user";
        return delivery;
      }
      if (peer->pid == instance.pid && instance.pid > 0) {
        if (!writeAll(connection.get(), line + "\n")) {
          delivery.error = "the running application hung up before it took the request";
          return delivery;
        }
        auto reply = readLine(connection.get());
        delivery.accepted = reply == "ok";
        if (delivery.accepted) delivery.instance = peer->pid;
        if (!reply) {
          delivery.error = "the running application did not answer";
        } else if (!delivery.accepted) {
          delivery.error = "the running application could not read the request";
        }
        return delivery;
      }
      // Not the instance: nothing is said to it. The instance may be about to replace it.
      problem = socketPath + " is served by process " + std::to_string(peer->pid) +
                ", which does not hold the device (" +
                (instance.pid > 0 ? "process " + std::to_string(instance.pid) + " does"
                                  : std::string("its lock is not an application's")) +
                "): the request was not handed to it";
    } else {
      // The running instance may not be listening yet.
      const int reason = errno;
      if (reason != ENOENT && reason != ECONNREFUSED && reason != EAGAIN) {
        delivery.error = "cannot connect to " + socketPath + ": " + errorText(reason);
        return delivery;
      }
      problem = "no running application listens on " + socketPath + " (" + errorText(reason) +
                "): it cannot take requests";
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      delivery.error = problem;
      return delivery;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace ravo::uikit
