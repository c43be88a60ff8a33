/*
 * Finds the development server's bundle URL. The host and port come from DEV_SERVER or a default;
 * the URL is built from them and the bundle root, and it is returned only when the server's
 * /status gives the expected running text. Each status check stores a readable problem for its
 * host and port under a mutex, empty when running, for statusProblem to report later.
 */
#include "platform/runtime/bundle_url_provider.h"

#include <cstdlib>

#include "platform/foundation/text.h"
#include "platform/runtime/bundle_fetcher.h"

namespace ravo::runtime {

BundleURLProvider& BundleURLProvider::shared() {
  static auto* provider = new BundleURLProvider;  // never destroyed: threads may outlive main
  return *provider;
}

std::string BundleURLProvider::packagerServerHostPort() const {
  const char* configured = std::getenv("DEV_SERVER");
  // An unset or empty variable gives the default.
  if (configured != nullptr && *configured != '\0') return configured;
  return "localhost:8081";
}

namespace {

constexpr std::string_view kRunningAnswer = "packager-status:running";
constexpr size_t kQuotedAnswerLimit = 80;

// An answer as it may be shown on a terminal: valid UTF-8, control characters as '?', cut.
std::string quotedAnswer(std::string_view answer) {
  // Cut to the first 80 bytes before validUtf8 runs, so a cut through a multi-byte character still
  // leaves valid text.
  std::string text = foundation::validUtf8(answer.substr(0, kQuotedAnswerLimit));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  // Judged on the original length, so an answer of 100 bytes shows its first 80 bytes followed by
  // "...".
  if (answer.size() > kQuotedAnswerLimit) text += "...";
  return "\"" + text + "\"";
}

}  // namespace

bool BundleURLProvider::isPackagerRunning(const std::string& hostPort) const {
  const std::string url = "http://" + hostPort + "/status";
  // The current thread's cancellation applies by default.
  const FetchResult status = fetchURL(url, kStatusTimeout, kStatusLengthLimit);
  const bool running = status.succeeded && status.body == kRunningAnswer;
  std::string problem;
  if (running) {
    // none
  } else if (status.tooLarge) {
    problem = "the server at " + url + " answered with more than " +
              lengthInWords(kStatusLengthLimit) + ", not " + quotedAnswer(kRunningAnswer);
  } else if (status.statusCode == 0) {
    problem = "no development server answers at " + url + " (" + status.error + ")";
  } else {
    problem = "the server at " + url + " answered " +
              (status.succeeded ? quotedAnswer(status.body) : status.error) + ", not " +
              quotedAnswer(kRunningAnswer);
  }
  std::lock_guard lock(mutex_);
  // Written on every check, and empty when the server runs, so a later success clears an earlier
  // problem.
  statusProblems_[hostPort] = std::move(problem);
  return running;
}

std::string BundleURLProvider::statusProblem(const std::string& hostPort) const {
  std::lock_guard lock(mutex_);
  auto found = statusProblems_.find(hostPort);
  // A host and port never checked reads as no problem.
  return found != statusProblems_.end() ? found->second : std::string();
}

std::optional<foundation::URL> BundleURLProvider::jsBundleURLForBundleRoot(
    std::string_view bundleRoot) const {
  const std::string hostPort = packagerServerHostPort();
  // Only an authority: anything that would change the URL's path or query is refused.
  if (hostPort.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  auto url = foundation::URL::parse("http://" + hostPort + "/" + std::string(bundleRoot) +
                                    ".bundle?platform=ios&dev=true&minify=false");
  if (!url || url->host().empty()) return std::nullopt;
  // Checked last, so an address that is refused or does not parse never leads to a request.
  if (!isPackagerRunning(hostPort)) return std::nullopt;
  return url;
}

}  // namespace ravo::runtime
