// A receiving analysis server on 127.0.0.1: POST /api/v1/scan-price appends the body, a JSON
// text, as one compact JSON line to a file or to standard output and answers with a chosen
// status, optionally after a delay; GET /received gives the lines received so far (the newest
// ones, up to Options::maxKeptBytes of them, so that no run of uploads grows it). A body that
// is no JSON text (nested deeper than the JSON reader's limit included) is answered 400, one
// larger than kMaxUploadLength 413, one that cannot be written 500, and none of them is kept.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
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

// Far above any upload (a screen's text and a position).
inline constexpr std::size_t kMaxUploadLength = 1024 * 1024;
// What the server keeps in memory of the uploads received; older ones make room for newer ones.
inline constexpr std::size_t kMaxKeptUploadBytes = 64 * kMaxUploadLength;

// One upload as received.
struct Upload {
  std::string line;  // the body as one compact JSON line
  std::string contentType;
};

struct Options {
  int port = 0;  // 0: the system picks one
  int status = 200;
  std::chrono::milliseconds delay{0};
  std::optional<std::filesystem::path> out;  // none: standard output
  bool writeLines = true;                    // false: only keep them in memory
  std::size_t maxKeptBytes = kMaxKeptUploadBytes;
  // Told of every upload kept, with how many have arrived so far, before it is answered.
  std::function<void(const Upload&, std::size_t count)> received;
};

class AnalysisServer {
 public:
  explicit AnalysisServer(Options options);
  // Stops serving; answers still being delayed go out at once.
  ~AnalysisServer();
  AnalysisServer(const AnalysisServer&) = delete;
  AnalysisServer& operator=(const AnalysisServer&) = delete;

  // Opens the output file and binds 127.0.0.1 (refusing a port that another socket listens on),
  // then serves on a thread of its own. False, with the reason in error(), when either fails.
  bool start();
  void stop();
  // Why start() failed: "cannot open FILE: …" or "cannot listen on 127.0.0.1:PORT: …".
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The uploads kept, oldest first: the newest ones that fit in Options::maxKeptBytes.
  std::vector<Upload> uploads() const;
  // Waits until `count` uploads have arrived or `limit` has passed; true when they have.
  bool waitForUploads(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  // Keeps and writes the upload and answers 0, or the status that refuses it, with the reason
  // in `problem`.
  int receive(const std::string& body, std::string contentType, std::string& problem);
  bool writeLine(const std::string& line);  // with mutex_ held

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listening_{false};
  int port_ = 0;
  std::string error_;
  int outFd_ = -1;
  bool ownsOut_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::deque<Upload> uploads_;
  std::size_t keptBytes_ = 0;
  std::size_t arrivals_ = 0;
};

// The body as one compact JSON line; none when it is no JSON text, or nests deeper than the
// JSON reader's limit.
std::optional<std::string> asJSONLine(const std::string& body);

}  // namespace analysis_server
