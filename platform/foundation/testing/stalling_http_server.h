// An HTTP server on 127.0.0.1 (a port the system picks) for tests of waits on a peer: it answers
// the paths it is given and holds every other request open, never answering, until it goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ravo::testing {

class StallingHTTPServer {
 public:
  // `answers` maps a request path (without the query) to the body of a 200 answer.
  explicit StallingHTTPServer(std::map<std::string, std::string> answers = {})
      : answers_(std::move(answers)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port is left at zero by the value-initialised struct, so bind lets the kernel pick a
    // free port, which getsockname then writes back into the same address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread is started only after port_ is set, and only when socket, bind, listen,
    // getsockname and pipe2 all succeeded; otherwise port() stays -1 and no thread runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingHTTPServer() {
    if (thread_.joinable()) {
      // One byte on the pipe makes wake_[0] readable and ends serve's loop; poll has no timeout,
      // so without it join would wait forever.
      [[maybe_unused]] ssize_t written = write(wake_[1], "x", 1);
      thread_.join();
    }
    // Held connections are closed only here, after the thread has stopped, so a waiting client
    // sees its connection end when the server is destroyed.
    for (int fd : held_) close(fd);
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  StallingHTTPServer(const StallingHTTPServer&) = delete;
  StallingHTTPServer& operator=(const StallingHTTPServer&) = delete;

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // How many requests it holds open so far.
  int heldRequests() const { return heldCount_.load(); }

 private:
  void serve() {
    std::map<int, std::string> reading;  // connection -> what came so far
    for (;;) {
      // The list is rebuilt on each pass because reading changes: index 0 is the wake pipe, 1 the
      // listener, and from 2 on the connections in map order.
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& [fd, text] : reading) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the wake pipe, hangup included, ends serving at once.
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) reading.emplace(connection, std::string());
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        char buffer[4096];
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        // A recv of 0 (the peer closed) or an error drops the connection without an answer.
        if (count <= 0) {
          close(fd);
          reading.erase(fd);
          continue;
        }
        std::string& text = reading[fd];
        text.append(buffer, static_cast<size_t>(count));
        // A request is handled only once the blank line ending its headers has arrived; until then
        // bytes accumulate, and any body is never read.
        if (text.find("\r\n\r\n") == std::string::npos) continue;
        const size_t start = text.find(' ') + 1;
        // The path lies between the first two spaces of the request line: "GET /a?b=1 HTTP/1.1"
        // gives "/a?b=1", then "/a" once the query is cut.
        std::string path = text.substr(start, text.find(' ', start) - start);
        path = path.substr(0, path.find('?'));
        reading.erase(fd);
        if (auto answer = answers_.find(path); answer != answers_.end()) {
          const std::string response =
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
              "Connection: close\r\nContent-Length: " +
              std::to_string(answer->second.size()) + "\r\n\r\n" + answer->second;
          [[maybe_unused]] ssize_t sent = send(fd, response.data(), response.size(), MSG_NOSIGNAL);
          close(fd);
        } else {
          // A held connection leaves reading, so it is no longer polled and anything the client
          // sends afterwards is never read.
          held_.push_back(fd);  // never answered
          // Atomic because heldRequests() runs on the test's thread while serve increments it on
          // its own.
          ++heldCount_;
        }
      }
    }
  }

  std::map<std::string, std::string> answers_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = -1;
  // Touched only by serve's thread, and by the destructor after join.
  std::vector<int> held_;
  std::atomic<int> heldCount_{0};
  std::thread thread_;
};

}  // namespace ravo::testing
