// dev-server: serves the JavaScript application of a folder to `app` on 127.0.0.1 (see
// dev_server.h and kUsage). Once listening it prints "dev-server: serving FOLDER at
// http://127.0.0.1:PORT" on standard output. A port in use is refused. SIGINT and SIGTERM end
// it with status 0; a wrong usage exits 2, a folder it cannot serve or a port it cannot listen
// on 1.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tools/dev-server/dev_server.h"
#include "tools/server/exclusive_port.h"
#include "tools/server/termination.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: dev-server [--port PORT] FOLDER\n"
    "  FOLDER       the folder whose index.js is served as /index.bundle\n"
    "  --port PORT  the port on 127.0.0.1, 0 to 65535 (default 8081; 0: one the system picks)\n";

int wrongUsage(const std::string& problem) {
  std::fprintf(stderr, "dev-server: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

std::optional<int> parsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int port = std::stoi(text);
  if (port > 65535) return std::nullopt;
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8081;
  std::optional<fs::path> folder;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--port") {
      if (i + 1 >= argc) return wrongUsage("--port needs a value");
      const std::string value = argv[++i];
      auto parsed = parsePort(value);
      if (!parsed) return wrongUsage("--port takes a port from 0 to 65535, not \"" + value + "\"");
      port = *parsed;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return wrongUsage("unknown option \"" + argument + "\"");
    } else if (folder || argument.empty()) {
      return wrongUsage("unexpected argument \"" + argument + "\"");
    } else {
      folder = argument;
    }
  }
  if (!folder) return wrongUsage("no folder given");

  std::error_code error;
  const fs::path root = fs::canonical(*folder, error);
  if (error || !fs::is_directory(root, error)) {
    std::fprintf(stderr, "dev-server: cannot serve %s: %s\n", folder->c_str(),
                 error ? error.message().c_str() : "not a folder");
    return 1;
  }
  std::string unreadable;
  if (!ravo::tools::readBundle(root, unreadable)) {
    std::fprintf(stderr, "dev-server: cannot serve %s: %s\n", root.c_str(), unreadable.c_str());
    return 1;
  }

  // Before the server's threads start, so that they inherit the blocked signals.
  const ravo::tools::TerminationSignals signals;
  httplib::Server server;
  ravo::tools::serveApplication(server, root);
  std::string reason;
  const std::optional<int> bound =
      ravo::tools::bindExclusivePort(server, "127.0.0.1", port, reason);
  if (!bound) {
    std::fprintf(stderr, "dev-server: cannot listen on 127.0.0.1:%d: %s\n", port, reason.c_str());
    return 1;
  }
  std::printf("dev-server: serving %s at http://127.0.0.1:%d\n", root.c_str(), *bound);
  std::fflush(stdout);

  std::atomic<bool> listening{true};
  std::thread listener([&] {
    server.listen_after_bind();
    listening = false;
    kill(getpid(), SIGTERM);  // so that the wait below ends, should listening end by itself
  });
  // A stop before the server runs would be lost.
  while (listening && !server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  signals.wait();
  // A connection that takes its answer slowly cannot hold the end up beyond the bound.
  ravo::tools::endProcessAfter(std::chrono::seconds(2), 0, "dev-server");
  server.stop();
  listener.join();
  return 0;
}
