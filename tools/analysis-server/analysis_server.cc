#include "tools/analysis-server/analysis_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace analysis_server {

std::string asJSONLine(const std::string& body) {
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(body, nullptr, false);
  if (parsed.is_discarded())
    return nlohmann::json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AnalysisServer::AnalysisServer(Options options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {}

AnalysisServer::~AnalysisServer() {
  stop();
  if (ownsOut_ && out_) std::fclose(out_);
}

bool AnalysisServer::start() {
  if (options_.writeLines) {
    if (options_.out) {
      // The lines hold sessions: the file is the user's alone.
      int fd = ::open(options_.out->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      out_ = ::fdopen(fd, "a");
      if (!out_) {
        ::close(fd);
        return false;
      }
      ownsOut_ = true;
    } else {
      out_ = stdout;
    }
  }
  server_->set_keep_alive_max_count(1);  // so that stopping waits for no idle connection
  server_->Post("/api/v1/scan-price",
                [this](const httplib::Request& request, httplib::Response& response) {
                  receive(request.body, request.get_header_value("Content-Type"));
                  if (options_.delay.count() > 0) {
                    std::unique_lock lock(mutex_);
                    stopped_.wait_for(lock, options_.delay, [this] { return stopping_; });
                  }
                  response.status = options_.status;
                });
  server_->Get("/received", [this](const httplib::Request&, httplib::Response& response) {
    std::string text;
    for (const Upload& upload : uploads()) text += upload.line + "\n";
    response.set_content(text, "application/x-ndjson");
  });
  port_ = options_.port == 0
              ? server_->bind_to_any_port("127.0.0.1")
              : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running() && thread_.joinable()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void AnalysisServer::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;  // ends the delays of answers still waiting
  }
  stopped_.notify_all();
  server_->stop();
  thread_.join();
}

void AnalysisServer::receive(std::string body, std::string contentType) {
  Upload upload{asJSONLine(body), std::move(contentType)};
  {
    std::lock_guard lock(mutex_);
    if (out_) {
      std::fputs(upload.line.c_str(), out_);
      std::fputc('\n', out_);
      std::fflush(out_);
    }
    uploads_.push_back(std::move(upload));
  }
  arrived_.notify_all();
}

std::vector<Upload> AnalysisServer::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

bool AnalysisServer::waitForUploads(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return uploads_.size() >= count; });
}

}  // namespace analysis_server
