// One upload's round trip on 127.0.0.1 through the shared URL session: a POST of an offer-sized
// JSON body, from the task's start to its completion handler, to the analysis server (which
// closes every connection after one answer) and to a server that keeps its connections open.
// Every POST goes on a connection of its own, so that it is never resent on a reused one; a GET
// to the keep-alive server, which reuses its connection, is measured beside it.
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/foundation/url_session.h"
#include "tools/analysis-server/analysis_server.h"

namespace {

using namespace ravo::foundation;

const std::string kBody =
    R"({"session_id":"bench-session","ocr_text":"配達料 ¥520\n距離 2.3km\n███████ ¥800",)"
    R"("lat":35.68551,"lon":139.76210})";

analysis_server::Options serverOptions() {
  analysis_server::Options options;
  options.writeLines = false;
  return options;
}

// Runs the request and waits for its handler; false when it failed.
bool roundTrip(URLRequest request) {
  std::promise<bool> answered;
  URLSession::shared()
      .dataTask(
          std::move(request),
          [&answered](auto, auto response, auto error) { answered.set_value(!error && response); })
      ->resume();
  return answered.get_future().get();
}

void BM_PostOffer(benchmark::State& state) {
  analysis_server::AnalysisServer server(serverOptions());
  if (!server.start()) state.SkipWithError("no server");
  URLRequest request(*URL::parse(server.baseURL() + "/api/v1/scan-price"));
  request.httpMethod = "POST";
  request.setValue("application/json", "Content-Type");
  request.httpBody = kBody;
  request.maximumResponseBodyLength = 0;  // as the upload asks
  for (auto _ : state) {
    if (!roundTrip(request)) state.SkipWithError("upload failed");
  }
}
BENCHMARK(BM_PostOffer)->UseRealTime()->Unit(benchmark::kMicrosecond);

// An HTTP server on 127.0.0.1 that keeps its connections open between requests.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    server_.set_keep_alive_max_count(1000000);
    server_.Post("/api/v1/scan-price", [](const httplib::Request&, httplib::Response&) {});
    server_.Get("/status", [](const httplib::Request&, httplib::Response&) {});
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~KeepAliveServer() {
    server_.stop();
    thread_.join();
  }
  URL url(const std::string& path) const {
    return *URL::parse("http://127.0.0.1:" + std::to_string(port_) + path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

void BM_PostOfferToKeepAliveServer(benchmark::State& state) {
  KeepAliveServer server;
  URLRequest request(server.url("/api/v1/scan-price"));
  request.httpMethod = "POST";
  request.setValue("application/json", "Content-Type");
  request.httpBody = kBody;
  for (auto _ : state) {
    if (!roundTrip(request)) state.SkipWithError("upload failed");
  }
}
BENCHMARK(BM_PostOfferToKeepAliveServer)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetReusingItsConnection(benchmark::State& state) {
  KeepAliveServer server;
  URLRequest request(server.url("/status"));
  for (auto _ : state) {
    if (!roundTrip(request)) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_GetReusingItsConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
