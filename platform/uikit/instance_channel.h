// One running application per device. The first `app` of a device holds a write lock on
// <run>/app.lock and serves <run>/app.sock (mode 0600), where <run>, $DEVICE_ROOT/run, is a
// directory of this user's own that nobody else may write to (mode 0700). A later start hands
// its launch request to it there and ends.
//
// Both files are reached through the opened run directory, never through the spelling of its
// path, so that every start of a device meets the same socket, however long the path is and
// whichever link names the device. A client hands its request only to the process that holds
// the lock (the socket's peer must be the lock's holder), so that a process that binds the
// socket without being the instance gets nothing; only processes of the same user are served.
// The lock alone decides which process is the instance: one that holds it but cannot serve
// still keeps later starts from running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/uikit/launch_request.h"

namespace ravo::uikit {

class InstanceChannel {
 public:
  using RequestHandler = std::function<void(LaunchRequest request)>;

  // The longest request line that the channel takes, in bytes.
  static constexpr size_t kMaxRequestBytes = 64 * 1024;

  struct Claim {
    // This process is the running instance (it holds the lock)...
    std::unique_ptr<InstanceChannel> channel;
    bool anotherInstanceRuns = false;  // ...or another process is.
    // With a channel: why it cannot serve later starts (empty when it serves). Without one and
    // without another instance: why the lock cannot be taken.
    std::string error;
  };
  // Makes this process the running instance of `runDirectory`, handing every request that
  // arrives to `onRequest` on the channel's own thread. Whatever lies at the socket's place
  // (left by an instance that has ended, or bound by a process that is none) is replaced.
  static Claim claim(const std::filesystem::path& runDirectory, RequestHandler onRequest);

  // Whether requests can reach this instance.
  bool serving() const { return listenFd_ >= 0; }

  struct Delivery {
    bool accepted = false;
    pid_t instance = 0;  // the process that took the request
    std::string error;   // why not, in words
    explicit operator bool() const { return accepted; }
  };
  // Hands `request` to the running instance; accepted once it has taken it. Waits up to
  // `timeout` for an instance that is still starting to listen (and to replace a socket that
  // is not its own).
  static Delivery send(const std::filesystem::path& runDirectory, const LaunchRequest& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Stops serving, removes the socket (when it is still its own) and releases the lock.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

 private:
  // `listenFd` is -1 when the instance cannot serve; `socketInode` is the socket it bound.
  InstanceChannel(int directoryFd, int lockFd, int listenFd, ino_t socketInode,
                  RequestHandler onRequest);
  void serve();
  void answer(int connection);

  int directoryFd_;
  int lockFd_;
  int listenFd_;
  ino_t socketInode_;
  int wakeFds_[2] = {-1, -1};
  RequestHandler onRequest_;
  std::thread thread_;
};

}  // namespace ravo::uikit
