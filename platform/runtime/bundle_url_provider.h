// Where the development server serves the JavaScript application's script bundle.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/url.h"

namespace ravo::runtime {

class BundleURLProvider {
 public:
  static BundleURLProvider& shared();

  // HOST:PORT of the development server: $DEV_SERVER when set and not empty, otherwise
  // "localhost:8081". Read afresh on every call.
  std::string packagerServerHostPort() const;
  // True when GET http://HOST:PORT/status answers "packager-status:running" within the timeout.
  bool isPackagerRunning(const std::string& hostPort) const;
  // What the last status request to HOST:PORT found when it found no development server, as a
  // clause for a message: that nothing answers (and why), or what answered instead. Empty when
  // none was made or the server runs.
  std::string statusProblem(const std::string& hostPort) const;
  // http://HOST:PORT/<root>.bundle?platform=ios&dev=true&minify=false, or none when no
  // development server answers at HOST:PORT (or HOST:PORT does not make a URL).
  std::optional<foundation::URL> jsBundleURLForBundleRoot(std::string_view bundleRoot) const;

  // How long the status request may take, and the longest answer it reads.
  static constexpr std::chrono::milliseconds kStatusTimeout{2000};
  static constexpr std::size_t kStatusLengthLimit = 4096;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> statusProblems_;
};

}  // namespace ravo::runtime
