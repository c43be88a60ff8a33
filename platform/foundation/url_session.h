// URL loading over libcurl: requests, responses, transport errors and sessions.
//
// A session fetches http and https only. Every other scheme, a relative URL and a URL that names
// no host complete with the error "unsupported URL" without touching the network; redirects are
// followed only to http and https. The server reached is the one that the URL's own parser reads
// (its standardized parts), never a lenient reading of the text. A request other than GET or
// HEAD is sent once, on a connection of its own: a connection lost after sending is the error
// "The network connection was lost.", never a second copy. Each session has one thread that
// drives all its transfers and runs every completion handler (the session's callback queue).
// Failures never throw: a task completes with an error that carries the platform's code and
// English description. Every answer's body is kept only up to a length that its request sets.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/url.h"

namespace ravo::foundation {

// Header field names compare without regard to case.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using HTTPHeaderFields = std::map<std::string, std::string, HeaderNameLess>;

enum class URLRequestCachePolicy {
  useProtocolCachePolicy = 0,
  reloadIgnoringLocalCacheData = 1,
  returnCacheDataElseLoad = 2,
  returnCacheDataDontLoad = 3,
};

// The longest answer body that a request keeps unless it sets a limit of its own.
inline constexpr std::size_t kDefaultMaximumResponseBodyLength = std::size_t{16} << 20;

struct URLRequest {
  explicit URLRequest(
      URL url, URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::useProtocolCachePolicy,
      double timeoutInterval = 60.0)
      : url(std::move(url)), cachePolicy(cachePolicy), timeoutInterval(timeoutInterval) {}

  // Sets (replaces) one header field.
  void setValue(std::string_view value, std::string_view field) {
    allHTTPHeaderFields[std::string(field)] = std::string(value);
  }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;

  URL url;
  std::string httpMethod = "GET";
  HTTPHeaderFields allHTTPHeaderFields;
  std::optional<std::string> httpBody;
  // Sessions keep no cache, so every policy that may load, loads.
  URLRequestCachePolicy cachePolicy;
  // Seconds without a byte received (or sent) after which the request fails with "The request
  // timed out."; the session's own request timeout applies when it is shorter.
  double timeoutInterval;
  // The longest answer body, in bytes (as decoded), that the task keeps: a longer one ends the
  // task with the error "resource exceeds maximum size" as soon as the limit is passed. With 0
  // the task asks only for the status and header fields: it completes with an empty body once
  // they are in, whatever body follows, and reads none of it.
  std::size_t maximumResponseBodyLength = kDefaultMaximumResponseBodyLength;
};

// A response of any protocol; the URL is the final one, after redirects.
class URLResponse {
 public:
  explicit URLResponse(URL url) : url_(std::move(url)) {}
  virtual ~URLResponse() = default;
  const URL& url() const { return url_; }

 private:
  URL url_;
};

class HTTPURLResponse : public URLResponse {
 public:
  HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headers)
      : URLResponse(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}
  int statusCode() const { return statusCode_; }
  const HTTPHeaderFields& allHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;

 private:
  int statusCode_;
  HTTPHeaderFields headers_;
};

// A transport error of the URL loading system's domain.
struct URLError {
  enum Code : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    cannotDecodeContentData = -1015,
    cannotParseResponse = -1017,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
  };

  // The error for a code, with the platform's English description; `server`, the host name
  // that the descriptions of certificate errors name.
  static URLError make(Code code, std::string_view server = {});

  Code code = unknown;
  std::string localizedDescription;
  // The URL that failed, when known.
  std::optional<URL> failingURL;
};

// The body (empty when the server sent none), the response and the error; on an error the
// data and response are absent.
using DataTaskCompletionHandler =
    std::function<void(std::optional<std::string> data, std::shared_ptr<URLResponse> response,
                       std::optional<URLError> error)>;

// A task of a session. The session keeps a resumed task until it completes, so the caller need
// not hold it.
class URLSessionDataTask {
 public:
  enum class State { suspended, running, canceling, completed };

  // Starts the task; a task runs once, further calls do nothing.
  void resume();
  // Ends the task; its handler gets the error "cancelled" unless it has completed already.
  void cancel();
  State state() const;
  const URLRequest& originalRequest() const;

  struct Shared;  // the task's state, shared with the session's thread
  explicit URLSessionDataTask(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
};

struct URLSessionConfiguration {
  static URLSessionConfiguration defaultSessionConfiguration();

  // The longest time, in seconds, that a task waits with no byte arriving (or leaving) before
  // it fails with "The request timed out."; a request's shorter timeoutInterval wins. Tests of
  // whole processes may shorten every task's timeout with RAVO_URL_TIMEOUT_SECONDS (seconds).
  double timeoutIntervalForRequest = 60.0;
};

class URLSessionImpl;

class URLSession {
 public:
  // The process-wide session in its default configuration. At process exit it stops its
  // thread; transfers still running then are dropped without calling their handlers.
  static URLSession& shared();
  // A session of its own, with its own thread.
  URLSession() : URLSession(URLSessionConfiguration::defaultSessionConfiguration()) {}
  explicit URLSession(URLSessionConfiguration configuration);
  // Stops the thread; transfers still running are dropped without calling their handlers.
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  // A suspended task for the request; `resume()` starts it.
  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                               DataTaskCompletionHandler completionHandler);

  // Cancels every task (their handlers get "cancelled") and refuses new ones, which complete
  // with "cancelled" as well.
  void invalidateAndCancel();

  const URLSessionConfiguration& configuration() const;

 private:
  std::shared_ptr<URLSessionImpl> impl_;
};

}  // namespace ravo::foundation
