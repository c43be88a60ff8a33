#include "platform/runtime/bundle_url_provider.h"

#include <cstdlib>

#include "platform/runtime/bundle_fetcher.h"

namespace ravo::runtime {

BundleURLProvider& BundleURLProvider::shared() {
  static BundleURLProvider provider;
  return provider;
}

std::string BundleURLProvider::packagerServerHostPort() const {
  const char* configured = std::getenv("DEV_SERVER");
  if (configured != nullptr && *configured != '\0') return configured;
  return "localhost:8081";
}

bool BundleURLProvider::isPackagerRunning(const std::string& hostPort) const {
  const FetchResult status = fetchURL("http://" + hostPort + "/status", kStatusTimeout);
  return status.succeeded && status.body == "packager-status:running";
}

std::optional<foundation::URL> BundleURLProvider::jsBundleURLForBundleRoot(
    std::string_view bundleRoot) const {
  const std::string hostPort = packagerServerHostPort();
  // Only an authority: anything that would change the URL's path or query is refused.
  if (hostPort.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  auto url = foundation::URL::parse("http://" + hostPort + "/" + std::string(bundleRoot) +
                                    ".bundle?platform=ios&dev=true&minify=false");
  if (!url || url->host().empty()) return std::nullopt;
  if (!isPackagerRunning(hostPort)) return std::nullopt;
  return url;
}

}  // namespace ravo::runtime
