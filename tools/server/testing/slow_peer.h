// A peer of a server under test that takes its time: it connects to 127.0.0.1:PORT, sends its
// request and reads the answer a few bytes at a time, a pause between each, until it is stopped
// (or the server closes the connection), so that a server that waits for it is held up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace ravo::testing {

class SlowPeer {
 public:
  // Sends `request` byte by byte once `sendWhole` bytes have gone at once (all of it: none
  // dripped), then reads the answer `chunk` bytes at a time.
  SlowPeer(int port, std::string request, std::size_t sendWhole, std::size_t chunk = 64,
           std::chrono::milliseconds pause = std::chrono::milliseconds(200)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive buffer, so that an answer of any size soon waits for this peer.
    const int small = 4096;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected_) return;
    thread_ = std::thread([this, request = std::move(request), sendWhole, chunk, pause] {
      std::size_t sent = std::min(sendWhole, request.size());
      if (::send(socket_, request.data(), sent, MSG_NOSIGNAL) < 0) return;
      while (!stopped_ && sent < request.size()) {
        if (::send(socket_, request.data() + sent, 1, MSG_NOSIGNAL) < 0) return;
        ++sent;
        std::this_thread::sleep_for(pause);
      }
      std::string buffer(chunk, '\0');
      while (!stopped_) {
        pollfd readable{socket_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(pause.count())) > 0) {
          const ssize_t count = ::recv(socket_, buffer.data(), buffer.size(), 0);
          if (count <= 0) return;
          received_ += static_cast<std::size_t>(count);
        }
        std::this_thread::sleep_for(pause);
      }
    });
  }
  ~SlowPeer() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
  }
  SlowPeer(const SlowPeer&) = delete;
  SlowPeer& operator=(const SlowPeer&) = delete;

  bool connected() const { return connected_; }
  // Bytes of the answer read so far.
  std::size_t received() const { return received_; }

 private:
  int socket_ = -1;
  bool connected_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

}  // namespace ravo::testing
