#include "platform/foundation/url_session.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ravo::foundation {

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  int order = strncasecmp(a.data(), b.data(), n);
  return order != 0 ? order < 0 : a.size() < b.size();
}

namespace {

std::optional<std::string> findHeader(const HTTPHeaderFields& fields, std::string_view name) {
  auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
  return findHeader(allHTTPHeaderFields, field);
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
  return findHeader(headers_, field);
}

URLError URLError::make(Code code, std::string_view server) {
  static const std::map<Code, const char*> descriptions = {
      {unknown, "unknown error"},
      {cancelled, "cancelled"},
      {badURL, "bad URL"},
      {timedOut, "The request timed out."},
      {unsupportedURL, "unsupported URL"},
      {cannotFindHost, "A server with the specified hostname could not be found."},
      {cannotConnectToHost, "Could not connect to the server."},
      {networkConnectionLost, "The network connection was lost."},
      {httpTooManyRedirects, "too many HTTP redirects"},
      {notConnectedToInternet, "The Internet connection appears to be offline."},
      {badServerResponse, "bad server response"},
      {cannotDecodeContentData, "cannot decode raw data"},
      {cannotParseResponse, "cannot parse response"},
      {dataLengthExceedsMaximum, "resource exceeds maximum size"},
      {secureConnectionFailed,
       "An SSL error has occurred and a secure connection to the server cannot be made."},
      {serverCertificateUntrusted, "The certificate for this server is invalid."},
  };
  auto found = descriptions.find(code);
  URLError error;
  error.code = found == descriptions.end() ? unknown : code;
  error.localizedDescription = found == descriptions.end() ? "unknown error" : found->second;
  if (code == serverCertificateUntrusted && !server.empty()) {
    error.localizedDescription +=
        " You might be connecting to a server that is pretending to be \u201C" +
        std::string(server) + "\u201D which could put your confidential information at risk.";
  }
  return error;
}

namespace {

// The platform's error for a failed transfer. `connected` tells whether a connection was made,
// `redirected` whether the last answer was a redirect.
URLError::Code errorCodeFor(CURLcode result, bool connected, bool redirected) {
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A redirect to a scheme other than http and https; or, on a connection, bytes that are
      // no HTTP answer (libcurl refuses them as HTTP/0.9).
      return connected && !redirected ? URLError::cannotParseResponse : URLError::unsupportedURL;
    case CURLE_URL_MALFORMAT:
      return URLError::badURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return URLError::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
      return URLError::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return URLError::timedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return URLError::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:  // a broken status line or header
      return URLError::cannotParseResponse;
    case CURLE_BAD_CONTENT_ENCODING:
      return URLError::cannotDecodeContentData;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_FAIL_REWIND:  // the body would have had to go out a second time
      return URLError::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return URLError::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return URLError::serverCertificateUntrusted;
    default:
      return URLError::unknown;
  }
}

// A task's timeout: the request's, or the session's when that is shorter. Tests of whole
// processes may shorten every task's timeout (RAVO_URL_TIMEOUT_SECONDS, seconds, > 0).
double effectiveTimeout(double requested, const URLSessionConfiguration& configuration) {
  double timeout = requested > 0 ? requested : 60.0;
  if (configuration.timeoutIntervalForRequest > 0) {
    timeout = std::min(timeout, configuration.timeoutIntervalForRequest);
  }
  if (const char* text = std::getenv("RAVO_URL_TIMEOUT_SECONDS")) {
    char* end = nullptr;
    double cap = std::strtod(text, &end);
    if (end != text && cap > 0) timeout = std::min(timeout, cap);
  }
  return timeout;
}

bool isFetchable(const URL& url) {
  std::string scheme = url.scheme();
  return scheme == "http" || scheme == "https";
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlURLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The transport's URL, built from the parts that the URL's own parser read, so that libcurl
// never reads the text in a way of its own; none when libcurl refuses a part.
std::unique_ptr<CURLU, CurlURLDeleter> transportURL(const URL::StandardizedParts& parts) {
  std::unique_ptr<CURLU, CurlURLDeleter> url(curl_url());
  if (!url) return nullptr;
  auto set = [&url](CURLUPart part, const std::optional<std::string>& value) {
    return !value || curl_url_set(url.get(), part, value->c_str(), 0) == CURLUE_OK;
  };
  const bool bracketed = parts.host.find(':') != std::string::npos;  // an IPv6 address
  // A decoded NUL would cut the host short in libcurl's hands: such a URL names no server.
  if (parts.host.find('\0') != std::string::npos || !set(CURLUPART_SCHEME, parts.scheme) ||
      !set(CURLUPART_HOST, bracketed ? "[" + parts.host + "]" : parts.host) ||
      !set(CURLUPART_PORT, parts.port) ||
      !set(CURLUPART_PATH, parts.path.empty() ? "/" : parts.path) ||
      !set(CURLUPART_QUERY, parts.query) || !set(CURLUPART_USER, parts.user) ||
      !set(CURLUPART_PASSWORD, parts.password)) {
    return nullptr;
  }
  return url;
}

// The address text and port of a socket's own end or of its peer's.
std::optional<std::pair<std::string, long>> endpointOf(curl_socket_t socket, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, generic, &length) : ::getsockname(socket, generic, &length)) !=
      0) {
    return std::nullopt;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return std::nullopt;
    return std::pair<std::string, long>(text, ntohs(v4->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (!::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return std::nullopt;
    return std::pair<std::string, long>(text, ntohs(v6->sin6_port));
  }
  return std::nullopt;
}

// How long ago the kernel last received data on a TCP socket; none when it cannot say.
std::optional<std::chrono::milliseconds> sinceDataReceived(curl_socket_t socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

using Clock = std::chrono::steady_clock;

// How many bytes of bodies that it does not keep (those of redirects) a task reads beyond the
// limit of the body that it keeps, before it fails as for a body too long.
constexpr std::uint64_t kUnkeptBodyAllowance = 1 << 20;

}  // namespace

struct URLSessionDataTask::Shared {
  Shared(std::weak_ptr<URLSessionImpl> session, URLRequest request,
         DataTaskCompletionHandler handler)
      : session(std::move(session)), request(std::move(request)), handler(std::move(handler)) {}

  std::weak_ptr<URLSessionImpl> session;
  const URLRequest request;
  // Touched only on the session's thread once the task has been handed to it.
  DataTaskCompletionHandler handler;
  std::atomic<State> state{State::suspended};
};

// The session's thread and its libcurl multi handle. The thread owns every transfer; other
// threads only hand it work through `pending_` and wake it.
class URLSessionImpl : public std::enable_shared_from_this<URLSessionImpl> {
 public:
  using Task = std::shared_ptr<URLSessionDataTask::Shared>;

  explicit URLSessionImpl(URLSessionConfiguration configuration)
      : configuration_(std::move(configuration)) {
    static std::once_flag curlInitialised;
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
  }

  ~URLSessionImpl() {
    for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
    transfers_.clear();
    if (multi_) curl_multi_cleanup(multi_);
  }

  const URLSessionConfiguration& configuration() const { return configuration_; }

  void start() {
    // The thread holds the session's state alive, so that it can end on its own even when the
    // last owner goes on the thread itself (a handler that ends the process).
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void submit(Task task) {
    {
      std::lock_guard lock(mutex_);
      starting_.push_back(std::move(task));
    }
    curl_multi_wakeup(multi_);
  }

  void cancel(Task task) {
    {
      std::lock_guard lock(mutex_);
      cancelling_.push_back(std::move(task));
    }
    curl_multi_wakeup(multi_);
  }

  void invalidateAndCancel() {
    {
      std::lock_guard lock(mutex_);
      invalidated_ = true;
    }
    curl_multi_wakeup(multi_);
  }

 private:
  struct Transfer {
    URLSessionImpl* session = nullptr;
    Task task;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLU, CurlURLDeleter> url;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    std::string body;
    std::string received;
    std::size_t maximumBodyLength = 0;  // the request's, see URLRequest
    HTTPHeaderFields responseHeaders;
    Clock::time_point lastActivity = Clock::now();
    Clock::duration timeout{};
    curl_off_t lastDownloaded = 0;
    curl_off_t downloadedBefore = 0;  // by the requests before a redirect
    curl_off_t lastUploaded = 0;
    int headerStatus = 0;                    // status line of the response being read
    bool informationalAnswer = false;        // ended by a final 1xx answer (see onHeader)
    bool headOnly = false;                   // ended once the final head was in, as asked
    bool bodyTooLong = false;                // ended as the body passed its limit
    curl_socket_t socket = CURL_SOCKET_BAD;  // the connection's socket, once it is known
  };

  void run() {
    while (true) {
      std::vector<Task> starting, cancelling;
      bool invalidated;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        starting.swap(starting_);
        cancelling.swap(cancelling_);
        invalidated = invalidated_;
      }
      for (Task& task : starting) {
        if (invalidated) {
          complete(task, URLError::make(URLError::cancelled));
        } else {
          begin(std::move(task));
        }
      }
      for (Task& task : cancelling) end(task, URLError::make(URLError::cancelled));
      if (invalidated) {
        while (!transfers_.empty()) {
          end(transfers_.begin()->second->task, URLError::make(URLError::cancelled));
        }
      }

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      expireIdleTransfers();

      int waitMs = transfers_.empty() ? 1000 : 100;
      curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
    // Stopped: the remaining transfers go without their handlers (the process may be ending).
    for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
    transfers_.clear();
  }

  // Runs the task's handler once, on this thread.
  void complete(const Task& task, std::optional<URLError> error,
                std::optional<std::string> data = std::nullopt,
                std::shared_ptr<URLResponse> response = nullptr) {
    if (task->state.exchange(URLSessionDataTask::State::completed) ==
        URLSessionDataTask::State::completed) {
      return;
    }
    if (error) error->failingURL = task->request.url;
    DataTaskCompletionHandler handler = std::move(task->handler);
    task->handler = nullptr;
    if (handler) handler(std::move(data), std::move(response), std::move(error));
  }

  void begin(Task task) {
    if (task->state.load() != URLSessionDataTask::State::running) return;  // cancelled meanwhile
    const URLRequest& request = task->request;
    URL::StandardizedParts parts = request.url.standardizedParts();
    // A URL that names no host is not sent anywhere, whatever a lenient reader makes of it.
    if (!isFetchable(request.url) || parts.host.empty()) {
      complete(task, URLError::make(URLError::unsupportedURL));
      return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->session = this;
    transfer->url = transportURL(parts);
    if (!transfer->url) {
      complete(task, URLError::make(URLError::badURL));
      return;
    }
    transfer->easy.reset(curl_easy_init());
    CURL* easy = transfer->easy.get();
    if (!easy) {
      complete(task, URLError::make(URLError::unknown));
      return;
    }
    transfer->task = std::move(task);
    transfer->maximumBodyLength = request.maximumResponseBodyLength;
    transfer->timeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(effectiveTimeout(request.timeoutInterval, configuration_)));

    curl_easy_setopt(easy, CURLOPT_CURLU, transfer->url.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // the device has no proxy configured
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(
        easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(transfer->timeout).count()));
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &URLSessionImpl::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &URLSessionImpl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &URLSessionImpl::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &URLSessionImpl::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &URLSessionImpl::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &URLSessionImpl::onConnection);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());

    const std::string& method = request.httpMethod;
    bool sendsBody = request.httpBody.has_value() && method != "GET" && method != "HEAD";
    if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      sendsBody = true;
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // libcurl sends a request again on a new connection when a reused one dies before the
    // answer, although the server may have read it. Only GET and HEAD may go twice; any other
    // request gets a connection of its own, also after a redirect, and is never resent.
    if (method != "GET" && method != "HEAD") {
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    if (sendsBody) {
      transfer->body = request.httpBody.value_or("");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(transfer->body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
    }

    curl_slist* headers = nullptr;
    bool hasExpect = false;
    for (const auto& [name, value] : request.allHTTPHeaderFields) {
      if (strcasecmp(name.c_str(), "Expect") == 0) hasExpect = true;
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
    }
    // Bodies go out at once, without waiting for a "100 Continue".
    if (!hasExpect) {
      if (curl_slist* grown = curl_slist_append(headers, "Expect:")) headers = grown;
    }
    transfer->headers.reset(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    transfer->lastActivity = Clock::now();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      complete(transfer->task, URLError::make(URLError::unknown));
      return;
    }
    transfers_.emplace(easy, std::move(transfer));
  }

  // Removes the task's transfer, if it has one, and completes the task with `error` (unless it
  // has completed already).
  void end(Task task, URLError error) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->second->task == task) {
        curl_multi_remove_handle(multi_, it->first);
        transfers_.erase(it);
        break;
      }
    }
    complete(task, std::move(error));
  }

  void finish(CURL* easy, CURLcode result) {
    auto found = transfers_.find(easy);
    if (found == transfers_.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, easy);

    // The request's own URL, unless a redirect led elsewhere.
    URL url = transfer->task->request.url;
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (redirects > 0 && effective) {
      if (std::optional<URL> finalURL = URL::parse(effective)) url = *finalURL;
    }
    if (transfer->bodyTooLong) {
      complete(transfer->task, URLError::make(URLError::dataLengthExceedsMaximum));
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const bool endedByHead = transfer->informationalAnswer || transfer->headOnly;
    if (result != CURLE_OK && !endedByHead) {
      char* address = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address);
      bool connected = address && *address;
      bool redirected = status >= 300 && status <= 399;
      complete(transfer->task,
               URLError::make(errorCodeFor(result, connected, redirected), url.host()));
      return;
    }
    if (endedByHead) status = transfer->headerStatus;
    std::shared_ptr<URLResponse> response;
    if (status > 0) {
      response = std::make_shared<HTTPURLResponse>(std::move(url), static_cast<int>(status),
                                                   std::move(transfer->responseHeaders));
    } else {
      response = std::make_shared<URLResponse>(std::move(url));
    }
    complete(transfer->task, std::nullopt, std::move(transfer->received), std::move(response));
  }

  // A transfer with no byte received (or sent) for its whole timeout fails, as the platform's
  // timeout is the longest silence allowed, not a limit on the whole transfer. libcurl reports
  // only whole header lines and body bytes, so the kernel is asked when the connection last
  // received data: a status line that arrives a byte at a time is not silence.
  void expireIdleTransfers() {
    Clock::time_point now = Clock::now();
    std::vector<Task> expired;
    for (auto& [easy, transfer] : transfers_) {
      if (transfer->socket != CURL_SOCKET_BAD) {
        if (auto since = sinceDataReceived(transfer->socket)) {
          Clock::time_point received = now - *since;
          transfer->lastActivity = std::max(transfer->lastActivity, received);
        }
      }
      if (now - transfer->lastActivity > transfer->timeout) expired.push_back(transfer->task);
    }
    for (Task& task : expired) end(task, URLError::make(URLError::timedOut));
  }

  // Keeps the body up to its limit. Returning less than was given ends the transfer.
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    transfer->lastActivity = Clock::now();
    if (length == 0) return 0;
    if (transfer->maximumBodyLength == 0) {
      // Only the head was asked for, and this answer's head was the last one.
      transfer->headOnly = true;
      return 0;
    }
    if (length > transfer->maximumBodyLength - transfer->received.size()) {
      transfer->bodyTooLong = true;
      return 0;
    }
    transfer->received.append(data, length);
    return length;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    transfer->lastActivity = Clock::now();
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      transfer->responseHeaders.clear();  // a new response: interim, or after a redirect
      std::size_t space = line.find(' ');
      transfer->headerStatus = space == std::string_view::npos
                                   ? 0
                                   : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
      // 100, 102 and 103 precede the real answer; any other 1xx is the answer itself, and no
      // final response follows it, so the exchange ends here.
      int status = transfer->headerStatus;
      if (status >= 101 && status <= 199 && status != 102 && status != 103) {
        transfer->informationalAnswer = true;
        return 0;
      }
      // A task that asks for the head alone ends with the final one: not an interim 1xx, nor
      // a redirect, which is followed.
      const bool redirect = status >= 300 && status <= 399 &&
                            transfer->responseHeaders.contains(std::string_view("Location"));
      if (transfer->maximumBodyLength == 0 && status >= 200 && !redirect) {
        transfer->headOnly = true;
        return 0;
      }
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      auto [it, inserted] = transfer->responseHeaders.emplace(name, std::string(value));
      if (!inserted) it->second += ", " + std::string(value);
    }
    return size * count;
  }

  // Also bounds the bodies that are read without being kept: libcurl reads a redirect's body
  // to its end (for the connection's sake), and counts it here. Returning non-zero ends the
  // transfer.
  static int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t,
                        curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    if (downloaded < transfer->lastDownloaded) {
      transfer->downloadedBefore += transfer->lastDownloaded;  // a new request, after a redirect
    }
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
      transfer->lastDownloaded = downloaded;
      transfer->lastUploaded = uploaded;
      transfer->lastActivity = Clock::now();
    }
    const auto read = static_cast<std::uint64_t>(transfer->downloadedBefore + downloaded);
    if (read > kUnkeptBodyAllowance && read - kUnkeptBodyAllowance > transfer->maximumBodyLength) {
      transfer->bodyTooLong = true;
      return 1;
    }
    return 0;
  }

  // The session's sockets, so that a transfer can find its connection's (libcurl does not tell
  // it while the transfer runs).
  static curl_socket_t onOpenSocket(void* context, curlsocktype, curl_sockaddr* address) {
    auto* session = static_cast<URLSessionImpl*>(context);
    curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD) session->sockets_.insert(socket);
    return socket;
  }

  static int onCloseSocket(void* context, curl_socket_t socket) {
    auto* session = static_cast<URLSessionImpl*>(context);
    session->sockets_.erase(socket);
    for (auto& [easy, transfer] : session->transfers_) {
      if (transfer->socket == socket) transfer->socket = CURL_SOCKET_BAD;
    }
    return ::close(socket);
  }

  // Called once the connection for a request is up, new or reused: it is the session's socket
  // with these two ends.
  static int onConnection(void* context, char* peerAddress, char* ownAddress, int peerPort,
                          int ownPort) {
    auto* transfer = static_cast<Transfer*>(context);
    transfer->socket = CURL_SOCKET_BAD;
    std::set<curl_socket_t>& sockets = transfer->session->sockets_;
    for (auto it = sockets.begin(); it != sockets.end();) {
      auto own = endpointOf(*it, /*peer=*/false);
      auto peer = endpointOf(*it, /*peer=*/true);
      if (own && peer && own->second == ownPort && peer->second == peerPort &&
          own->first == ownAddress && peer->first == peerAddress) {
        transfer->socket = *it;
        break;
      }
      // A socket that libcurl closed without the session's close callback is gone.
      it = own ? std::next(it) : sockets.erase(it);
    }
    return CURL_PREREQFUNC_OK;
  }

  const URLSessionConfiguration configuration_;
  CURLM* multi_ = nullptr;
  std::set<curl_socket_t> sockets_;  // the thread's own, like the transfers
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Task> starting_;
  std::vector<Task> cancelling_;
  bool stopping_ = false;
  bool invalidated_ = false;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers_;  // the thread's own
};

void URLSessionDataTask::resume() {
  State expected = State::suspended;
  if (!shared_->state.compare_exchange_strong(expected, State::running)) return;
  if (auto session = shared_->session.lock()) session->submit(shared_);
}

void URLSessionDataTask::cancel() {
  State state = shared_->state.load();
  while (state == State::suspended || state == State::running) {
    if (shared_->state.compare_exchange_weak(state, State::canceling)) {
      if (auto session = shared_->session.lock()) session->cancel(shared_);
      return;
    }
  }
}

URLSessionDataTask::State URLSessionDataTask::state() const { return shared_->state.load(); }

const URLRequest& URLSessionDataTask::originalRequest() const { return shared_->request; }

URLSession& URLSession::shared() {
  static auto* session = new URLSession;  // outlives threads still sending at exit
  return *session;
}

URLSessionConfiguration URLSessionConfiguration::defaultSessionConfiguration() { return {}; }

URLSession::URLSession(URLSessionConfiguration configuration)
    : impl_(std::make_shared<URLSessionImpl>(std::move(configuration))) {
  impl_->start();
}

URLSession::~URLSession() { impl_->stop(); }

const URLSessionConfiguration& URLSession::configuration() const { return impl_->configuration(); }

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request,
                                                         DataTaskCompletionHandler handler) {
  return std::make_shared<URLSessionDataTask>(
      std::make_shared<URLSessionDataTask::Shared>(impl_, std::move(request), std::move(handler)));
}

void URLSession::invalidateAndCancel() { impl_->invalidateAndCancel(); }

}  // namespace ravo::foundation
