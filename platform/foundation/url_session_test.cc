#include "platform/foundation/url_session.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/scripted_http_server.h"

namespace ravo::foundation {
namespace {

using namespace std::chrono_literals;
using ravo::testing::ScriptedHTTPServer;

// An HTTP server on 127.0.0.1, on a port the system picks.
class TestServer {
 public:
  TestServer() {
    server_.set_keep_alive_max_count(1);  // so that stopping waits for no idle connection
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("X-Greeting", "hi");
      response.set_content("hello", "text/plain");
    });
    // The handler runs on an httplib worker thread while the test reads these fields from its own
    // thread, hence the mutex. get_header_value yields an empty string for an absent header, which
    // is what the Expect check relies on.
    server_.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      lastMethod_ = request.method;
      lastContentType_ = request.get_header_value("Content-Type");
      lastExpect_ = request.get_header_value("Expect");
      response.set_content(request.body, "application/octet-stream");
    });
    server_.Put("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      lastMethod_ = request.method;
      response.set_content(request.body, "application/octet-stream");
    });
    // The status comes from the path and no content is set, so /status/204 answers with an empty
    // body; the test expects data of "" rather than an absent value.
    server_.Get(R"(/status/(\d+))",
                [](const httplib::Request& request, httplib::Response& response) {
                  response.status = std::stoi(request.matches[1]);
                });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/hello");
    });
    // Points the redirect at a scheme the session must not follow, so the task has to end with
    // "unsupported URL" instead of a response.
    server_.Get("/redirect-elsewhere", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("ftp://127.0.0.1/file");
    });
    // Holds the answer until the destructor sets release_ (or 10 s pass), keeping a transfer in
    // flight for the timeout, cancellation and teardown tests. The predicate form of wait_for
    // ignores spurious wakeups; the 10 s bound keeps a forgotten request from pinning a server
    // thread forever.
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, 10s, [this] { return release_; });
      response.set_content("late", "text/plain");
    });
    // Binding before the listening thread starts makes port_ known before any url() call; the loop
    // that follows waits until the server accepts, so the first request cannot arrive before it
    // listens.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  // Releases any held /slow handlers before stop(); otherwise stop and join could wait up to 10 s
  // on them. Setting release_ under the lock ensures a handler between checking the predicate and
  // sleeping still sees the notification.
  ~TestServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  // Dereferences the parse result directly; a literal loopback address and numeric port always
  // form a valid URL here.
  URL url(const std::string& path) const {
    return *URL::parse("http://127.0.0.1:" + std::to_string(port_) + path);
  }
  std::string lastMethod() {
    std::lock_guard lock(mutex_);
    return lastMethod_;
  }
  std::string lastContentType() {
    std::lock_guard lock(mutex_);
    return lastContentType_;
  }
  std::string lastExpect() {
    std::lock_guard lock(mutex_);
    return lastExpect_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::string lastMethod_, lastContentType_, lastExpect_;
};

// thread holds the id of the thread that ran the completion handler, so tests can check which
// thread delivered the result.
struct Result {
  std::optional<std::string> data;
  std::shared_ptr<URLResponse> response;
  std::optional<URLError> error;
  std::thread::id thread;
};

// Starts the request and waits (generously) for its handler.
Result fetch(URLSession& session, URLRequest request) {
  // The handler captures the promise by reference, so fetch must not return before the handler has
  // run; both paths below end in future.get() for that reason.
  std::promise<Result> promise;
  auto task = session.dataTask(std::move(request), [&](auto data, auto response, auto error) {
    promise.set_value(
        {std::move(data), std::move(response), std::move(error), std::this_thread::get_id()});
  });
  task->resume();
  auto future = promise.get_future();
  // 30 s is well above every timeout the tests set. On expiry the task is cancelled, and the
  // handler, which then receives "cancelled", fulfils the promise so get() returns.
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    task->cancel();
    return future.get();
  }
  return future.get();
}

// A port on 127.0.0.1 that was free a moment ago and on which nothing listens.
int unusedPort() {
  // The address is value-initialized, so sin_port is 0 and bind lets the kernel choose a port;
  // getsockname reads that port back. The socket is closed without listening, so a later connect
  // to it is refused.
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

// Yields -1 when there is no response or it is not HTTP, so a comparison with any real status
// fails visibly.
int statusOf(const Result& result) {
  auto http = std::dynamic_pointer_cast<HTTPURLResponse>(result.response);
  return http ? http->statusCode() : -1;
}

// Besides the defaults, checks that header names ignore case: the second setValue replaces the
// first entry instead of adding one, so one field remains and any casing finds it.
TEST(URLRequestTest, HasThePlatformDefaults) {
  URLRequest request(*URL::parse("http://127.0.0.1/"));
  EXPECT_EQ(request.httpMethod, "GET");
  EXPECT_EQ(request.cachePolicy, URLRequestCachePolicy::useProtocolCachePolicy);
  EXPECT_EQ(request.timeoutInterval, 60.0);
  EXPECT_EQ(URLSession::shared().configuration().timeoutIntervalForRequest, 60.0);
  EXPECT_FALSE(request.httpBody);
  request.setValue("application/json", "Content-Type");
  request.setValue("text/plain", "content-type");
  EXPECT_EQ(request.allHTTPHeaderFields.size(), 1u);
  EXPECT_EQ(request.valueForHTTPHeaderField("CONTENT-TYPE"), "text/plain");
}

// Both fetches go through the shared session, so matching thread ids show that a single session
// thread runs every handler, and differing from the test's own thread shows handlers are not run
// inline.
TEST(URLSessionTest, GetsAResponseWithStatusHeadersAndBodyOnTheSessionThread) {
  TestServer server;
  Result first = fetch(URLSession::shared(), URLRequest(server.url("/hello")));
  ASSERT_FALSE(first.error) << first.error->localizedDescription;
  EXPECT_EQ(statusOf(first), 200);
  EXPECT_EQ(first.data, "hello");
  auto http = std::dynamic_pointer_cast<HTTPURLResponse>(first.response);
  ASSERT_TRUE(http);
  EXPECT_EQ(http->valueForHTTPHeaderField("x-greeting"), "hi");
  EXPECT_EQ(http->url(), server.url("/hello"));

  Result second = fetch(URLSession::shared(), URLRequest(server.url("/status/204")));
  EXPECT_EQ(statusOf(second), 204);
  EXPECT_EQ(second.data, "");
  EXPECT_NE(first.thread, std::this_thread::get_id());
  EXPECT_EQ(first.thread, second.thread);
}

// The echo returns the body, so equality with httpBody proves all 200007 bytes arrived intact; an
// empty Expect shows the session did not send "Expect: 100-continue" even for a body this size.
TEST(URLSessionTest, PostsTheBodyWithItsHeadersAndNoExpectation) {
  TestServer server;
  URLRequest request(server.url("/echo"));
  request.httpMethod = "POST";
  request.setValue("application/json", "Content-Type");
  request.httpBody = std::string(200000, 'x') + "{\"a\":1}";  // large enough for curl to expect
  Result result = fetch(URLSession::shared(), request);
  ASSERT_FALSE(result.error);
  EXPECT_EQ(statusOf(result), 200);
  EXPECT_EQ(result.data, request.httpBody);
  EXPECT_EQ(server.lastMethod(), "POST");
  EXPECT_EQ(server.lastContentType(), "application/json");
  EXPECT_EQ(server.lastExpect(), "");

  URLRequest put(server.url("/echo"));
  put.httpMethod = "PUT";
  put.httpBody = "body";
  Result putResult = fetch(URLSession::shared(), put);
  EXPECT_EQ(putResult.data, "body");
  EXPECT_EQ(server.lastMethod(), "PUT");
}

// Includes 199, a 300 without Location and 4xx/5xx codes: each must complete as a response
// carrying that status, never as a transport error.
TEST(URLSessionTest, StatusCodesAreAnswersNotErrors) {
  TestServer server;
  for (int status : {199, 299, 300, 404, 503}) {
    Result result =
        fetch(URLSession::shared(), URLRequest(server.url("/status/" + std::to_string(status))));
    EXPECT_FALSE(result.error) << status;
    EXPECT_EQ(statusOf(result), status);
  }
}

// set_redirect gives a relative Location, so the final URL reported is the same server's /hello,
// not the URL requested.
TEST(URLSessionTest, FollowsRedirectsOnlyWithinHttp) {
  TestServer server;
  Result redirected = fetch(URLSession::shared(), URLRequest(server.url("/redirect")));
  ASSERT_FALSE(redirected.error);
  EXPECT_EQ(statusOf(redirected), 200);
  EXPECT_EQ(redirected.response->url(), server.url("/hello"));

  Result elsewhere = fetch(URLSession::shared(), URLRequest(server.url("/redirect-elsewhere")));
  ASSERT_TRUE(elsewhere.error);
  EXPECT_EQ(elsewhere.error->code, URLError::unsupportedURL);
  EXPECT_EQ(elsewhere.error->localizedDescription, "unsupported URL");
}

// Every case must complete with an error and neither a response nor data.
TEST(URLSessionTest, TransportFailuresCarryThePlatformDescriptions) {
  TestServer server;
  // A port that was just free: nothing listens on it.
  int closedPort = unusedPort();
  // A 0.5 s timeout against a handler that stays silent for up to 10 s makes this request time
  // out.
  URLRequest slow(server.url("/slow"));
  slow.timeoutInterval = 0.5;
  struct Case {
    std::string url;
    URLRequest request;
    URLError::Code code;
    const char* description;
  };
  const Case cases[] = {
      {"closed port",
       URLRequest(*URL::parse("http://127.0.0.1:" + std::to_string(closedPort) + "/")),
       URLError::cannotConnectToHost, "Could not connect to the server."},
      {"timeout", slow, URLError::timedOut, "The request timed out."},
      {"other scheme", URLRequest(*URL::parse("ftp://127.0.0.1/file")), URLError::unsupportedURL,
       "unsupported URL"},
      {"file", URLRequest(URL::fileURL("/etc/hostname")), URLError::unsupportedURL,
       "unsupported URL"},
      {"relative", URLRequest(*URL::parse("/api/v1/scan-price")), URLError::unsupportedURL,
       "unsupported URL"},
  };
  for (const Case& c : cases) {
    Result result = fetch(URLSession::shared(), c.request);
    ASSERT_TRUE(result.error) << c.url;
    EXPECT_EQ(result.error->code, c.code) << c.url;
    EXPECT_EQ(result.error->localizedDescription, c.description) << c.url;
    EXPECT_FALSE(result.response) << c.url;
    EXPECT_FALSE(result.data) << c.url;
  }
}

// The sleep lets the request reach the held handler before the cancel. Cancelling twice and
// resuming after completion must not call the handler again; a second set_value on the promise
// would throw, and calls would read 2.
TEST(URLSessionTest, CancelledTasksCompleteOnceWithCancelled) {
  TestServer server;
  std::promise<std::optional<URLError>> cancelled;
  int calls = 0;
  auto task =
      URLSession::shared().dataTask(URLRequest(server.url("/slow")), [&](auto, auto, auto error) {
        ++calls;
        cancelled.set_value(error);
      });
  task->resume();
  std::this_thread::sleep_for(100ms);
  task->cancel();
  task->cancel();
  auto error = cancelled.get_future().get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, URLError::cancelled);
  EXPECT_EQ(error->localizedDescription, "cancelled");
  EXPECT_EQ(task->state(), URLSessionDataTask::State::completed);
  task->resume();  // a completed task does not run again
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls, 1);
}

// Uses a session of its own so that invalidating it leaves the shared session usable for the other
// tests. The later fetch must fail with "cancelled" without reaching the server.
TEST(URLSessionTest, InvalidationCancelsRunningAndLaterTasks) {
  TestServer server;
  URLSession session;
  std::promise<std::optional<URLError>> running;
  session
      .dataTask(URLRequest(server.url("/slow")),
                [&](auto, auto, auto error) { running.set_value(error); })
      ->resume();
  std::this_thread::sleep_for(100ms);
  session.invalidateAndCancel();
  auto error = running.get_future().get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, URLError::cancelled);

  Result later = fetch(session, URLRequest(server.url("/hello")));
  ASSERT_TRUE(later.error);
  EXPECT_EQ(later.error->code, URLError::cancelled);
}

// The session is destroyed at the end of the inner block while /slow still holds its answer; the
// handler must never run. The server, declared first, outlives the session.
TEST(URLSessionTest, EndsWithTransfersInFlightWithoutCallingTheirHandlers) {
  TestServer server;
  std::atomic<bool> called = false;
  {
    URLSession session;
    session.dataTask(URLRequest(server.url("/slow")), [&](auto, auto, auto) { called = true; })
        ->resume();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(called);
}

// ---- Against a scripted server that misbehaves -------------------------------------------

URL scriptedURL(const ScriptedHTTPServer& server, const std::string& path) {
  return *URL::parse(server.baseURL() + path);
}

// Builds a POST with the given body; callers may then change the method and still keep the body.
URLRequest post(URL url, std::string body) {
  URLRequest request(std::move(url));
  request.httpMethod = "POST";
  request.httpBody = std::move(body);
  return request;
}

// The warm GET establishes a reusable connection. The POST is read and dropped; it must end with
// "connection lost", and waitForRequests failing to see a third request within 1 s shows the
// session did not resend it. The PUT then takes the third step and is answered, so exactly three
// requests were seen.
TEST(URLSessionFaultTest, ABodyIsNeverSentTwiceWhenTheConnectionDropsAfterReading) {
  // The first answer keeps its connection open for reuse; the next request read is dropped
  // unanswered; any further copy would be answered.
  ScriptedHTTPServer server({ScriptedHTTPServer::answer(200, "warm"),
                             ScriptedHTTPServer::dropAfterReading(),
                             ScriptedHTTPServer::answer(200, "second copy")});
  URLSession session;
  Result warm = fetch(session, URLRequest(scriptedURL(server, "/warm")));
  ASSERT_EQ(statusOf(warm), 200);

  Result offer = fetch(session, post(scriptedURL(server, "/offer"), "offer-1"));
  ASSERT_TRUE(offer.error);
  EXPECT_EQ(offer.error->code, URLError::networkConnectionLost);
  EXPECT_EQ(offer.error->localizedDescription, "The network connection was lost.");
  EXPECT_FALSE(server.waitForRequests(3, 1000ms));
  std::vector<ScriptedHTTPServer::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "offer-1");

  // A request with a body keeps away from a reused connection in every case.
  URLRequest put = post(scriptedURL(server, "/offer"), "offer-2");
  put.httpMethod = "PUT";
  EXPECT_EQ(statusOf(fetch(session, put)), 200);
  EXPECT_EQ(server.requests().size(), 3u);
}

// The bytes arrive with gaps well under the 2.5 s timeout, so the request succeeds however long
// the whole answer takes: the timeout measures silence, not total duration.
TEST(URLSessionFaultTest, EveryByteReceivedRestartsTheTimeoutAndSilenceEndsIt) {
  // The status line comes a byte a second, against a timeout of 2.5 s.
  ScriptedHTTPServer server(
      {ScriptedHTTPServer::drip(200, "ok", 6, 1000ms), ScriptedHTTPServer::silence()});
  URLRequest dripped(scriptedURL(server, "/drip"));
  dripped.timeoutInterval = 2.5;
  Result slowly = fetch(URLSession::shared(), dripped);
  ASSERT_FALSE(slowly.error) << slowly.error->localizedDescription;
  EXPECT_EQ(statusOf(slowly), 200);
  EXPECT_EQ(slowly.data, "ok");

  // The session's own request timeout bounds a request that keeps the 60 s default.
  URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration();
  // The request keeps its 60 s default, so the session's 1 s limit is the shorter one and applies;
  // the elapsed-time check shows the task did not fail before that second had passed.
  EXPECT_EQ(configuration.timeoutIntervalForRequest, 60.0);
  configuration.timeoutIntervalForRequest = 1.0;
  URLSession session(configuration);
  auto started = std::chrono::steady_clock::now();
  Result silent = fetch(session, URLRequest(scriptedURL(server, "/silent")));
  ASSERT_TRUE(silent.error);
  EXPECT_EQ(silent.error->code, URLError::timedOut);
  EXPECT_EQ(silent.error->localizedDescription, "The request timed out.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

// Each broken answer is tried with both GET and POST, and both methods must map to the same code,
// with no response delivered.
TEST(URLSessionFaultTest, BrokenAnswersCarryThePlatformDescriptions) {
  struct Case {
    const char* name;
    ScriptedHTTPServer::Step step;
    URLError::Code code;
    const char* description;
  };
  // A Content-Length of 10 followed by only five bytes and a closed connection counts as a lost
  // connection, not as a parse failure.
  const Case cases[] = {
      {"no HTTP at all", ScriptedHTTPServer::raw("hello\r\n"), URLError::cannotParseResponse,
       "cannot parse response"},
      {"broken status line", ScriptedHTTPServer::raw("HTTP/1.1 2x0 OK\r\n\r\n"),
       URLError::cannotParseResponse, "cannot parse response"},
      {"closed unanswered", ScriptedHTTPServer::dropAfterReading(), URLError::networkConnectionLost,
       "The network connection was lost."},
      {"body cut short",
       ScriptedHTTPServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"),
       URLError::networkConnectionLost, "The network connection was lost."},
  };
  for (const Case& c : cases) {
    ScriptedHTTPServer server({c.step});
    for (const URLRequest& request :
         {URLRequest(scriptedURL(server, "/get")), post(scriptedURL(server, "/post"), "x")}) {
      Result result = fetch(URLSession::shared(), request);
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_EQ(result.error->code, c.code) << c.name << " " << request.httpMethod;
      EXPECT_EQ(result.error->localizedDescription, c.description) << c.name;
      EXPECT_FALSE(result.response) << c.name;
    }
  }
}

// server.connections() staying at 0 after the first two loops shows that neither the hostless URLs
// nor the bad hosts opened any connection.
TEST(URLSessionFaultTest, TheServerReachedIsTheOneTheURLNames) {
  ScriptedHTTPServer server({ScriptedHTTPServer::answer(200)});
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  // No authority: the URL names no host, so nothing is sent, whatever a lenient reader makes of
  // the text.
  for (std::string text : {"http:/" + address + "/m", "http:" + address + "/m"}) {
    auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->host(), "") << text;
    Result result = fetch(URLSession::shared(), post(*url, "x"));
    ASSERT_TRUE(result.error) << text;
    EXPECT_EQ(result.error->code, URLError::unsupportedURL) << text;
    EXPECT_EQ(result.error->localizedDescription, "unsupported URL") << text;
  }
  // A host that libcurl would read otherwise (cut at a decoded NUL, say) is a bad URL.
  for (std::string text : {"http://127.0.0.1%00.example.test:" + std::to_string(server.port()),
                           "http://127.0.0.1%2F:" + std::to_string(server.port())}) {
    auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    Result result = fetch(URLSession::shared(), post(*url, "x"));
    ASSERT_TRUE(result.error) << text;
    EXPECT_EQ(result.error->code, URLError::badURL) << text;
    EXPECT_EQ(result.error->localizedDescription, "bad URL") << text;
  }
  EXPECT_EQ(server.connections(), 0);

  // The standardized URL goes out: dot segments removed, the fragment kept back.
  auto url = *URL::parse("HTTP://" + address + "/a/./b/../m%7e?x=1#fragment");
  Result result = fetch(URLSession::shared(), URLRequest(url));
  EXPECT_EQ(statusOf(result), 200);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/a/m~?x=1");
  EXPECT_EQ(result.response->url(), url);
}

// Runs `check` in a child bounded to 256 MiB of resident memory and 60 s.
void expectUnderBounds(const std::function<bool()>& check) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // The threadsafe style re-runs the test binary for the child instead of forking a process that
  // already runs session threads. The child must exit with code 0, and an empty pattern accepts
  // any stderr output.
  EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(check, std::size_t{256} << 20, 60),
              ::testing::ExitedWithCode(0), "");
}

TEST(URLSessionFaultTest, ABodyIsKeptOnlyUpToTheRequestsLimit) {
  // Endless bodies, however they are framed, against limits of 1 MiB and of the default; and
  // the endless body of a redirect, which is read without being kept, also by a task that asks
  // for no body at all.
  using Framing = ScriptedHTTPServer::Framing;
  struct Case {
    const char* name;
    ScriptedHTTPServer::Step step;
    std::vector<std::size_t> limits;
  };
  // Two limits per framing: 1 MiB and the 16 MiB default, both far below the 256 MiB the child may
  // use.
  const std::vector<std::size_t> limits = {std::size_t{1} << 20, kDefaultMaximumResponseBodyLength};
  const Case cases[] = {
      {"chunked", ScriptedHTTPServer::endlessBody(200, Framing::chunked), limits},
      {"until closed", ScriptedHTTPServer::endlessBody(200, Framing::untilClose), limits},
      {"of a declared length", ScriptedHTTPServer::endlessBody(200, Framing::declaredLength),
       limits},
      {"of a redirect",
       ScriptedHTTPServer::endlessBody(302, Framing::chunked, "Location: /elsewhere\r\n"),
       {0, std::size_t{1} << 20}},
  };
  for (const Case& c : cases) {
    for (std::size_t limit : c.limits) {
      SCOPED_TRACE(std::string(c.name) + ", a limit of " + std::to_string(limit));
      expectUnderBounds([&c, limit] {
        ScriptedHTTPServer server({c.step, ScriptedHTTPServer::answer(200, "elsewhere")});
        URLRequest request(scriptedURL(server, "/endless"));
        request.maximumResponseBodyLength = limit;
        Result result = fetch(URLSession::shared(), request);
        // The child succeeds only if the task failed with the size error and handed over neither
        // data nor a response.
        return result.error && result.error->code == URLError::dataLengthExceedsMaximum &&
               result.error->localizedDescription == "resource exceeds maximum size" &&
               !result.data && !result.response;
      });
    }
  }
  // A body of exactly the limit is kept; one byte more is not.
  ScriptedHTTPServer server({ScriptedHTTPServer::answer(200, std::string(1000, 'b'))});
  for (std::size_t limit : {1000, 999}) {
    URLRequest request(scriptedURL(server, "/sized"));
    request.maximumResponseBodyLength = limit;
    Result result = fetch(URLSession::shared(), request);
    if (limit == 1000) {
      EXPECT_EQ(result.data, std::string(1000, 'b'));
    } else {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->code, URLError::dataLengthExceedsMaximum);
    }
  }
}

// With a limit of 0 each case must yield its final status and an empty body within 20 s, although
// the timeout is 30 s, so the task cannot be waiting for a body that ends in silence or never
// ends.
TEST(URLSessionFaultTest, ATaskThatAsksForNoBodyEndsWithTheHead) {
  using Framing = ScriptedHTTPServer::Framing;
  // Each answer is read up to its final head only: an endless body, or one that never comes.
  ScriptedHTTPServer::Step stalled;
  // Declares ten bytes but drips them 60 s apart, so waiting for the body would outlast both the
  // 20 s check and the 30 s timeout.
  stalled.bytes = "HTTP/1.1 503 Scripted\r\nContent-Length: 10\r\n\r\n";
  stalled.dripped = "0123456789";
  stalled.interval = 60s;
  ScriptedHTTPServer::Step redirect;
  // A 302 with a five-byte body: the task must follow it to /next and stop at that answer's head,
  // despite its endless body.
  redirect.bytes = "HTTP/1.1 302 Scripted\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved";
  struct Case {
    const char* name;
    std::vector<ScriptedHTTPServer::Step> script;
    int status;
  };
  const std::vector<Case> cases = {
      {"endless, chunked", {ScriptedHTTPServer::endlessBody(503, Framing::chunked)}, 503},
      {"endless, until closed", {ScriptedHTTPServer::endlessBody(200, Framing::untilClose)}, 200},
      {"a body that never comes", {stalled}, 503},
      {"an interim answer first",
       {ScriptedHTTPServer::raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Scripted\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n")},
       201},
      {"after a redirect", {redirect, ScriptedHTTPServer::endlessBody(200, Framing::chunked)}, 200},
      {"no body at all", {ScriptedHTTPServer::answer(204)}, 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectUnderBounds([&c] {
      for (const char* method : {"GET", "POST"}) {
        // A fresh server per method, so the GET and the POST each start the script from its first
        // step. The GET still carries the body "x" set by post().
        ScriptedHTTPServer server(c.script);
        URLRequest request = post(scriptedURL(server, "/head"), "x");
        request.httpMethod = method;
        request.maximumResponseBodyLength = 0;
        request.timeoutInterval = 30;
        const auto started = std::chrono::steady_clock::now();
        Result result = fetch(URLSession::shared(), request);
        if (result.error || statusOf(result) != c.status || result.data != "" ||
            std::chrono::steady_clock::now() - started > 20s) {
          // The child's exit code only says pass or fail, so the method, error and status are
          // printed to make a failing case diagnosable.
          std::fprintf(stderr, "%s: %s, status %d\n", method,
                       result.error ? result.error->localizedDescription.c_str() : "no error",
                       statusOf(result));
          return false;
        }
      }
      return true;
    });
  }
}

// The self-signed certificate must be refused whether the server is reached by address or by name,
// and the description quotes the host as typed between the curly quotes U+201C and U+201D.
TEST(URLSessionFaultTest, AnUntrustedCertificateIsRefusedInThePlatformsWholeWords) {
  // A server whose certificate signed itself, named by address and by name.
  const std::string fixtures = RAVO_SOURCE_DIR "/platform/foundation/testing/";
  httplib::SSLServer server((fixtures + "untrusted_server_certificate.pem").c_str(),
                            (fixtures + "untrusted_server_key.pem").c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secret", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&server] { server.listen_after_bind(); });
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Result result = fetch(
        URLSession::shared(),
        URLRequest(*URL::parse("https://" + std::string(host) + ":" + std::to_string(port) + "/")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, URLError::serverCertificateUntrusted);
    EXPECT_EQ(result.error->localizedDescription,
              "The certificate for this server is invalid. You might be connecting to a server "
              "that is pretending to be \u201C" +
                  std::string(host) +
                  "\u201D which could put your confidential information at risk.");
    EXPECT_FALSE(result.data);
  }
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace ravo::foundation
