// A web server on 127.0.0.1, on a port the system picks, for the tests of web views:
//   /page      an HTML page
//   /missing   an HTML page with the status 404
//   /redirect  a redirect to /page (a relative Location)
//   /slow      an HTML page that is answered only when the server is released or stopped
// and an address on 127.0.0.1 where connections are refused (a port bound but not listening).
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/url.h"

namespace ravo::webkit::testing {

class PageServer {
 public:
  PageServer() {
    server_.set_keep_alive_max_count(1);  // so that stopping waits for no idle connection
    server_.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html><body>page</body></html>", "text/html");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("<html><body>not found</body></html>", "text/html");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/page");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      releasedCondition_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
      response.set_content("<html><body>late</body></html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    refusingSocket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (refusingSocket_ >= 0 &&
        ::bind(refusingSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(refusingSocket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      refusingPort_ = ntohs(address.sin_port);
    }
  }

  ~PageServer() {
    release();
    server_.stop();
    thread_.join();
    if (refusingSocket_ >= 0) ::close(refusingSocket_);
  }

  // Lets /slow answer.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    releasedCondition_.notify_all();
  }

  std::string address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  foundation::URL url(const std::string& path) const {
    return *foundation::URL::parse(address(path));
  }
  // An address whose connections are refused.
  foundation::URL refusingURL() const {
    return *foundation::URL::parse("http://127.0.0.1:" + std::to_string(refusingPort_) + "/page");
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable releasedCondition_;
  bool released_ = false;
  int refusingSocket_ = -1;
  int refusingPort_ = 0;
};

}  // namespace ravo::webkit::testing
