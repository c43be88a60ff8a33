// A small HTTP server on 127.0.0.1 (a port the system picks) for the runtime's tests.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace ravo::runtime::testing {

class TestingHTTPServer {
 public:
  TestingHTTPServer() { port_ = server_.bind_to_any_port("127.0.0.1"); }
  ~TestingHTTPServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Answers GET `path` with `status` and `body`.
  void answer(const std::string& path, int status, std::string body) {
    server_.Get(path, [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "text/plain");
    });
  }
  // Starts serving; call after the answers are set. The socket is bound already, so
  // connections made before the loop runs wait in its backlog.
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace ravo::runtime::testing
