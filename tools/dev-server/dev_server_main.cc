// dev-server: serves the JavaScript application of a folder to `app` on 127.0.0.1.
//
//   dev-server [--port PORT] FOLDER
//
// GET /index.bundle answers the folder's index.js as it stands (read afresh on every request,
// so that edits show on the next start of `app`); GET /status answers "packager-status:running".
// PORT 0 (the default is 8081) lets the system pick a free port. Once listening it prints
// "dev-server: serving FOLDER at http://127.0.0.1:PORT" on standard output. SIGINT and SIGTERM
// end it with status 0.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr const char* kUsage = "usage: dev-server [--port PORT] FOLDER\n";

std::optional<int> parsePort(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int port = std::stoi(text);
  if (port > 65535) return std::nullopt;
  return port;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8081;
  std::optional<std::filesystem::path> folder;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--port" && i + 1 < argc) {
      auto parsed = parsePort(argv[++i]);
      if (!parsed) {
        std::cerr << "dev-server: the port must be a number from 0 to 65535\n" << kUsage;
        return 2;
      }
      port = *parsed;
    } else if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (!folder && argument.rfind("-", 0) != 0) {
      folder = argument;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!folder) {
    std::cerr << kUsage;
    return 2;
  }
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(*folder, error);
  if (error || !std::filesystem::is_directory(root)) {
    std::cerr << "dev-server: " << folder->string() << " is not a folder\n";
    return 1;
  }
  const std::filesystem::path entry = root / "index.js";
  if (!std::filesystem::is_regular_file(entry)) {
    std::cerr << "dev-server: " << root.string() << " has no index.js\n";
    return 1;
  }

  // Signals are waited for on a thread of their own, outside any handler.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  httplib::Server server;
  server.Get("/status", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("packager-status:running", "text/plain");
  });
  server.Get("/index.bundle", [entry](const httplib::Request&, httplib::Response& response) {
    auto source = readFile(entry);
    if (!source) {
      response.status = 500;
      response.set_content("dev-server: " + entry.string() + " cannot be read\n", "text/plain");
      return;
    }
    response.set_content(*source, "application/javascript; charset=utf-8");
  });

  const int boundPort = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                  : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (boundPort < 0) {
    std::cerr << "dev-server: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "dev-server: serving " << root.string() << " at http://127.0.0.1:" << boundPort
            << std::endl;

  std::thread signalWaiter([&server, endSignals] {
    int received = 0;
    sigwait(&endSignals, &received);
    server.stop();
  });
  const bool listened = server.listen_after_bind();
  if (!listened) {
    // Stopped without a signal (cannot happen in practice): wake the waiter so that it ends.
    kill(getpid(), SIGTERM);
  }
  signalWaiter.join();
  return 0;
}
