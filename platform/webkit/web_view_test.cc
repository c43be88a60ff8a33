/*
 * Tests WKWebView against a local PageServer, running the main queue on the test thread because
 * every delegate callback is posted there. RecordingDelegate logs each callback as text together
 * with the navigation's address. That lets each test check both how a navigation ended and which
 * navigation it was. The cases cover finished, failed, replaced and abandoned navigations, a
 * released delegate, and a page whose body never ends.
 */
#include "platform/webkit/web_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/webkit/testing/page_server.h"

namespace ravo::webkit {
namespace {

using namespace std::chrono_literals;
using foundation::URLError;
using foundation::URLRequest;

// Runs the main queue until `done` holds or a generous deadline passes.
bool runMainQueueUntil(const std::function<bool()>& done) {
  // Each pass drains the main queue for at most 5 ms, so done() is checked again between short
  // slices until the 20 s deadline.
  const auto deadline = dispatch::Clock::now() + 20s;
  while (!done() && dispatch::Clock::now() < deadline) {
    dispatch::drainMainQueue(dispatch::Clock::now() + 5ms);
  }
  // Checked once more after the loop, so a condition met in the last slice still counts as
  // success.
  return done();
}

// Records what it hears: "finish <url>" or "fail <error code>", with the navigation.
class RecordingDelegate : public WKNavigationDelegate {
 public:
  struct Event {
    std::string what;
    // Only compared with the pointer that load() returned, never dereferenced.
    const WKNavigation* navigation;
  };

  void webView(WKWebView& webView, const WKNavigation& navigation) override {
    EXPECT_TRUE(dispatch::DispatchQueue::main().isCurrent());
    // navigationCompleted clears current_ before calling the delegate, so a finished navigation
    // never reports itself as still loading.
    EXPECT_FALSE(webView.isLoading());
    events.push_back({"finish " + webView.url()->absoluteString(), &navigation});
  }
  void webView(WKWebView& webView, const WKNavigation& navigation, const URLError& error) override {
    EXPECT_TRUE(dispatch::DispatchQueue::main().isCurrent());
    (void)webView;
    events.push_back({"fail " + std::to_string(error.code), &navigation});
  }

  std::vector<Event> events;
};

class WebViewTest : public ::testing::Test {
 protected:
  // The view holds the delegate only weakly; the fixture's shared_ptr is what keeps it alive.
  WebViewTest() { webView->setNavigationDelegate(delegate); }

  // Members are destroyed in reverse order, so the web view, which cancels its task, goes before
  // the server stops.
  testing::PageServer server;
  std::shared_ptr<WKWebView> webView = std::make_shared<WKWebView>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST(WebViewStateTest, ANewWebViewHasNoPageAndHoldsItsDelegateWeakly) {
  WKWebView webView;
  EXPECT_FALSE(webView.url());
  EXPECT_FALSE(webView.isLoading());
  EXPECT_FALSE(webView.navigationDelegate());
  EXPECT_EQ(webView.frame(), foundation::Rect{});

  auto delegate = std::make_shared<RecordingDelegate>();
  webView.setNavigationDelegate(delegate);
  EXPECT_EQ(webView.navigationDelegate(), delegate);
  delegate.reset();
  EXPECT_FALSE(webView.navigationDelegate());
}

// A page finishes at its final address, whatever its status; url() is the requested address
// while it loads.
TEST_F(WebViewTest, FinishedNavigationsEndAtThePagesFinalAddress) {
  struct Case {
    const char* path;
    const char* finalPath;
  };
  // A redirect ends at its target, and a 404 answer still finishes rather than fails.
  for (const Case& c :
       {Case{"/page", "/page"}, Case{"/redirect", "/page"}, Case{"/missing", "/missing"}}) {
    SCOPED_TRACE(c.path);
    delegate->events.clear();
    auto navigation = webView->load(URLRequest(server.url(c.path)));
    ASSERT_TRUE(navigation);
    EXPECT_TRUE(webView->isLoading());
    EXPECT_EQ(webView->url()->absoluteString(), server.address(c.path));

    ASSERT_TRUE(runMainQueueUntil([&] { return !delegate->events.empty(); }));
    // A further 50 ms of draining would expose a second, unwanted callback.
    dispatch::drainMainQueue(dispatch::Clock::now() + 50ms);  // nothing further comes
    ASSERT_EQ(delegate->events.size(), 1u);
    EXPECT_EQ(delegate->events[0].what, "finish " + server.address(c.finalPath));
    EXPECT_EQ(delegate->events[0].navigation, navigation.get());
    EXPECT_EQ(webView->url()->absoluteString(), server.address(c.finalPath));
  }
}

// A failed navigation calls no finished callback and leaves the page shown before it.
TEST_F(WebViewTest, FailedNavigationsOnlyReportTheirFailure) {
  auto refused = webView->load(URLRequest(server.refusingURL()));
  ASSERT_TRUE(runMainQueueUntil([&] { return !webView->isLoading(); }));
  ASSERT_EQ(delegate->events.size(), 1u);
  EXPECT_EQ(delegate->events[0].what, "fail " + std::to_string(URLError::cannotConnectToHost));
  EXPECT_EQ(delegate->events[0].navigation, refused.get());
  // There was no page before, so url() goes back to none.
  EXPECT_FALSE(webView->url());

  webView->load(URLRequest(server.url("/page")));
  ASSERT_TRUE(runMainQueueUntil([&] { return !webView->isLoading(); }));
  // Cleared after a successful load of /page, so the next check sees only the ftp navigation's
  // event while /page is the committed address.
  delegate->events.clear();
  webView->load(URLRequest(*foundation::URL::parse("ftp://127.0.0.1/page")));
  ASSERT_TRUE(runMainQueueUntil([&] { return !webView->isLoading(); }));
  ASSERT_EQ(delegate->events.size(), 1u);
  EXPECT_EQ(delegate->events[0].what, "fail " + std::to_string(URLError::unsupportedURL));
  // The unsupported ftp load fails, and url() returns to the last finished page.
  EXPECT_EQ(webView->url()->absoluteString(), server.address("/page"));
}

TEST_F(WebViewTest, ANewLoadCancelsTheNavigationInProgress) {
  auto slow = webView->load(URLRequest(server.url("/slow")));
  // This load cancels the /slow task. Its completion compares unequal to current_ and is reported
  // as "cancelled", even if it had already completed.
  auto page = webView->load(URLRequest(server.url("/page")));
  ASSERT_TRUE(runMainQueueUntil([&] { return delegate->events.size() == 2; }));
  // Lets the server's /slow handler return instead of waiting up to its 30 s limit.
  server.release();
  dispatch::drainMainQueue(dispatch::Clock::now() + 50ms);

  ASSERT_EQ(delegate->events.size(), 2u);
  // The two completions may come in either order; each belongs to its own navigation.
  for (const auto& event : delegate->events) {
    if (event.navigation == slow.get()) {
      EXPECT_EQ(event.what, "fail " + std::to_string(URLError::cancelled));
    } else {
      EXPECT_EQ(event.navigation, page.get());
      EXPECT_EQ(event.what, "finish " + server.address("/page"));
    }
  }
  // A replaced navigation never resets url_, so the newer page's address stays.
  EXPECT_EQ(webView->url()->absoluteString(), server.address("/page"));
}

TEST_F(WebViewTest, ADestroyedWebViewCallsItsDelegateNoMore) {
  webView->load(URLRequest(server.url("/page")));
  // Destroying the view cancels its task and expires alive_, so a completion already posted to the
  // main queue returns without reaching navigationCompleted.
  webView.reset();
  dispatch::drainMainQueue(dispatch::Clock::now() + 300ms);
  EXPECT_TRUE(delegate->events.empty());
}

TEST_F(WebViewTest, AReleasedDelegateIsNotCalled) {
  webView->load(URLRequest(server.url("/page")));
  delegate.reset();
  // With no delegate, navigationCompleted still clears the loading state and records the final
  // address.
  EXPECT_TRUE(runMainQueueUntil([&] { return !webView->isLoading(); }));
  EXPECT_EQ(webView->url()->absoluteString(), server.address("/page"));
}

// The page is not drawn, so its body is not read: a page without end finishes all the same.
TEST_F(WebViewTest, APageWithoutEndFinishesWithItsHead) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // EXPECT_EXIT requires the child to exit with code 0. The threadsafe style re-runs the test
  // binary for the child, which is needed because the fixture's server thread is already running.
  // std::size_t{512} << 20 is 536,870,912.
  EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                  [this] {
                    // A 200 answer with a chunked body that never ends. load() sets
                    // maximumResponseBodyLength to 0, so the navigation can only finish on the
                    // head.
                    ravo::testing::ScriptedHTTPServer endless(
                        {ravo::testing::ScriptedHTTPServer::endlessBody(
                            200, ravo::testing::ScriptedHTTPServer::Framing::chunked)});
                    const std::string page = endless.baseURL() + "/endless";
                    webView->load(URLRequest(*foundation::URL::parse(page)));
                    return runMainQueueUntil([&] { return !delegate->events.empty(); }) &&
                           delegate->events[0].what == "finish " + page;
                  },
                  std::size_t{512} << 20),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravo::webkit
