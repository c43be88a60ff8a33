// Uploads against a real analysis server on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <numbers>
#include <thread>

#include "platform/foundation/json_serialization.h"
#include "platform/foundation/random_source.h"
#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/location/fake_location_service.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"
#include "tools/analysis-server/analysis_server.h"

namespace scanvex {
namespace {

using namespace std::chrono_literals;
using analysis_server::AnalysisServer;
using ravo::location::CLLocation;
using ravo::location::FakeLocationService;
using ravo::testing::ScriptedHTTPServer;

// Makes three protected members of SampleHandler public, so the tests can call upload directly and
// inspect the location resolver and the pending uploads.
class UploadingHandler : public SampleHandler {
 public:
  using SampleHandler::locationResolver;
  using SampleHandler::pendingUploads;
  using SampleHandler::upload;
};

// A marker written to the outcome key before an upload. While it is there, no answer has been
// handled; a handled answer replaces it with an error text or leaves the key absent.
constexpr const char* kUnanswered = "(no answer handled yet)";

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device->setServicesEnabled(false);  // no position unless a test gives one
    // The fake service is installed before each test and removed in TearDown, so no test sees
    // another's location settings.
    ravo::location::installLocationService(device);
    defaults()->setString(kUnanswered, BroadcastConstants::lastUploadErrorKey);
  }
  void TearDown() override {
    ravo::location::installLocationService(nullptr);
    // The random source and the timeout variable are reset after each test because single tests
    // replace them.
    ravo::foundation::installRandomSource(nullptr);
    ::unsetenv("RAVO_URL_TIMEOUT_SECONDS");
  }

  static std::shared_ptr<ravo::foundation::UserDefaults> defaults() {
    return ravo::foundation::UserDefaults::suite(BroadcastConstants::appGroup);
  }
  // nullopt is how the tests below leave a key unconfigured.
  void configure(std::optional<std::string> baseURL, std::optional<std::string> session) {
    defaults()->setObject(baseURL, BroadcastConstants::apiBaseUrlKey);
    defaults()->setObject(session, BroadcastConstants::sessionIdKey);
  }
  std::optional<std::string> outcome() {
    return defaults()->stringForKey(BroadcastConstants::lastUploadErrorKey);
  }
  // Uploads from the work queue, as the frame road does, and waits for the queue.
  void upload(const std::string& text) {
    std::promise<void> done;
    // Returns once upload() has returned on the queue, not once the server has answered, so
    // outcomes are read with answeredOutcome.
    handler->workQueue()->async([this, text, &done] {
      handler->upload(text);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
  }
  // Waits (generously) until an answer has been handled.
  std::optional<std::string> answeredOutcome() {
    // Polls every 10 ms for up to 30 s while the marker stays. On timeout the marker itself is
    // returned, and it equals no real outcome.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (outcome() == kUnanswered && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return outcome();
  }
  static std::unique_ptr<AnalysisServer> serve(int status = 200,
                                               std::chrono::milliseconds delay = 0ms) {
    // An in-process server that answers every upload with `status` after `delay`. Line writing is
    // off; the tests read what it received through uploads().
    analysis_server::Options options;
    options.status = status;
    options.delay = delay;
    options.writeLines = false;
    auto server = std::make_unique<AnalysisServer>(options);
    EXPECT_TRUE(server->start());
    return server;
  }

  // Declared first, so it is built before the location service and the handler and destroyed after
  // them.
  ravo::testing::TemporaryDevice root_{"ravo-upload"};
  std::shared_ptr<FakeLocationService> device = std::make_shared<FakeLocationService>();
  std::shared_ptr<UploadingHandler> handler = std::make_shared<UploadingHandler>();
};

TEST_F(UploadTest, PostsExactlyTheFourMembersAsJSON) {
  auto server = serve();
  configure(server->baseURL(), "session-1");
  device->setServicesEnabled(true);
  device->setCachedLocation(CLLocation(35.6812, 139.7671));
  // The text has non-ASCII characters, a line break and double quotes, so the body must be escaped
  // JSON that reads back to exactly this string.
  const std::string text = "配達料 ¥520\n\"quoted\" ███";
  upload(text);
  ASSERT_TRUE(server->waitForUploads(1, 30s));
  EXPECT_EQ(answeredOutcome(), std::nullopt);

  auto received = server->uploads().at(0);
  EXPECT_EQ(received.contentType, "application/json");
  auto body = ravo::foundation::JSONObjectWithData(received.line);
  ASSERT_TRUE(body && body->is_object());
  // Four members only: session_id, ocr_text, lat and lon.
  EXPECT_EQ(body->size(), 4u);
  EXPECT_EQ((*body)["session_id"], "session-1");
  EXPECT_EQ((*body)["ocr_text"], text);
  ASSERT_TRUE((*body)["lat"].is_number() && (*body)["lon"].is_number());
  // The blurred position must lie within 1000 of the cached one, measured the same way as in the
  // process test.
  double north = ((*body)["lat"].get<double>() - 35.6812) * 111320.0;
  double east = ((*body)["lon"].get<double>() - 139.7671) * 111320.0 *
                std::cos(35.6812 * std::numbers::pi / 180.0);
  EXPECT_LE(std::hypot(north, east), 1000.0 + 1e-6);

  // No position: null coordinates; an empty session is sent as it is.
  device->setServicesEnabled(false);
  configure(server->baseURL(), "");
  upload("¥100");
  ASSERT_TRUE(server->waitForUploads(2, 30s));
  auto unplaced = ravo::foundation::JSONObjectWithData(server->uploads().at(1).line);
  ASSERT_TRUE(unplaced);
  EXPECT_EQ(unplaced->size(), 4u);
  EXPECT_EQ((*unplaced)["session_id"], "");
  EXPECT_TRUE((*unplaced)["lat"].is_null());
  EXPECT_TRUE((*unplaced)["lon"].is_null());
}

TEST_F(UploadTest, RecordsTheStatusOfTheAnswer) {
  struct Case {
    int status;
    std::optional<std::string> outcome;
  };
  // 199 and 300 lie just outside 200 to 299, the range that leaves no outcome. Any other status is
  // recorded as "HTTP " followed by its number, for example "HTTP 503".
  const Case cases[] = {
      {200, std::nullopt}, {299, std::nullopt}, {199, "HTTP 199"},
      {300, "HTTP 300"},   {503, "HTTP 503"},
  };
  for (const Case& c : cases) {
    auto server = serve(c.status);
    configure(server->baseURL(), "s");
    // The marker is reset each round, so the previous round's outcome is not read as this round's.
    defaults()->setString(kUnanswered, BroadcastConstants::lastUploadErrorKey);
    upload("¥1");
    EXPECT_EQ(answeredOutcome(), c.outcome) << c.status;
    // Each round has a fresh server, so exactly one upload reaching it shows that a failing status
    // is not sent again.
    EXPECT_EQ(server->uploads().size(), 1u) << c.status;
  }
}

// A port on 127.0.0.1 on which nothing listens any more.
std::string closedBaseURL() {
  // Starts a server only to learn a URL, then destroys it, so connecting there fails.
  analysis_server::Options options;
  options.writeLines = false;
  auto server = std::make_unique<AnalysisServer>(options);
  EXPECT_TRUE(server->start());
  std::string url = server->baseURL();
  server.reset();
  return url;
}

TEST_F(UploadTest, RecordsTransportFailuresInThePlatformsWords) {
  auto slow = serve(200, 3000ms);
  ::setenv("RAVO_URL_TIMEOUT_SECONDS", "0.5", 1);
  auto notFound = serve();
  // Answers any request with a line that is not an HTTP status line.
  ScriptedHTTPServer notHTTP({ScriptedHTTPServer::raw("hello\r\n")});
  const std::string address = "127.0.0.1:" + std::to_string(notFound->port());
  struct Case {
    std::string baseURL;
    std::string outcome;
  };
  const Case cases[] = {
      {closedBaseURL(), "Could not connect to the server."},
      {slow->baseURL(), "The request timed out."},
      {"ftp://127.0.0.1:1", "unsupported URL"},
      {"", "unsupported URL"},  // "/api/v1/scan-price" alone is a relative URL
      // No "//": the URL names no host, so nothing goes to the address in its path.
      {"http:/" + address, "unsupported URL"},
      {"http:" + address, "unsupported URL"},
      {notHTTP.baseURL(), "cannot parse response"},
      // Joined as it stands: the doubled "/" reaches the server, which knows no such path.
      {notFound->baseURL() + "/", "HTTP 404"},
  };
  for (const Case& c : cases) {
    configure(c.baseURL, "s");
    defaults()->setString(kUnanswered, BroadcastConstants::lastUploadErrorKey);
    upload("¥1");
    EXPECT_EQ(answeredOutcome(), c.outcome) << c.baseURL;
  }
  // The 404 request reached notFound but is not counted as an upload, and the two "http:" forms
  // never reached it.
  EXPECT_EQ(notFound->uploads().size(), 0u);
}

TEST_F(UploadTest, AnOfferReachesTheServerAtMostOnceWhateverTheConnectionDoes) {
  // The first upload is answered on a connection that stays open; the second is read and its
  // connection dropped unanswered; a second copy of it would be answered.
  ScriptedHTTPServer server({ScriptedHTTPServer::answer(200),
                             ScriptedHTTPServer::dropAfterReading(),
                             ScriptedHTTPServer::answer(200)});
  configure(server.baseURL(), "s");
  upload("¥1 first");
  EXPECT_EQ(answeredOutcome(), std::nullopt);
  // The marker is written back after the first success, so the second answer is read fresh.
  defaults()->setString(kUnanswered, BroadcastConstants::lastUploadErrorKey);
  upload("¥2 second");
  EXPECT_EQ(answeredOutcome(), "The network connection was lost.");
  // No third request arrives within a second, even though the script would answer it, so the
  // dropped upload was not sent again.
  EXPECT_FALSE(server.waitForRequests(3, 1000ms));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto second = ravo::foundation::JSONObjectWithData(requests[1].body);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["ocr_text"], "¥2 second");
}

TEST_F(UploadTest, WithoutRandomnessThePositionIsLeftOutNotSentExactly) {
  auto server = serve();
  configure(server->baseURL(), "s");
  device->setServicesEnabled(true);
  device->setCachedLocation(CLLocation(35.6812, 139.7671));
  // Without randomness the position cannot be blurred, so the upload goes with null coordinates
  // instead of the exact cached point.
  ravo::foundation::installRandomSource(std::make_shared<ravo::foundation::FailingRandomSource>());
  upload("¥1");
  ASSERT_TRUE(server->waitForUploads(1, 30s));
  EXPECT_EQ(answeredOutcome(), std::nullopt);
  auto body = ravo::foundation::JSONObjectWithData(server->uploads().at(0).line);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 4u);
  EXPECT_TRUE((*body)["lat"].is_null());
  EXPECT_TRUE((*body)["lon"].is_null());
}

TEST_F(UploadTest, TheAnswerHandledLastWinsEvenWhenItIsTheOlderOne) {
  auto slowFailing = serve(503, 1500ms);
  auto fast = serve(200);
  configure(slowFailing->baseURL(), "s");
  upload("¥1 first");
  // The second upload starts only once the first has reached the slow server, so the first answer
  // is certainly still pending.
  ASSERT_TRUE(slowFailing->waitForUploads(1, 30s));
  configure(fast->baseURL(), "s");
  upload("¥2 second");
  ASSERT_TRUE(fast->waitForUploads(1, 30s));

  auto deadline = std::chrono::steady_clock::now() + 30s;
  // The slow 503 is handled about 1.5 s after the fast success and stays, so outcomes are not
  // ordered by when their uploads began.
  while (outcome() != "HTTP 503" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(outcome(), "HTTP 503");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(outcome(), "HTTP 503");  // the newer answer came before, not after
}

TEST_F(UploadTest, WithoutConfigurationSendsNothingAndAsksForNoPosition) {
  auto server = serve();
  device->setServicesEnabled(true);  // a position request would stay pending
  struct Case {
    std::optional<std::string> baseURL, session;
  };
  const Case cases[] = {
      {std::nullopt, "s"},
      {server->baseURL(), std::nullopt},
      {std::nullopt, std::nullopt},
      {"http://exa mple.test", "s"},  // does not form a URL
  };
  for (const Case& c : cases) {
    // Each case must leave no location resolver behind, showing that no position was asked for.
    configure(c.baseURL, c.session);
    upload("¥1");
    EXPECT_FALSE(handler->locationResolver());
  }
  // After all four cases, the device got no request, nothing reached the server within 200 ms, and
  // the marker is untouched.
  EXPECT_EQ(device->requestCount(), 0u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server->uploads().size(), 0u);
  EXPECT_EQ(outcome(), kUnanswered);
}

TEST_F(UploadTest, AnUploadWhosePositionRequestIsReplacedIsNeverSent) {
  auto server = serve();
  configure(server->baseURL(), "s");
  device->setServicesEnabled(true);
  // With services on and no cached position, both uploads wait on a position request. The second
  // replaces the first's, and one position then answers the request that is pending.
  upload("¥1 replaced");
  upload("¥2 kept");
  device->answerPending({CLLocation(35.0, 139.0)});
  ASSERT_TRUE(server->waitForUploads(1, 30s));
  EXPECT_FALSE(server->waitForUploads(2, 3000ms));  // not even after the first one's timeout
  auto body = ravo::foundation::JSONObjectWithData(server->uploads().at(0).line);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["ocr_text"], "¥2 kept");
  EXPECT_TRUE((*body)["lat"].is_number());
  // The abandoned upload is not left pending, so the host does not wait for it at exit.
  EXPECT_TRUE(handler->pendingUploads().waitUntilNone(std::chrono::steady_clock::now() + 30s));
}

TEST_F(UploadTest, WaitingUntilIdleLetsARunningUploadBeAnswered) {
  auto slow = serve(503, 1500ms);
  configure(slow->baseURL(), "s");
  upload("¥1");
  // waitUntilIdle drains the work queue, then waits on pending uploads, so it returns only after
  // the delayed 503 has been handled.
  handler->waitUntilIdle(std::chrono::steady_clock::now() + 30s);
  EXPECT_EQ(outcome(), "HTTP 503");  // written before the wait returned
}

TEST_F(UploadTest, TheOutcomeIsTheStatusWhateverBodyFollowsIt) {
  // Bodies without end, however framed: the upload reads the status and nothing more, under a
  // bound of memory that reading them would pass within a second.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  using Framing = ScriptedHTTPServer::Framing;
  for (Framing framing : {Framing::chunked, Framing::untilClose, Framing::declaredLength}) {
    for (int status : {200, 503}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(framing)) + ", " + std::to_string(status));
      // Each case runs in a child bounded to 512 << 20, that is 536870912. The child must exit
      // with 0, and it prints the recorded outcome to stderr for a failing case.
      EXPECT_EXIT(
          ravo::testing::exitWithCheckUnderBounds(
              [&] {
                ScriptedHTTPServer server({ScriptedHTTPServer::endlessBody(status, framing)});
                configure(server.baseURL(), "s");
                upload("¥1");
                const std::optional<std::string> recorded = answeredOutcome();
                std::fprintf(stderr, "%s\n", recorded.value_or("(none)").c_str());
                // A 200 must leave no outcome and a 503 must record "HTTP 503", whatever body
                // follows the status.
                return status == 200 ? recorded == std::nullopt : recorded == "HTTP 503";
              },
              std::size_t{512} << 20),
          ::testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace
}  // namespace scanvex
