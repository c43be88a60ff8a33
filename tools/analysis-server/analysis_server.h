// A receiving analysis server on 127.0.0.1: POST /api/v1/scan-price appends the body as one
// JSON line to a file or to standard output and answers with a chosen status, optionally after
// a delay; GET /received gives the lines received so far.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace analysis_server {

struct Options {
  int port = 0;  // 0: the system picks one
  int status = 200;
  std::chrono::milliseconds delay{0};
  std::optional<std::filesystem::path> out;  // none: standard output
  bool writeLines = true;                    // false: only keep them in memory
};

// One upload as received.
struct Upload {
  std::string line;  // the body as one compact JSON line
  std::string contentType;
};

class AnalysisServer {
 public:
  explicit AnalysisServer(Options options);
  // Stops serving; answers still being delayed go out at once.
  ~AnalysisServer();
  AnalysisServer(const AnalysisServer&) = delete;
  AnalysisServer& operator=(const AnalysisServer&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own. False when the port cannot be bound or
  // the output file cannot be opened.
  bool start();
  void stop();
  int port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Upload> uploads() const;
  // Waits until `count` uploads have arrived or `limit` has passed; true when they have.
  bool waitForUploads(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void receive(std::string body, std::string contentType);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::FILE* out_ = nullptr;
  bool ownsOut_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<Upload> uploads_;
};

// The body as one compact JSON line: JSON text re-written compactly, anything else as a JSON
// string.
std::string asJSONLine(const std::string& body);

}  // namespace analysis_server
