// A scripted HTTP server on 127.0.0.1, on a port the system picks, for tests of how a client
// behaves when the peer misbehaves. It reads requests (head and Content-Length body) on any
// number of keep-alive connections and answers the n-th request that it has read, counted over
// all connections, with the n-th step of its script (the last step for every later one): an
// answer that keeps the connection, a connection dropped after reading, bytes dripped one at a
// time, bytes that are no HTTP, an endless body, or silence. It keeps every request that it
// has read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ravo::testing {

class ScriptedHTTPServer {
 public:
  struct Step {
    std::string bytes;    // sent at once
    std::string dripped;  // then sent a byte at a time, `interval` apart
    std::chrono::milliseconds interval{0};
    std::string trailer;   // then sent at once
    bool close = false;    // then the connection is closed
    bool silent = false;   // nothing is sent, and the connection stays open until the end
    bool endless = false;  // after `bytes`, body bytes (chunks when `chunked`) without end
    bool chunked = false;
  };

  // How an endless body is framed.
  enum class Framing {
    chunked,         // chunk after chunk, never the last
    untilClose,      // no length: the body would end with the connection
    declaredLength,  // a Content-Length of 1 TiB
  };

  // "HTTP/1.1 <status>" with a Content-Length body; the connection stays open.
  static Step answer(int status = 200, const std::string& body = "") {
    return {head(status, body.size()) + body, "", {}, "", false, false};
  }
  // Reads the request whole, then closes the connection without a byte.
  static Step dropAfterReading() { return {"", "", {}, "", true, false}; }
  // An answer whose first `dripped` bytes come `interval` apart; the connection stays open.
  static Step drip(int status, const std::string& body, std::size_t dripped,
                   std::chrono::milliseconds interval) {
    std::string whole = head(status, body.size()) + body;
    dripped = std::min(dripped, whole.size());
    return {"", whole.substr(0, dripped), interval, whole.substr(dripped), false, false};
  }
  // `bytes` as they stand (no HTTP at all, say), then the connection is closed.
  static Step raw(const std::string& bytes) { return {bytes, "", {}, "", true, false}; }
  // Reads the request and never answers.
  static Step silence() { return {"", "", {}, "", false, true}; }
  // "HTTP/1.1 <status>" with the header `fields` (lines, each ending in CRLF) and a body that
  // never ends: it is sent for as long as the client reads it.
  static Step endlessBody(int status, Framing framing, const std::string& fields = "") {
    const char* framingField = "Content-Length: 1099511627776\r\n";
    if (framing == Framing::chunked) framingField = "Transfer-Encoding: chunked\r\n";
    if (framing == Framing::untilClose) framingField = "Connection: close\r\n";
    Step step;
    step.bytes =
        "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + framingField + fields + "\r\n";
    step.endless = true;
    step.chunked = framing == Framing::chunked;
    return step;
  }

  struct Request {
    std::string method;
    std::string target;
    std::string body;
    int connection = 0;  // which connection, counted from 0 in the order of accepting
  };

  explicit ScriptedHTTPServer(std::vector<Step> script) : script_(std::move(script)) {
    if (script_.empty()) script_.push_back(answer());
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(stopPipe_) != 0) {
      throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptConnections(); });
  }

  ~ScriptedHTTPServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int connection : open_) ::shutdown(connection, SHUT_RDWR);
    }
    changed_.notify_all();
    [[maybe_unused]] ssize_t written = ::write(stopPipe_[1], "x", 1);
    acceptor_.join();
    for (std::thread& thread : handlers_) thread.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }
  ScriptedHTTPServer(const ScriptedHTTPServer&) = delete;
  ScriptedHTTPServer& operator=(const ScriptedHTTPServer&) = delete;

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string baseURL() const { return "http://" + hostPort(); }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Waits until `count` requests have been read or `limit` has passed; true when they have.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  static std::string head(int status, std::size_t length) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Scripted\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  void acceptConnections() {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(connection);
        return;
      }
      open_.push_back(connection);
      int index = connections_++;
      handlers_.emplace_back([this, connection, index] { serve(connection, index); });
    }
  }

  void serve(int connection, int index) {
    std::string buffer;
    while (true) {
      Request request;
      if (!readRequest(connection, buffer, request)) break;
      request.connection = index;
      Step step;
      {
        std::lock_guard lock(mutex_);
        step = script_[std::min(requests_.size(), script_.size() - 1)];
        requests_.push_back(std::move(request));
      }
      changed_.notify_all();
      if (step.silent) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_; });
        break;
      }
      if (!sendAll(connection, step.bytes)) break;
      if (step.endless) {
        sendEndlessly(connection, step.chunked);
        break;
      }
      bool sent = true;
      for (char byte : step.dripped) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, step.interval, [this] { return stopping_; })) {
          sent = false;
          break;
        }
        lock.unlock();
        if (!sendAll(connection, std::string(1, byte))) {
          sent = false;
          break;
        }
      }
      if (!sent || !sendAll(connection, step.trailer) || step.close) break;
    }
    std::lock_guard lock(mutex_);
    std::erase(open_, connection);
    ::close(connection);
  }

  // Sends body bytes until the client stops reading (or the server stops).
  void sendEndlessly(int connection, bool chunked) {
    std::string piece(16 * 1024, 'x');
    if (chunked) piece = "4000\r\n" + piece + "\r\n";
    while (sendAll(connection, piece)) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
  }

  static bool sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads one request; false when the peer closed the connection or the server stops.
  static bool readRequest(int connection, std::string& buffer, Request& request) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(connection, buffer)) return false;
    }
    std::string head = buffer.substr(0, headEnd);
    std::size_t space = head.find(' ');
    std::size_t secondSpace = head.find(' ', space + 1);
    request.method = head.substr(0, space);
    request.target = head.substr(space + 1, secondSpace - space - 1);
    std::size_t length = 0;
    for (std::size_t line = head.find("\r\n"); line != std::string::npos;
         line = head.find("\r\n", line + 2)) {
      std::string field = head.substr(line + 2, head.find("\r\n", line + 2) - line - 2);
      if (strncasecmp(field.c_str(), "Content-Length:", 15) == 0) {
        length = std::stoul(field.substr(15));
      }
    }
    buffer.erase(0, headEnd + 4);
    while (buffer.size() < length) {
      if (!receive(connection, buffer)) return false;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  static bool receive(int connection, std::string& buffer) {
    char chunk[4096];
    ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::vector<Step> script_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  int connections_ = 0;
  std::vector<int> open_;
  std::vector<std::thread> handlers_;
  std::vector<Request> requests_;
};

}  // namespace ravo::testing
