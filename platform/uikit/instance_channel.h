// One running application per device. The first `app` of a DEVICE_ROOT holds the lock
// <run>/app.lock and serves <run>/app.sock (mode 0600, <run> is $DEVICE_ROOT/run); a later start
// hands its launch request to it there and ends. Only processes of the same user are served, and
// a client only talks to a server of its own user (peer credentials).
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

  struct Claim {
    std::unique_ptr<InstanceChannel> channel;  // this process is the running instance
    bool anotherInstanceRuns = false;          // or another process is
    std::string error;  // neither: the run directory or the socket cannot be used
  };
  // Makes this process the running instance of `runDirectory`, handing every request that
  // arrives to `onRequest` on the channel's own thread. A socket left by an instance that has
  // ended is replaced.
  static Claim claim(const std::filesystem::path& runDirectory, RequestHandler onRequest);

  // Hands `request` to the running instance; true once it has accepted it. Waits up to
  // `timeout` for an instance that is still starting to listen.
  static bool send(const std::filesystem::path& runDirectory, const LaunchRequest& request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Stops serving, removes the socket and releases the lock.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

 private:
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
