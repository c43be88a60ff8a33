// One running application per device. The first `app` of a DEVICE_ROOT holds the lock
// <run>/app.lock and serves <run>/app.sock (mode 0600, <run> is $DEVICE_ROOT/run); a later start
// hands its launch request to it there and ends. Where that path is too long for a socket
// address, the socket has an abstract name made from a hash of the run directory instead. Only
// processes of the same user are served, and a client only talks to a server of its own user
// (peer credentials). The lock alone decides which process is the instance: one that holds it
// but cannot serve still keeps later starts from running.
#pragma once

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
  // arrives to `onRequest` on the channel's own thread. A socket left by an instance that has
  // ended is replaced.
  static Claim claim(const std::filesystem::path& runDirectory, RequestHandler onRequest);

  // Whether requests can reach this instance.
  bool serving() const { return listenFd_ >= 0; }

  struct Delivery {
    bool accepted = false;
    std::string error;  // why not, in words
    explicit operator bool() const { return accepted; }
  };
  // Hands `request` to the running instance; accepted once it has taken it. Waits up to
  // `timeout` for an instance that is still starting to listen.
  static Delivery send(const std::filesystem::path& runDirectory, const LaunchRequest& request,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Stops serving, removes the socket and releases the lock.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

 private:
  // `listenFd` is -1 when the instance cannot serve; `socketPath` is empty for an abstract name.
  InstanceChannel(int lockFd, int listenFd, std::filesystem::path socketPath,
                  RequestHandler onRequest);
  void serve();
  void answer(int connection);

  int lockFd_;
  int listenFd_;
  int wakeFds_[2] = {-1, -1};
  std::filesystem::path socketPath_;
  RequestHandler onRequest_;
  std::thread thread_;
};

}  // namespace ravo::uikit
