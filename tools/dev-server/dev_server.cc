/*
 * Registers dev-server's two GET routes on an httplib server. /status answers a fixed text, and
 * /index.bundle reads the folder's index.js through readBundle on each request.
 */
#include "tools/dev-server/dev_server.h"

#include <httplib.h>

#include <cstdio>

namespace ravo::tools {

std::optional<std::string> readBundle(const std::filesystem::path& folder, std::string& error) {
  return foundation::readRegularFile(folder / "index.js", kMaxBundleLength, &error);
}

void serveApplication(httplib::Server& server, const std::filesystem::path& folder) {
  server.Get("/status", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("packager-status:running", "text/plain");
  });
  // Captures the folder by value because the handler outlives this call; a read failure is logged
  // and also returned as the 500 body with the same text.
  server.Get("/index.bundle", [folder](const httplib::Request&, httplib::Response& response) {
    std::string error;
    std::optional<std::string> source = readBundle(folder, error);
    if (!source) {
      std::fprintf(stderr, "dev-server: %s\n", error.c_str());
      response.status = 500;
      response.set_content("dev-server: " + error + "\n", "text/plain");
      return;
    }
    response.set_content(*source, "application/javascript; charset=utf-8");
  });
}

}  // namespace ravo::tools
