#include "modules/analytics-price-module/analytics_price_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "modules/analytics-price-module/analytics_price_module_testing.h"
#include "platform/dispatch/dispatch_queue.h"

namespace analytics_price_module {
namespace {

namespace keys = AnalysisConstants;
using ravo::foundation::DefaultsValue;
using ravo::foundation::JSON;

class AnalyticsPriceModuleTest : public testing::ModuleFixture {
 protected:
  void TearDown() override {
    // Runs the sheet requests that the calls queued on the main queue.
    ravo::dispatch::drainMainQueue(ravo::dispatch::Clock::now());
  }

  // Records every "onStatusChange" in `statuses`.
  void listen() {
    ASSERT_TRUE(harness_.run(R"(
      var statuses = [];
      analysis.addListener("onStatusChange", (event) => statuses.push(event));
      analysis.addListener("onAnalysis", () => statuses.push("onAnalysis"));
    )"));
  }
  JSON statuses() { return *harness_.await("statuses").value; }

  JSON answer(const std::string& call) {
    auto outcome = harness_.await(call);
    EXPECT_TRUE(outcome.fulfilled) << call << ": " << outcome.error;
    return outcome.value.value_or(JSON("undefined"));
  }
};

TEST_F(AnalyticsPriceModuleTest, BeforeAnythingIsStoredStatusIsIdleAndDiagnosticsAreNull) {
  EXPECT_EQ(answer("analysis.getStatusAsync()"), "idle");
  EXPECT_EQ(answer("analysis.getAnalysisDebugStateAsync()"), JSON::parse(R"({
    "status": "idle", "lastDecision": null, "lastOcrAt": null, "lastParsedSummary": null,
    "lastRecognizedText": null, "lastUploadError": null})"));
  // The creation hook's defaults answer reads but are never written to the store.
  EXPECT_TRUE(store()->dictionaryRepresentation().empty());
}

// Text reaches the store as JavaScript held it; an unpaired surrogate, which UTF-8 cannot hold,
// becomes U+FFFD and cuts nothing short.
TEST_F(AnalyticsPriceModuleTest, ConfigurationStringsWithUnpairedSurrogatesAreStoredWhole) {
  const std::string replacement = "\xEF\xBF\xBD";
  answer(R"(analysis.setAnalysisConfigAsync({apiBaseUrl: 'abc\uD800def', sessionId: '\uD800'}))");
  EXPECT_EQ(store()->stringForKey(keys::apiBaseUrlKey), "abc" + replacement + "def");
  EXPECT_EQ(store()->stringForKey(keys::sessionIdKey), replacement);

  answer(R"(analysis.startAnalysisAsync({apiBaseUrl: 'https://\uDC00.example/\u00e9',
                                         sessionId: 'a\0b\uD83D\uDE00'}))");
  EXPECT_EQ(store()->stringForKey(keys::apiBaseUrlKey),
            "https://" + replacement + ".example/\xC3\xA9");
  EXPECT_EQ(store()->stringForKey(keys::sessionIdKey), std::string("a\0b\xF0\x9F\x98\x80", 7));
}

TEST_F(AnalyticsPriceModuleTest, ConfigurationStoresBothStringsAlwaysAndOnlyNonZeroCoordinates) {
  store()->setString("https://old.example", keys::apiBaseUrlKey);
  store()->setString("old-session", keys::sessionIdKey);
  store()->setDouble(10.5, keys::latitudeKey);
  store()->setDouble(20.5, keys::longitudeKey);

  EXPECT_EQ(answer("analysis.setAnalysisConfigAsync({}).then((v) => v === undefined)"), true);
  EXPECT_EQ(store()->stringForKey(keys::apiBaseUrlKey), "");
  EXPECT_EQ(store()->stringForKey(keys::sessionIdKey), "");
  EXPECT_EQ(store()->doubleForKey(keys::latitudeKey), 10.5);
  EXPECT_EQ(store()->doubleForKey(keys::longitudeKey), 20.5);

  struct Case {
    const char* config;
    double latitude, longitude;
  };
  const Case cases[] = {
      {"{latitude: 0}", 10.5, 20.5},
      {"{latitude: -0, longitude: -0}", 10.5, 20.5},
      {"{latitude: 35.6, longitude: 0}", 35.6, 20.5},
      {"{latitude: null, longitude: 139.7}", 35.6, 139.7},
  };
  for (const auto& c : cases) {
    answer(std::string("analysis.setAnalysisConfigAsync(") + c.config + ")");
    EXPECT_EQ(store()->doubleForKey(keys::latitudeKey), c.latitude) << c.config;
    EXPECT_EQ(store()->doubleForKey(keys::longitudeKey), c.longitude) << c.config;
  }
  answer(
      "analysis.setAnalysisConfigAsync({latitude: NaN, apiBaseUrl: 'https://a.example', "
      "sessionId: 's-1'})");
  EXPECT_TRUE(std::isnan(store()->doubleForKey(keys::latitudeKey)));
  EXPECT_EQ(store()->stringForKey(keys::apiBaseUrlKey), "https://a.example");
  EXPECT_EQ(store()->stringForKey(keys::sessionIdKey), "s-1");
}

TEST_F(AnalyticsPriceModuleTest, StartStoresConfigurationThenSwitchThenStatusThenSendsTheEvent) {
  listen();
  // A reader that, like the extension, sees the store while the call writes it. Reading in the
  // reverse order of the writes, a later write seen means the earlier ones must be seen too.
  std::atomic<bool> done{false};
  std::atomic<int> outOfOrder{0};
  std::thread reader([&] {
    while (!done) {
      auto defaults = store();
      if (!defaults) continue;
      const bool starting = defaults->stringForKey(keys::statusKey) == "starting";
      const bool enabled = defaults->boolForKey(keys::enabledKey);
      const bool longitude = defaults->objectForKey(keys::longitudeKey).has_value();
      const bool session = defaults->objectForKey(keys::sessionIdKey).has_value();
      if ((starting && !enabled) || (enabled && !longitude) || (longitude && !session)) {
        ++outOfOrder;
      }
    }
  });
  // The answer comes while no main loop runs: it does not wait for the sheet. The event is
  // delivered before the answer.
  const JSON result = answer(R"(analysis.startAnalysisAsync(
      {apiBaseUrl: "http://127.0.0.1:9", sessionId: "s-42", latitude: 35.6, longitude: 139.7})
      .then((answer) => [answer, statuses.slice()]))");
  done = true;
  reader.join();

  EXPECT_EQ(result, JSON::parse(R"(["starting", [{"status": "starting"}]])"));
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(store()->stringForKey(keys::apiBaseUrlKey), "http://127.0.0.1:9");
  EXPECT_EQ(store()->stringForKey(keys::sessionIdKey), "s-42");
  EXPECT_EQ(store()->doubleForKey(keys::latitudeKey), 35.6);
  EXPECT_EQ(store()->doubleForKey(keys::longitudeKey), 139.7);
  EXPECT_EQ(store()->objectForKey(keys::enabledKey), DefaultsValue(true));
  EXPECT_EQ(store()->stringForKey(keys::statusKey), "starting");
  EXPECT_EQ(answer("analysis.getStatusAsync()"), "starting");
}

TEST_F(AnalyticsPriceModuleTest, OpeningTheSheetLeavesTheConfigurationAndTurnsTheSwitchOn) {
  listen();
  store()->setString("https://kept.example", keys::apiBaseUrlKey);
  EXPECT_EQ(answer("analysis.openBroadcastSystemDialogAsync()"), "starting");
  EXPECT_EQ(store()->stringForKey(keys::apiBaseUrlKey), "https://kept.example");
  EXPECT_FALSE(store()->objectForKey(keys::sessionIdKey).has_value());
  EXPECT_EQ(store()->objectForKey(keys::enabledKey), DefaultsValue(true));
  EXPECT_EQ(statuses(), JSON::parse(R"([{"status": "starting"}])"));
}

TEST_F(AnalyticsPriceModuleTest, StoppingTwiceAnswersStoppedTwiceWithTwoEvents) {
  listen();
  store()->setBool(true, keys::enabledKey);
  EXPECT_EQ(answer("analysis.stopAnalysisAsync()"), "stopped");
  EXPECT_EQ(store()->objectForKey(keys::enabledKey), DefaultsValue(false));
  store()->setBool(true, keys::enabledKey);
  EXPECT_EQ(answer("analysis.stopAnalysisAsync()"), "stopped");
  EXPECT_EQ(store()->objectForKey(keys::enabledKey), DefaultsValue(false));
  EXPECT_EQ(store()->stringForKey(keys::statusKey), "stopped");
  // Waits for the second event; "onAnalysis" is never sent.
  EXPECT_EQ(answer(R"(new Promise((resolve) => {
      const check = () => statuses.length >= 2 ? resolve(statuses) : setTimeout(check, 10);
      check(); }))"),
            JSON::parse(R"([{"status": "stopped"}, {"status": "stopped"}])"));
}

TEST_F(AnalyticsPriceModuleTest, DiagnosticsComeBackAsStoredWithANonNumberTimeAsNull) {
  store()->setString("running", keys::statusKey);
  store()->setString("notify", keys::lastDecisionKey);
  store()->setString("配達 ¥650", keys::lastParsedSummaryKey);
  store()->setString("配達 ¥650\n東京都", keys::lastRecognizedTextKey);
  store()->setString("HTTP 503", keys::lastUploadErrorKey);

  store()->setString("1765862400000.5", keys::lastOcrAtKey);
  EXPECT_EQ(answer("analysis.getAnalysisDebugStateAsync()"), JSON::parse(R"({
    "status": "running", "lastDecision": "notify", "lastOcrAt": null,
    "lastParsedSummary": "配達 ¥650", "lastRecognizedText": "配達 ¥650\n東京都",
    "lastUploadError": "HTTP 503"})"));

  store()->setDouble(1765862400000.5, keys::lastOcrAtKey);
  EXPECT_EQ(answer("analysis.getAnalysisDebugStateAsync().then((s) => s.lastOcrAt)"),
            1765862400000.5);
}

TEST_F(AnalyticsPriceModuleTest, ForegroundFlagIsStoredAsTold) {
  EXPECT_EQ(answer("analysis.setAppForegroundAsync(false).then((v) => v === undefined)"), true);
  EXPECT_EQ(store()->objectForKey(keys::appForegroundKey), DefaultsValue(false));
  answer("analysis.setAppForegroundAsync(true)");
  EXPECT_EQ(store()->objectForKey(keys::appForegroundKey), DefaultsValue(true));
}

TEST_F(AnalyticsPriceModuleTest, AWronglyTypedArgumentRejectsAndWritesNothing) {
  struct Case {
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {"analysis.setAnalysisConfigAsync({apiBaseUrl: 'x', latitude: '35.6'})",
       "AnalyticsPriceModule.setAnalysisConfigAsync: argument 1 field \"latitude\" expected a "
       "number, got a string"},
      {"analysis.startAnalysisAsync({sessionId: 42})",
       "AnalyticsPriceModule.startAnalysisAsync: argument 1 field \"sessionId\" expected a "
       "string, got a number"},
      {"analysis.setAppForegroundAsync('no')",
       "AnalyticsPriceModule.setAppForegroundAsync: argument 1 expected a boolean, got a string"},
      {"analysis.setAppForegroundAsync()",
       "AnalyticsPriceModule.setAppForegroundAsync expects 1 argument, got 0"},
  };
  for (const auto& c : cases) {
    auto outcome = harness_.await(c.call);
    EXPECT_FALSE(outcome.fulfilled) << c.call;
    EXPECT_EQ(outcome.error, c.message);
  }
  EXPECT_TRUE(store()->dictionaryRepresentation().empty());
}

}  // namespace
}  // namespace analytics_price_module
