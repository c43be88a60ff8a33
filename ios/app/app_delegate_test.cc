#include "ios/app/app_delegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ios/app/generated_dependency_provider.h"
#include "ios/app/react_native_delegate.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/runtime/linking_manager.h"

namespace app {
namespace {

using ravo::foundation::Rect;
using ravo::foundation::URL;
using ravo::runtime::ApplicationDelegateBase;
using ravo::runtime::ApplicationDelegateSubscriber;
using ravo::runtime::LinkingManager;
using ravo::runtime::RuntimeFactory;
using ravo::runtime::RuntimeFactoryDelegate;
using ravo::uikit::LaunchOptions;
using ravo::uikit::NSUserActivity;
using ravo::uikit::OpenURLOptions;
using ravo::uikit::RestorationHandler;
using ravo::uikit::UIApplication;
using ravo::uikit::UIWindow;

// What the doubles saw, in order, and what they answer.
struct Record {
  std::vector<std::string> calls;
  bool baseLaunchAnswer = true;
  bool baseOpenAnswer = false;
  bool baseContinueAnswer = false;
  bool linkingOpenAnswer = false;
  bool linkingContinueAnswer = false;

  bool providerSetAtFactoryCreation = true;
  bool providerSetAtStart = false;
  std::string startedModule;
  std::shared_ptr<UIWindow> startWindow;
  Rect startWindowFrame;
  std::optional<LaunchOptions> startOptions;
  std::optional<LaunchOptions> baseLaunchOptions;
  std::vector<const RestorationHandler*> handlers;
};
Record* record = nullptr;

class RecordingFactory : public RuntimeFactory {
 public:
  explicit RecordingFactory(std::shared_ptr<RuntimeFactoryDelegate> delegate)
      : RuntimeFactory(delegate) {
    record->providerSetAtFactoryCreation = delegate->dependencyProvider() != nullptr;
  }
  void startApplication(std::string_view moduleName, const std::shared_ptr<UIWindow>& window,
                        const std::optional<LaunchOptions>& launchOptions) override {
    record->calls.push_back("factory start");
    record->providerSetAtStart = delegate()->dependencyProvider() != nullptr;
    record->startedModule = moduleName;
    record->startWindow = window;
    record->startWindowFrame = window ? window->frame() : Rect{};
    record->startOptions = launchOptions;
  }
};

// Stands for the base class: the base class answers what its one subscriber answers.
class RecordingSubscriber : public ApplicationDelegateSubscriber {
 public:
  bool application(UIApplication&, const std::optional<LaunchOptions>& launchOptions) override {
    record->calls.push_back("base launch");
    record->baseLaunchOptions = launchOptions;
    return record->baseLaunchAnswer;
  }
  bool application(UIApplication&, const URL&, const OpenURLOptions&) override {
    record->calls.push_back("base open");
    return record->baseOpenAnswer;
  }
  bool application(UIApplication&, const NSUserActivity&,
                   const RestorationHandler& handler) override {
    record->calls.push_back("base continue");
    record->handlers.push_back(&handler);
    return record->baseContinueAnswer;
  }
};

class RecordingLinking : public LinkingManager::Implementation {
 public:
  bool openURL(UIApplication&, const URL&, const OpenURLOptions&) override {
    record->calls.push_back("linking open");
    return record->linkingOpenAnswer;
  }
  bool continueUserActivity(UIApplication&, const NSUserActivity&,
                            const RestorationHandler& handler) override {
    record->calls.push_back("linking continue");
    record->handlers.push_back(&handler);
    return record->linkingContinueAnswer;
  }
};

class AppDelegateTest : public testing::Test {
 protected:
  void SetUp() override {
    record = &record_;
    device_.writeDeviceFile(R"({"mainScreen": {"width": 400, "height": 800}})");
    RuntimeFactory::setMaker([](std::shared_ptr<RuntimeFactoryDelegate> delegate) {
      return std::make_shared<RecordingFactory>(std::move(delegate));
    });
    LinkingManager::setImplementation(std::make_shared<RecordingLinking>());
    ApplicationDelegateBase::registerSubscriberClasses(
        {[] { return std::make_unique<RecordingSubscriber>(); }});
  }
  void TearDown() override {
    RuntimeFactory::setMaker(nullptr);
    LinkingManager::setImplementation(nullptr);
    ApplicationDelegateBase::registerSubscriberClasses({});
    record = nullptr;
  }

  ravo::testing::TemporaryDevice device_;
  Record record_;
  UIApplication& application_ = UIApplication::shared();
};

TEST_F(AppDelegateTest, LaunchWithoutOptionsPassesNoneToFactoryAndBase) {
  AppDelegate delegate;
  EXPECT_EQ(delegate.window(), nullptr);
  EXPECT_EQ(delegate.reactNativeFactory(), nullptr);

  EXPECT_TRUE(delegate.application(application_, std::nullopt));

  EXPECT_EQ(record_.calls, (std::vector<std::string>{"factory start", "base launch"}));
  EXPECT_FALSE(record_.startOptions.has_value());
  EXPECT_FALSE(record_.baseLaunchOptions.has_value());
  EXPECT_EQ(record_.startedModule, "main");
  ASSERT_NE(delegate.window(), nullptr);
  EXPECT_EQ(record_.startWindow, delegate.window());
  EXPECT_EQ(record_.startWindowFrame, Rect::make(0, 0, 400, 800));
  EXPECT_FALSE(record_.providerSetAtFactoryCreation);
  EXPECT_TRUE(record_.providerSetAtStart);
  EXPECT_NE(std::dynamic_pointer_cast<ReactNativeDelegate>(delegate.reactNativeDelegate()),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<GeneratedDependencyProvider>(
                delegate.reactNativeDelegate()->dependencyProvider()),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<RecordingFactory>(delegate.reactNativeFactory()), nullptr);
}

TEST_F(AppDelegateTest, LaunchPassesItsOptionsOnAndAnswersTheBaseAnswer) {
  record_.baseLaunchAnswer = false;
  AppDelegate delegate;
  const LaunchOptions options{{"url", *URL::parse("ravo://scan/7")}};

  EXPECT_FALSE(delegate.application(application_, options));

  ASSERT_TRUE(record_.startOptions.has_value());
  ASSERT_TRUE(record_.baseLaunchOptions.has_value());
  for (const auto* passed : {&*record_.startOptions, &*record_.baseLaunchOptions}) {
    ASSERT_EQ(passed->size(), 1u);
    EXPECT_EQ(std::any_cast<URL>(passed->at("url")).absoluteString(), "ravo://scan/7");
  }
}

TEST_F(AppDelegateTest, OpenedURLGoesToTheLinkingManagerOnlyWhenTheBaseDeclines) {
  struct Case {
    bool base, linking, expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, false, true, {"base open"}},
      {true, true, true, {"base open"}},
      {false, true, true, {"base open", "linking open"}},
      {false, false, false, {"base open", "linking open"}},
  };
  for (const auto& c : cases) {
    record_.calls.clear();
    record_.baseOpenAnswer = c.base;
    record_.linkingOpenAnswer = c.linking;
    AppDelegate delegate;
    EXPECT_EQ(delegate.application(application_, *URL::parse("ravo://x"), OpenURLOptions{}),
              c.expected)
        << "base " << c.base << " linking " << c.linking;
    EXPECT_EQ(record_.calls, c.calls) << "base " << c.base << " linking " << c.linking;
  }
}

TEST_F(AppDelegateTest, ContinuedActivityReachesLinkingThenBaseWithTheSameHandler) {
  struct Case {
    bool linking, base, expected;
  };
  const Case cases[] = {
      {false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  NSUserActivity activity(NSUserActivity::kBrowsingWeb);
  activity.setWebpageURL(URL::parse("https://example.com/offer"));
  for (const auto& c : cases) {
    record_.calls.clear();
    record_.handlers.clear();
    record_.linkingContinueAnswer = c.linking;
    record_.baseContinueAnswer = c.base;
    AppDelegate delegate;
    const RestorationHandler handler = [](const auto&) {};
    EXPECT_EQ(delegate.application(application_, activity, handler), c.expected)
        << "linking " << c.linking << " base " << c.base;
    EXPECT_EQ(record_.calls, (std::vector<std::string>{"linking continue", "base continue"}));
    EXPECT_EQ(record_.handlers, (std::vector<const RestorationHandler*>{&handler, &handler}));
  }
}

// Counts how often the delegate's own bundleURL() is asked.
class CountingDelegate : public ReactNativeDelegate {
 public:
  std::optional<URL> bundleURL() override {
    ++asked;
    return URL::parse("http://127.0.0.1:1/from-provider.bundle");
  }
  int asked = 0;
};

TEST(ReactNativeDelegateTest, SourceURLPrefersTheBridgeURL) {
  CountingDelegate delegate;
  const auto bridgeURL = URL::parse("http://127.0.0.1:9/bridge.bundle");
  EXPECT_EQ(delegate.sourceURLForBridge(ravo::runtime::Bridge(bridgeURL)), bridgeURL);
  EXPECT_EQ(delegate.asked, 0);

  EXPECT_EQ(delegate.sourceURLForBridge(ravo::runtime::Bridge()),
            URL::parse("http://127.0.0.1:1/from-provider.bundle"));
  EXPECT_EQ(delegate.asked, 1);
}

}  // namespace
}  // namespace app
