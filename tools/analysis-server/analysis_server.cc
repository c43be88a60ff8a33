#include "tools/analysis-server/analysis_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/json_serialization.h"
#include "tools/server/exclusive_port.h"

namespace analysis_server {

namespace foundation = ravo::foundation;

// Parses and serialises again, so the kept text is the serialiser's form rather than the bytes
// sent; an unparsable body gives nullopt.
std::optional<std::string> asJSONLine(const std::string& body) {
  std::optional<foundation::JSON> parsed = foundation::JSONObjectWithData(body);
  if (!parsed) return std::nullopt;
  return foundation::dataWithJSONObject(*parsed);
}

AnalysisServer::AnalysisServer(Options options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {}

// stop joins the server thread before the descriptor is closed, and only a descriptor start opened
// is closed, never stdout.
AnalysisServer::~AnalysisServer() {
  stop();
  if (ownsOut_) ::close(outFd_);
}

bool AnalysisServer::start() {
  if (options_.writeLines) {
    if (options_.out) {
      // The lines hold sessions: the file is the user's alone.
      outFd_ = ::open(options_.out->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (outFd_ < 0) {
        error_ = "cannot open " + options_.out->string() + ": " + std::strerror(errno);
        return false;
      }
      ownsOut_ = true;
    } else {
      outFd_ = STDOUT_FILENO;
    }
  }
  server_->set_keep_alive_max_count(1);  // so that stopping waits for no idle connection
  server_->set_payload_max_length(kMaxUploadLength);
  server_->Post("/api/v1/scan-price", [this](const httplib::Request& request,
                                             httplib::Response& response) {
    std::string problem;
    // receive returns 0 on acceptance, otherwise the HTTP status to answer with.
    if (int refusal = receive(request.body, request.get_header_value("Content-Type"), problem)) {
      response.status = refusal;
      response.set_content(problem + "\n", "text/plain");
      return;
    }
    if (options_.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      // The predicate on stopping_ lets stop cut the delay short, so stop is not held back by it.
      stopped_.wait_for(lock, options_.delay, [this] { return stopping_; });
    }
    response.status = options_.status;
  });
  server_->Get("/received", [this](const httplib::Request&, httplib::Response& response) {
    std::string text;
    for (const Upload& upload : uploads()) text += upload.line + "\n";
    response.set_content(text, "application/x-ndjson");
  });
  std::string reason;
  std::optional<int> bound =
      ravo::tools::bindExclusivePort(*server_, "127.0.0.1", options_.port, reason);
  if (!bound) {
    error_ = "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + reason;
    return false;
  }
  port_ = *bound;
  listening_ = true;
  // listening_ is set before the thread starts and cleared when listen returns, so a listen that
  // fails ends the wait below.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listening_ = false;
  });
  // A stop before the server runs would be lost.
  while (listening_ && !server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void AnalysisServer::stop() {
  // Returns at once if start never ran or stop already joined the thread.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;  // ends the delays of answers still waiting
  }
  stopped_.notify_all();
  server_->stop();
  thread_.join();
}

int AnalysisServer::receive(const std::string& body, std::string contentType,
                            std::string& problem) {
  std::optional<std::string> line = asJSONLine(body);
  if (!line) {
    problem = "the body is no JSON text nested at most " +
              std::to_string(foundation::kMaxJSONNestingDepth) + " levels deep";
    return 400;
  }
  Upload upload{std::move(*line), std::move(contentType)};
  {
    std::lock_guard lock(mutex_);
    // Writing under the mutex keeps the lines of concurrent uploads in arrival order and whole; a
    // failed write is neither kept nor counted.
    if (outFd_ >= 0 && !writeLine(upload.line)) {
      problem = "the upload cannot be written: " + std::string(std::strerror(errno));
      return 500;
    }
    keptBytes_ += upload.line.size() + upload.contentType.size();
    uploads_.push_back(upload);
    ++arrivals_;
    // Drops the oldest uploads until the total fits; an upload larger than maxKeptBytes on its own
    // is dropped too, though it still counts as an arrival.
    while (keptBytes_ > options_.maxKeptBytes) {
      keptBytes_ -= uploads_.front().line.size() + uploads_.front().contentType.size();
      uploads_.pop_front();
    }
    if (options_.received) options_.received(upload, arrivals_);
  }
  arrived_.notify_all();
  return 0;
}

bool AnalysisServer::writeLine(const std::string& line) {
  // The whole line in one write where the system takes it, so that the process's end never
  // leaves half a line behind.
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t count = ::write(outFd_, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

std::vector<Upload> AnalysisServer::uploads() const {
  std::lock_guard lock(mutex_);
  return {uploads_.begin(), uploads_.end()};
}

// Waits on arrivals_, not the history's size, so uploads already dropped still count; returns
// false on timeout.
bool AnalysisServer::waitForUploads(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return arrivals_ >= count; });
}

}  // namespace analysis_server
