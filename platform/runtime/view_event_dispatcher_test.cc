/*
 * Tests event dispatchers on a view with two dispatchers: naming, ordered delivery to listeners,
 * detaching, silence after the view is gone, and a listener releasing the view mid-dispatch.
 */
#include "platform/runtime/view_event_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/native_view.h"

namespace ravo::runtime {
namespace {

using foundation::JSON;

class ViewWithEvents : public NativeView {
 public:
  ViewWithEvents() : NativeView(nullptr) {}
  // Member dispatchers are built after the NativeView base, so the view's listener list already
  // exists when they take it.
  EventDispatcher onLoad{*this, "onLoad"};
  EventDispatcher onOpen{*this, "onOpen", "open"};
};

TEST(EventDispatcherTest, TakesThePropertyNameUnlessGivenAnEventName) {
  ViewWithEvents view;
  EXPECT_EQ(view.onLoad.eventName(), "onLoad");
  EXPECT_EQ(view.onOpen.eventName(), "open");
  EXPECT_FALSE(view.appContext());
}

TEST(EventDispatcherTest, SendsTheEventWithItsBodyToTheViewsListenersInOrder) {
  auto view = std::make_shared<ViewWithEvents>();
  std::vector<std::string> heard;
  const auto first = view->addEventListener([&](std::string_view name, const JSON& body) {
    heard.push_back("first " + std::string(name) + " " + body.dump());
  });
  view->addEventListener([&](std::string_view name, const JSON& body) {
    heard.push_back("second " + std::string(name) + " " + body.dump());
  });

  view->onLoad({{"url", "http://127.0.0.1/"}});
  view->onOpen();
  EXPECT_EQ(heard, (std::vector<std::string>{
                       R"(first onLoad {"url":"http://127.0.0.1/"})",
                       R"(second onLoad {"url":"http://127.0.0.1/"})",
                       "first open {}",
                       "second open {}",
                   }));

  heard.clear();
  view->removeEventListener(first);
  view->onLoad({{"url", "x"}});
  EXPECT_EQ(heard, (std::vector<std::string>{R"(second onLoad {"url":"x"})"}));

  // A copy kept beyond the view sends nothing once the view is gone.
  heard.clear();
  // The copy holds the listener list only weakly, so resetting the view's last owner silences it.
  EventDispatcher kept = view->onLoad;
  view.reset();
  kept({{"url", "y"}});
  EXPECT_TRUE(heard.empty());
}

// The dispatcher's lock keeps the listener list alive, and dispatch iterates a copy of it. So the
// second listener still runs after the first has destroyed the view: calls becomes 2.
TEST(EventDispatcherTest, AListenerMayReleaseTheViewWhileAnEventIsSent) {
  auto view = std::make_shared<ViewWithEvents>();
  int calls = 0;
  view->addEventListener([&](std::string_view, const JSON&) {
    ++calls;
    view.reset();
  });
  view->addEventListener([&](std::string_view, const JSON&) { ++calls; });
  EventDispatcher onLoad = view->onLoad;
  onLoad({{"url", "z"}});
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(view);
}

}  // namespace
}  // namespace ravo::runtime
