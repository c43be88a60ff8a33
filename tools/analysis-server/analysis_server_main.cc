// analysis-server: receives uploads for the demo and the tests; see kUsage. Listens on 127.0.0.1
// only and refuses a port that is in use. Its first line on standard output says where it
// listens, ending with the port (":PORT"); each upload is then appended as one JSON line to FILE,
// or to standard output after that line, and said on standard error by its number. Ends with status
// 0 on SIGINT or SIGTERM; exits 2 for a wrong usage and 1 when it cannot start.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tools/analysis-server/analysis_server.h"
#include "tools/server/termination.h"

namespace {

constexpr const char* kUsage =
    "usage: analysis-server [--port N] [--out FILE] [--status N] [--delay-ms N]\n"
    "  --port N      the port on 127.0.0.1, 0 to 65535 (default 0: one the system picks)\n"
    "  --out FILE    append each upload to FILE as one JSON line (default: standard output)\n"
    "  --status N    the status of every answer, 100 to 999 (default 200)\n"
    "  --delay-ms N  answer each upload N ms late, 0 to 600000 (default 0)\n";

int wrongUsage(const std::string& problem) {
  std::fprintf(stderr, "analysis-server: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

std::optional<long> number(const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  analysis_server::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option != "--port" && option != "--status" && option != "--delay-ms" && option != "--out") {
      return wrongUsage(
          (option.rfind('-', 0) == 0 ? "unknown option \"" : "unexpected argument \"") + option +
          "\"");
    }
    if (i + 1 >= argc) return wrongUsage(option + " needs a value");
    const char* value = argv[++i];
    auto malformed = [&](const char* takes) {
      return wrongUsage(option + " takes " + takes + ", not \"" + value + "\"");
    };
    if (option == "--port") {
      auto port = number(value, 0, 65535);
      if (!port) return malformed("a port from 0 to 65535");
      options.port = static_cast<int>(*port);
    } else if (option == "--status") {
      auto status = number(value, 100, 999);
      if (!status) return malformed("a status from 100 to 999");
      options.status = static_cast<int>(*status);
    } else if (option == "--delay-ms") {
      auto delay = number(value, 0, 600000);
      if (!delay) return malformed("milliseconds from 0 to 600000");
      options.delay = std::chrono::milliseconds(*delay);
    } else {
      if (std::string_view(value).empty()) return malformed("a file");
      options.out = value;
    }
  }

  const int status = options.status;
  options.received = [status](const analysis_server::Upload&, std::size_t count) {
    std::fprintf(stderr, "analysis-server: upload %zu received, answered %d\n", count, status);
  };

  // Before the server's threads start, so that they inherit the blocked signals.
  const ravo::tools::TerminationSignals signals;
  analysis_server::AnalysisServer server(options);
  if (!server.start()) {
    std::fprintf(stderr, "analysis-server: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("analysis-server: writing uploads to %s, listening at %s\n",
              options.out ? options.out->c_str() : "standard output", server.baseURL().c_str());
  std::fflush(stdout);

  signals.wait();
  // Answers still being delayed go out at once; a peer that takes no answer cannot hold the
  // end up beyond the bound.
  ravo::tools::endProcessAfter(std::chrono::seconds(2), 0, "analysis-server");
  server.stop();
  return 0;
}
