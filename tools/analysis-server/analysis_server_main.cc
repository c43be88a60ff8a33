// analysis-server: receives uploads for the demo and the tests.
//
//   analysis-server [--port N] [--out FILE] [--status N] [--delay-ms N]
//
// Listens on 127.0.0.1 only (port 0, the default, lets the system pick) and prints the port as
// the first line of standard output. Each body POSTed to /api/v1/scan-price is appended as one
// JSON line to FILE, or to standard output after the port; the answer is 200 or --status, after
// --delay-ms. GET /received lists the lines received. Ends on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/analysis-server/analysis_server.h"

namespace {

int usage(const char* message) {
  std::fprintf(stderr,
               "analysis-server: %s\n"
               "usage: analysis-server [--port N] [--out FILE] [--status N] [--delay-ms N]\n",
               message);
  return 2;
}

bool parseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  analysis_server::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return usage(("missing value for " + option).c_str());
    const char* value = argv[++i];
    long number = 0;
    if (option == "--port") {
      if (!parseNumber(value, 0, 65535, number)) return usage("--port takes 0 to 65535");
      options.port = static_cast<int>(number);
    } else if (option == "--status") {
      if (!parseNumber(value, 100, 999, number)) return usage("--status takes 100 to 999");
      options.status = static_cast<int>(number);
    } else if (option == "--delay-ms") {
      if (!parseNumber(value, 0, 600000, number)) return usage("--delay-ms takes 0 to 600000");
      options.delay = std::chrono::milliseconds(number);
    } else if (option == "--out") {
      options.out = value;
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }

  // The signals are taken by sigwait below, not by any of the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  analysis_server::AnalysisServer server(options);
  if (!server.start()) {
    std::fprintf(stderr, "analysis-server: cannot listen on 127.0.0.1:%d%s%s\n", options.port,
                 options.out ? " or open " : "", options.out ? options.out->c_str() : "");
    return 1;
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
