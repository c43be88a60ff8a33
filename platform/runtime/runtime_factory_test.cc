/*
 * Tests RuntimeFactory end to end against a local HTTP server. Each test starts the application
 * "main" from a served bundle and reads the runtime's output lines, which the runtime writes from
 * its own thread. The bundle registers a component that logs its props and the Echo native
 * module's kind, and logs each Linking URL event. The tests cover launch options, Linking,
 * missing, unfetchable and broken bundles, raw bytes in a bundle, and a bundle that never ends.
 */
#include "platform/runtime/runtime_factory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/runtime/linking_manager.h"
#include "platform/runtime/testing_http_server.h"
#include "platform/uikit/window.h"

namespace ravo::runtime {
namespace {

using namespace std::chrono_literals;
using foundation::URL;

// Collects the runtime's output lines across threads. The sink captures this, so a Lines must
// outlive every runtime that writes to it.
class Lines {
 public:
  OutputSink sink() {
    // Called from the runtime's thread, so each line is appended under the mutex and waiters are
    // woken.
    return [this](std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
      changed_.notify_all();
    };
  }
  bool hasLineWith(const std::string& part) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The first line that contains `part`, waiting generously for it; "" when none came.
  std::string waitForLineWith(const std::string& part) {
    std::unique_lock lock(mutex_);
    std::string found;
    // Returns as soon as the predicate holds, or after 20 seconds with found still empty.
    changed_.wait_for(lock, 20s, [&] {
      for (const auto& line : lines_) {
        if (line.find(part) != std::string::npos) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Overrides only bundleURL, so sourceURLForBridge falls back to it whenever the bridge has no URL.
// std::nullopt gives the missing-bundle path.
class FixedSourceDelegate : public RuntimeFactoryDelegate {
 public:
  explicit FixedSourceDelegate(std::optional<URL> url) : url_(std::move(url)) {}
  std::optional<URL> bundleURL() override { return url_; }

 private:
  std::optional<URL> url_;
};

class EchoModule : public NativeModule {
 public:
  std::string moduleName() const override { return "Echo"; }
  // Gives an object whose kind is "echo"; the bundle appends it to its "main" line.
  JSObjectRef makeJavaScriptObject(JavaScriptRuntime&, JSContextRef context) override {
    JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
    setProperty(context, object, "kind", makeString(context, "echo"));
    return object;
  }
};

class EchoProvider : public DependencyProvider {
 public:
  std::vector<NativeModuleProvider> moduleProviders() const override {
    return {[] { return std::make_shared<EchoModule>(); }};
  }
  std::vector<ApplicationDelegateSubscriberClass> applicationDelegateSubscribers() const override {
    return {};
  }
};

// Registers "main"; each render attaches a Linking "url" listener and logs "main <props as JSON>
// echo".
constexpr const char* kBundle = R"(
AppRegistry.registerComponent("main", () => props => {
  Linking.addEventListener("url", event => console.log("url " + event.url));
  console.log("main " + JSON.stringify(props) + " " + requireNativeModule("Echo").kind);
});
)";

class RuntimeFactoryTest : public ::testing::Test {
 protected:
  // The dependency provider is set after the factory is made but before startApplication, which is
  // when the factory reads it.
  std::shared_ptr<RuntimeFactory> start(std::optional<URL> url,
                                        const std::optional<uikit::LaunchOptions>& options) {
    auto delegate = std::make_shared<FixedSourceDelegate>(std::move(url));
    auto factory = std::make_shared<RuntimeFactory>(delegate, lines_.sink());
    delegate->setDependencyProvider(std::make_shared<EchoProvider>());
    factory->startApplication("main", window_, options);
    return factory;
  }
  std::optional<URL> served(const std::string& path) {
    return URL::parse("http://" + server_.hostPort() + path);
  }

  testing::TestingHTTPServer server_;
  Lines lines_;
  // A 390 by 844 window, so the root-view check compares against a concrete non-empty bounds.
  std::shared_ptr<uikit::UIWindow> window_ =
      std::make_shared<uikit::UIWindow>(foundation::Rect::make(0, 0, 390, 844));
};

TEST_F(RuntimeFactoryTest, RunsTheBundleAndStartsTheComponentWithTheLaunchOptions) {
  server_.answer("/index.bundle", 200, kBundle);
  server_.start();
  const uikit::LaunchOptions options{
      {"url", *URL::parse("ravo://scan/1")},
      {"flag", true},
      {"nested", uikit::LaunchOptions{{"count", 2}}},
  };
  auto factory = start(served("/index.bundle"), options);

  // startApplication has already shown the window and set its root view before returning, so these
  // checks need no wait.
  EXPECT_FALSE(window_->isHidden());
  ASSERT_NE(window_->rootView(), nullptr);
  EXPECT_EQ(window_->rootView()->frame(), window_->bounds());
  // The options were given as url, flag, nested, but the expected text lists the keys
  // alphabetically. The URL appears as its text and the nested options as an object.
  EXPECT_NE(lines_.waitForLineWith(
                R"(main {"flag":true,"nested":{"count":2},"url":"ravo://scan/1"} echo)"),
            "");
}

TEST_F(RuntimeFactoryTest, StartsTheComponentWithNullWithoutLaunchOptions) {
  server_.answer("/index.bundle", 200, kBundle);
  server_.start();
  auto factory = start(served("/index.bundle"), std::nullopt);
  EXPECT_NE(lines_.waitForLineWith("main null echo"), "");
}

TEST_F(RuntimeFactoryTest, LinkingManagerHandsURLsAndWebActivitiesToTheListeners) {
  server_.answer("/index.bundle", 200, kBundle);
  server_.start();
  auto factory = start(served("/index.bundle"), std::nullopt);
  // Waiting for the component first ensures its Linking listener is attached before any URL is
  // handed over.
  ASSERT_NE(lines_.waitForLineWith("main null"), "");
  auto& application = uikit::UIApplication::shared();

  EXPECT_TRUE(LinkingManager::application(application, *URL::parse("ravo://opened"), {}));
  EXPECT_NE(lines_.waitForLineWith("url ravo://opened"), "");

  const auto none = [](const auto&) {};
  uikit::NSUserActivity browsing(uikit::NSUserActivity::kBrowsingWeb);
  // A browsing-web activity without a web page URL is declined.
  EXPECT_FALSE(LinkingManager::application(application, browsing, none));  // no web page URL
  browsing.setWebpageURL(URL::parse("https://example.com/offer/3"));
  EXPECT_TRUE(LinkingManager::application(application, browsing, none));
  EXPECT_NE(lines_.waitForLineWith("url https://example.com/offer/3"), "");

  // An activity of any other type is declined even with a web page URL.
  uikit::NSUserActivity other("me.tavrin.ravo.scan");
  other.setWebpageURL(URL::parse("https://example.com/not-passed"));
  EXPECT_FALSE(LinkingManager::application(application, other, none));
  // This later URL acts as a marker: once it is heard, any line from the declined activity would
  // already be there.
  EXPECT_TRUE(LinkingManager::application(application, *URL::parse("ravo://last"), {}));
  EXPECT_NE(lines_.waitForLineWith("url ravo://last"), "");
  // The listeners hear the URLs in order, so the declined activity's would have come by now.
  EXPECT_FALSE(lines_.hasLineWith("not-passed"));
}

TEST_F(RuntimeFactoryTest, ReportsAMissingOrBrokenBundleAndGoesOn) {
  server_.answer("/broken.bundle", 200, "AppRegistry.registerComponent(\"main\", () => {");
  server_.start();
  struct Case {
    std::optional<URL> url;
    std::string report;
  };
  // Each case expects its report to start with the given text. The HTTP case is a path the server
  // never answers, so it returns 404. The broken case is a script cut short.
  const Case cases[] = {
      {std::nullopt, "runtime_tests: no script bundle: no development server answers"},
      {served("/missing.bundle"),
       "runtime_tests: the script bundle could not be loaded from http://" + server_.hostPort() +
           "/missing.bundle: HTTP 404"},
      {served("/broken.bundle"),
       "JavaScript error: Syntax error in http://" + server_.hostPort() + "/broken.bundle"},
  };
  for (const auto& c : cases) {
    auto factory = start(c.url, std::nullopt);
    const std::string report = lines_.waitForLineWith(c.report);
    // rfind with position 0 tests for a prefix, so the report must start with the expected text.
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << c.report << "\n" << report;
    // An empty task that still runs shows the JavaScript thread keeps working after the failure.
    EXPECT_TRUE(factory->runtime()->runAndWait([](JSContextRef) {}));
  }
}

// A bundle is decoded as UTF-8 whole, as a browser decodes a script: an ill-formed byte becomes
// U+FFFD wherever it is, and NUL is a character like any other.
TEST_F(RuntimeFactoryTest, RunsABundleWithIllFormedBytesAndNULWhole) {
  using namespace std::string_literals;
  // The s suffix makes a std::string, so the NUL inside 'a\0b' is kept rather than ending the
  // literal.
  server_.answer("/odd.bundle", 200,
                 "// a comment with an ill-formed byte: \xFF here\n"
                 "const odd = 'x\xC0y';\n"
                 "const withNUL = 'a\0b';\n"
                 "AppRegistry.registerComponent('main', () => () => console.log(\n"
                 "  'odd ' + odd.length + ' ' + odd.charCodeAt(1).toString(16) + ' nul ' +\n"
                 "  withNUL.length + ' ' + withNUL.charCodeAt(1) + ' end'));\n"s);
  server_.start();
  auto factory = start(served("/odd.bundle"), std::nullopt);
  // 'x\xC0y' decodes to three characters with U+FFFD (fffd) at index 1. 'a\0b' keeps three
  // characters with code 0 at index 1.
  EXPECT_NE(lines_.waitForLineWith("odd 3 fffd nul 3 0 end"), "");
  EXPECT_FALSE(lines_.hasLineWith("JavaScript error"));
}

TEST_F(RuntimeFactoryTest, ReportsABundleWithoutEndAndGoesOn) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                  [this] {
                    // The server answers with a chunked body that never ends, so only the fetch's
                    // length limit can stop it.
                    ravo::testing::ScriptedHTTPServer endless(
                        {ravo::testing::ScriptedHTTPServer::endlessBody(
                            200, ravo::testing::ScriptedHTTPServer::Framing::chunked)});
                    auto factory =
                        start(URL::parse(endless.baseURL() + "/index.bundle"), std::nullopt);
                    const std::string report = lines_.waitForLineWith("could not be loaded");
                    // The report is printed so that it appears in the child's output when the
                    // check fails.
                    std::fprintf(stderr, "%s\n", report.c_str());
                    // The second argument is 512 << 20, that is 536,870,912 bytes.
                    return report.ends_with("could not be loaded from " + endless.baseURL() +
                                            "/index.bundle: the answer is larger than 64 MiB") &&
                           factory->runtime()->runAndWait([](JSContextRef) {});
                  },
                  std::size_t{512} << 20),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravo::runtime
