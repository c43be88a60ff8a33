#include "modules/analytics-price-module/analytics_price_app_delegate_subscriber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "modules/analytics-price-module/analytics_price_module_testing.h"
#include "platform/uikit/application.h"

namespace analytics_price_module {
namespace {

namespace keys = AnalysisConstants;
using ravo::foundation::DefaultsValue;
using ravo::foundation::UserDefaults;

class AnalyticsPriceAppDelegateSubscriberTest : public testing::ModuleFixture {
 protected:
  // What the store holds under the flag (the module's registered default aside).
  static std::optional<DefaultsValue> foreground() {
    const auto stored = store()->dictionaryRepresentation();
    const auto found = stored.find(keys::appForegroundKey);
    if (found == stored.end()) return std::nullopt;
    return found->second;
  }
  void reportForeground(bool foreground) {
    auto outcome = harness_.await(std::string("analysis.setAppForegroundAsync(") +
                                  (foreground ? "true" : "false") + ")");
    ASSERT_TRUE(outcome.fulfilled) << outcome.error;
  }

  ravo::uikit::UIApplication& application_ = ravo::uikit::UIApplication::shared();
  AnalyticsPriceAppDelegateSubscriber subscriber_;
};

TEST_F(AnalyticsPriceAppDelegateSubscriberTest, TheFlagFollowsTheApplicationAcrossAVisitElsewhere) {
  EXPECT_EQ(foreground(), std::nullopt);

  subscriber_.applicationDidBecomeActive(application_);
  EXPECT_EQ(foreground(), DefaultsValue(true));
  subscriber_.applicationDidBecomeActive(application_);
  EXPECT_EQ(foreground(), DefaultsValue(true));
  subscriber_.applicationDidEnterBackground(application_);
  EXPECT_EQ(foreground(), DefaultsValue(false));
  subscriber_.applicationDidEnterBackground(application_);
  EXPECT_EQ(foreground(), DefaultsValue(false));
  subscriber_.applicationDidBecomeActive(application_);
  EXPECT_EQ(foreground(), DefaultsValue(true));

  // The other application events leave the flag alone.
  subscriber_.applicationWillResignActive(application_);
  subscriber_.applicationWillTerminate(application_);
  EXPECT_EQ(foreground(), DefaultsValue(true));
}

TEST_F(AnalyticsPriceAppDelegateSubscriberTest, TheLaterOfItsWritesAndJavaScriptsWins) {
  subscriber_.applicationDidBecomeActive(application_);
  reportForeground(false);
  EXPECT_EQ(foreground(), DefaultsValue(false));
  subscriber_.applicationDidBecomeActive(application_);
  EXPECT_EQ(foreground(), DefaultsValue(true));

  subscriber_.applicationDidEnterBackground(application_);
  reportForeground(true);
  EXPECT_EQ(foreground(), DefaultsValue(true));  // until the application next leaves
  subscriber_.applicationDidEnterBackground(application_);
  EXPECT_EQ(foreground(), DefaultsValue(false));
}

TEST(AnalyticsPriceAppDelegateSubscriberWithoutSuiteTest, WritesNothingAnywhere) {
  ravo::testing::TemporaryDevice device;
  // No container can be made where a file stands; the process's own defaults still work.
  std::ofstream(device.root() / "containers") << "not a folder";
  ASSERT_EQ(UserDefaults::suite(keys::appGroup), nullptr);
  auto standard = UserDefaults::standard();
  standard->setString("kept", "probe");

  AnalyticsPriceAppDelegateSubscriber subscriber;
  auto& application = ravo::uikit::UIApplication::shared();
  subscriber.applicationDidBecomeActive(application);
  subscriber.applicationDidEnterBackground(application);

  EXPECT_EQ(UserDefaults::standard()->dictionaryRepresentation(),
            (std::map<std::string, DefaultsValue>{{"probe", DefaultsValue(std::string("kept"))}}));
  EXPECT_TRUE(std::filesystem::is_regular_file(device.root() / "containers"));
}

}  // namespace
}  // namespace analytics_price_module
