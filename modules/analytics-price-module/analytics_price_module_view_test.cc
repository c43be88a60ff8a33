#include "modules/analytics-price-module/analytics_price_module_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/webkit/testing/page_server.h"

namespace analytics_price_module {
namespace {

using namespace std::chrono_literals;
using ravo::dispatch::Clock;
using ravo::foundation::JSON;
using ravo::foundation::Rect;
using ravo::foundation::URLRequest;

struct HeardEvent {
  std::string name;
  JSON body;
};

class AnalyticsPriceModuleViewTest : public ::testing::Test {
 protected:
  AnalyticsPriceModuleViewTest() {
    view->addEventListener([this](std::string_view name, const JSON& body) {
      heard.push_back({std::string(name), body});
    });
  }

  // Loads `url` in the view's web view and runs the main queue until the navigation is over,
  // and a little longer, so that a second event would be heard.
  void navigateTo(const ravo::foundation::URL& url) {
    view->webView->load(URLRequest(url));
    const auto deadline = Clock::now() + 20s;
    while (view->webView->isLoading() && Clock::now() < deadline) {
      ravo::dispatch::drainMainQueue(Clock::now() + 5ms);
    }
    ASSERT_FALSE(view->webView->isLoading());
    ravo::dispatch::drainMainQueue(Clock::now() + 50ms);
  }

  std::shared_ptr<AnalyticsPriceModuleView> view =
      std::make_shared<AnalyticsPriceModuleView>(nullptr);
  std::vector<HeardEvent> heard;
};

TEST_F(AnalyticsPriceModuleViewTest, ANewViewHoldsItsWebViewWithNoPage) {
  const auto& subviews = view->subviews();
  EXPECT_NE(std::find(subviews.begin(), subviews.end(), view->webView), subviews.end());
  EXPECT_FALSE(view->webView->url());
  ASSERT_TRUE(view->delegate());
  EXPECT_EQ(view->webView->navigationDelegate(), view->delegate());
  EXPECT_TRUE(view->clipsToBounds());
  EXPECT_FALSE(view->appContext());
  EXPECT_EQ(view->onLoad.eventName(), "onLoad");
}

TEST_F(AnalyticsPriceModuleViewTest, LayoutGivesTheWebViewTheBoundsOriginIncluded) {
  view->setBounds(Rect::make(10, 20, 320, 480));
  view->layoutSubviews();
  EXPECT_EQ(view->webView->frame(), Rect::make(10, 20, 320, 480));
}

TEST_F(AnalyticsPriceModuleViewTest, AFinishedNavigationSendsOnLoadOnceWithTheFinalAddress) {
  ravo::webkit::testing::PageServer server;
  struct Case {
    const char* path;
    const char* finalPath;
  };
  for (const Case& c :
       {Case{"/page", "/page"}, Case{"/redirect", "/page"}, Case{"/missing", "/missing"}}) {
    SCOPED_TRACE(c.path);
    heard.clear();
    navigateTo(server.url(c.path));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "onLoad");
    EXPECT_EQ(heard[0].body, JSON({{"url", server.address(c.finalPath)}}));
  }
}

TEST_F(AnalyticsPriceModuleViewTest, AFailedNavigationSendsNothing) {
  ravo::webkit::testing::PageServer server;
  navigateTo(server.refusingURL());
  EXPECT_TRUE(heard.empty());
}

TEST_F(AnalyticsPriceModuleViewTest, AFinishedNavigationWithoutAnAddressSendsNothing) {
  ravo::webkit::WKNavigation navigation;
  view->delegate()->webView(*view->webView, navigation);
  EXPECT_TRUE(heard.empty());
}

// The delegate's callback does not keep the view alive, and falls silent without it.
TEST_F(AnalyticsPriceModuleViewTest, ADelegateKeptBeyondTheViewSendsNothing) {
  ravo::webkit::testing::PageServer server;
  navigateTo(server.url("/page"));
  ASSERT_EQ(heard.size(), 1u);
  std::shared_ptr<WebViewDelegate> delegate = view->delegate();
  std::shared_ptr<ravo::webkit::WKWebView> webView = view->webView;
  std::weak_ptr<AnalyticsPriceModuleView> released = view;
  view.reset();
  EXPECT_TRUE(released.expired());
  ravo::webkit::WKNavigation navigation;
  delegate->webView(*webView, navigation);
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
}  // namespace analytics_price_module
