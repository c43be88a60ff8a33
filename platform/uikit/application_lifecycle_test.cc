/*
 * Checks ApplicationLifecycle against a delegate that records each callback as a short word, so
 * every test compares the exact call order. The fixture shares one application, delegate and
 * lifecycle, whose onTerminate counts terminations. The table test builds a fresh trio per case,
 * launches it without a request and clears the record, so only the signals' callbacks are
 * compared.
 */
#include "platform/uikit/application_lifecycle.h"

#include <gtest/gtest.h>

#include <csignal>

namespace ravo::uikit {
namespace {

using Calls = std::vector<std::string>;

class RecordingDelegate : public UIApplicationDelegate {
 public:
  bool application(UIApplication&, const std::optional<LaunchOptions>& options) override {
    calls.push_back(options ? "launch with options" : "launch");
    return answerLaunch;
  }
  bool application(UIApplication&, const foundation::URL& url, const OpenURLOptions&) override {
    calls.push_back("open " + url.absoluteString());
    return true;
  }
  bool application(UIApplication&, const NSUserActivity& activity,
                   const RestorationHandler&) override {
    calls.push_back("continue " + activity.activityType());
    return true;
  }
  void applicationDidBecomeActive(UIApplication&) override { calls.push_back("active"); }
  void applicationWillResignActive(UIApplication&) override { calls.push_back("resign"); }
  void applicationDidEnterBackground(UIApplication&) override { calls.push_back("background"); }
  void applicationWillEnterForeground(UIApplication&) override { calls.push_back("foreground"); }
  void applicationWillTerminate(UIApplication&) override { calls.push_back("terminate"); }

  // This is what the launch callback answers; false lets a test check that the launch request is
  // then not delivered.
  bool answerLaunch = true;
  Calls calls;
};

class ApplicationLifecycleTest : public ::testing::Test {
 protected:
  UIApplication application_;
  RecordingDelegate delegate_;
  int terminations_ = 0;
  // It is declared after application_, delegate_ and terminations_, since members initialise in
  // declaration order and the lifecycle keeps references to them.
  ApplicationLifecycle lifecycle_{application_, delegate_, [this] { ++terminations_; }};
  const foundation::URL url_ = *foundation::URL::parse("ravo://offers/1");
};

TEST_F(ApplicationLifecycleTest, SignalsMoveTheApplicationOnlyBetweenDifferentStates) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    Calls expected;
    ApplicationState state;
  };
  // In the background case, SIGTERM's enterBackground finds the state already background, so no
  // second resign or background appears. The SIGUSR2 after termination is dropped, which leaves
  // the state background.
  const Case cases[] = {
      {"to the background", {SIGUSR1}, {"resign", "background"}, ApplicationState::background},
      {"twice to the background",
       {SIGUSR1, SIGUSR1},
       {"resign", "background"},
       ApplicationState::background},
      {"and back",
       {SIGUSR1, SIGUSR2},
       {"resign", "background", "foreground", "active"},
       ApplicationState::active},
      {"foreground while active", {SIGUSR2}, {}, ApplicationState::active},
      {"terminate in the background",
       {SIGUSR1, SIGTERM, SIGUSR2},
       {"resign", "background", "terminate"},
       ApplicationState::background},
      {"terminate while active",
       {SIGTERM, SIGUSR2},
       {"resign", "background", "terminate"},
       ApplicationState::background},
      {"interrupt",
       {SIGINT, SIGTERM},
       {"resign", "background", "terminate"},
       ApplicationState::background},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UIApplication application;
    RecordingDelegate delegate;
    ApplicationLifecycle lifecycle(application, delegate, [] {});
    lifecycle.launch({});
    EXPECT_EQ(application.applicationState(), ApplicationState::active);
    // Clearing after the launch leaves only the signals' callbacks, so each expected list holds
    // just those.
    delegate.calls.clear();
    for (int signalNumber : c.signals) lifecycle.handleSignal(signalNumber);
    EXPECT_EQ(delegate.calls, c.expected);
    EXPECT_EQ(application.applicationState(), c.state);
  }
}

TEST_F(ApplicationLifecycleTest, TerminationRunsOnceAndEndsEverything) {
  lifecycle_.launch({});
  lifecycle_.handleSignal(SIGTERM);
  // The second SIGTERM and the later request both hit terminated_ and do nothing, so terminate
  // appears once and the counter stays at 1.
  lifecycle_.handleSignal(SIGTERM);
  lifecycle_.handleRequest(OpenURLRequest{url_});
  EXPECT_EQ(delegate_.calls, (Calls{"launch", "active", "resign", "background", "terminate"}));
  EXPECT_EQ(terminations_, 1);
}

TEST_F(ApplicationLifecycleTest, RequestsBringABackgroundApplicationToTheForeground) {
  lifecycle_.launch(OpenURLRequest{url_});
  lifecycle_.handleRequest(ContinueActivityRequest{"kind", std::nullopt});  // active: just it
  lifecycle_.handleSignal(SIGUSR1);
  // This request arrives in the background, so foreground, open and active are recorded in that
  // order.
  lifecycle_.handleRequest(OpenURLRequest{url_});
  // An empty request to an active application neither delivers anything nor changes state, so the
  // record ends with the active from the background request.
  lifecycle_.handleRequest(LaunchRequest{});  // active already: nothing
  EXPECT_EQ(delegate_.calls,
            (Calls{"launch with options", "open ravo://offers/1", "active", "continue kind",
                   "resign", "background", "foreground", "open ravo://offers/1", "active"}));
}

TEST_F(ApplicationLifecycleTest, RequestsBeforeLaunchWaitForIt) {
  // The request is queued because launch has not run, so nothing reaches the delegate yet; launch
  // then delivers it after active.
  lifecycle_.handleRequest(OpenURLRequest{url_});
  EXPECT_TRUE(delegate_.calls.empty());
  lifecycle_.launch({});
  EXPECT_EQ(delegate_.calls, (Calls{"launch", "active", "open ravo://offers/1"}));
}

TEST_F(ApplicationLifecycleTest, ALaunchAnsweredFalseGetsNoRequest) {
  delegate_.answerLaunch = false;
  // The launch options are still passed, but the false answer skips the open; activation happens
  // regardless.
  lifecycle_.launch(OpenURLRequest{url_});
  EXPECT_EQ(delegate_.calls, (Calls{"launch with options", "active"}));
}

}  // namespace
}  // namespace ravo::uikit
