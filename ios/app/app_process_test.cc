// The real `app` against a real dev-server on 127.0.0.1, each test with a device of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ios/app/testing/dev_server.h"
#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/foundation/testing/temporary_device.h"

namespace app {
namespace {

using ravo::testing::ChildProcess;
using testing::DevServer;

// HOST:PORT on 127.0.0.1 where nothing listens.
std::string closedHostPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class AppProcessTest : public ::testing::Test {
 protected:
  ravo::testing::TemporaryDevice device_;
};

TEST_F(AppProcessTest, RunsTheBundleThroughItsLifecycleAndHearsOpenedURLsAndWebActivities) {
  DevServer server(DEV_SERVER_PATH, RAVO_SOURCE_DIR "/ios/app/testdata");
  ASSERT_FALSE(server.hostPort().empty());
  ChildProcess app({APP_LIFECYCLE_PROBE_PATH}, {{"DEV_SERVER", server.hostPort()}});

  size_t lifecycle = 0;
  EXPECT_TRUE(app.waitForLine("lifecycle: didFinishLaunching", &lifecycle));
  EXPECT_TRUE(app.waitForLine("lifecycle: didBecomeActive", &lifecycle));
  EXPECT_TRUE(app.waitForLine("bundle: main started with null"));
  ASSERT_TRUE(app.waitForLine("bundle: listening")) << app.output();

  app.signal(SIGUSR1);
  EXPECT_TRUE(app.waitForLine("lifecycle: willResignActive", &lifecycle));
  EXPECT_TRUE(app.waitForLine("lifecycle: didEnterBackground", &lifecycle));
  app.signal(SIGUSR2);
  EXPECT_TRUE(app.waitForLine("lifecycle: willEnterForeground", &lifecycle));
  EXPECT_TRUE(app.waitForLine("lifecycle: didBecomeActive", &lifecycle)) << app.output();

  ChildProcess opener({APP_PATH, "--open", "ravo://scan/42"});
  EXPECT_EQ(opener.waitForExit(), 0) << opener.output();
  EXPECT_TRUE(app.waitForLine("bundle: opened ravo://scan/42")) << app.output();
  ChildProcess browsing({APP_PATH, "--continue-activity", "NSUserActivityTypeBrowsingWeb",
                         "https://example.com/offer/5"});
  EXPECT_EQ(browsing.waitForExit(), 0) << browsing.output();
  EXPECT_TRUE(app.waitForLine("bundle: opened https://example.com/offer/5")) << app.output();

  app.signal(SIGTERM);
  EXPECT_TRUE(app.waitForLine("lifecycle: willTerminate", &lifecycle));
  EXPECT_EQ(app.waitForExit(), 0) << app.output();
  EXPECT_FALSE(app.waitForLine("JavaScript error", nullptr, std::chrono::seconds(0)))
      << app.output();
}

TEST_F(AppProcessTest, LaunchedWithAURLStartsWithItAndHearsIt) {
  DevServer server(DEV_SERVER_PATH, RAVO_SOURCE_DIR "/ios/app/testdata");
  ChildProcess app({APP_PATH, "--open", "ravo://scan/7"}, {{"DEV_SERVER", server.hostPort()}});
  EXPECT_TRUE(app.waitForLine(R"(bundle: main started with {"url":"ravo://scan/7"})"))
      << app.output();
  EXPECT_TRUE(app.waitForLine("bundle: opened ravo://scan/7")) << app.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST_F(AppProcessTest, WithoutADevelopmentServerSaysSoAndRunsUntilTerminated) {
  const std::string hostPort = closedHostPort();
  ChildProcess app({APP_PATH}, {{"DEV_SERVER", hostPort}});
  // No JavaScript ran, so it is no JavaScript error.
  const auto message = app.waitForLine("no script bundle");
  ASSERT_TRUE(message) << app.output();
  EXPECT_EQ(message->rfind("app: no script bundle: no development server answers at http://" +
                               hostPort + "/status",
                           0),
            0u)
      << *message;
  EXPECT_NE(message->find("tools/dev-server"), std::string::npos) << *message;
  EXPECT_FALSE(app.waitForExit(std::chrono::seconds(1)));  // still running
  EXPECT_TRUE(app.running());
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0) << app.output();
}

TEST_F(AppProcessTest, TheExampleApplicationRuns) {
  DevServer server(DEV_SERVER_PATH, RAVO_SOURCE_DIR "/examples/app");
  ChildProcess app({APP_PATH}, {{"DEV_SERVER", server.hostPort()}});
  EXPECT_TRUE(app.waitForLine("ravo example: started")) << app.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_FALSE(app.waitForLine("JavaScript error", nullptr, std::chrono::seconds(0)))
      << app.output();
}

// Sends SIGTERM and answers how long `app` took to exit 0 (or fails the test).
double secondsToTerminate(ChildProcess& app) {
  const auto start = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 0) << app.output();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "app ended " << took << " s after SIGTERM\n";
  return took;
}

// SIGTERM ends `app` whatever its JavaScript does, however long it has done it, and the runtime
// ends it, not the ending's bound: the cases run side by side, each with a device of its own;
// the figures are printed.
TEST(AppTerminationTest, SIGTERMEndsABundleThatNeverReturnsHoweverLongItHasRun) {
  struct Place {
    const char* name;
    const char* bundle;
  };
  // Each registers "main", so that the application starts without an error report.
  const Place places[] = {
      {"a loop at load",
       "AppRegistry.registerComponent('main', () => () => {});"
       "console.log('bundle: looping'); for (;;) {}"},
      {"a loop in main",
       "AppRegistry.registerComponent('main', () => () => {"
       "  console.log('bundle: looping'); while (true) {} });"},
      {"a loop in a timer",
       "AppRegistry.registerComponent('main', () => () => setTimeout(() => {"
       "  console.log('bundle: looping'); while (true) {} }, 0));"},
      {"a loop in a promise job",
       "AppRegistry.registerComponent('main', () => () => Promise.resolve().then(() => {"
       "  console.log('bundle: looping'); for (;;) {} }));"},
  };
  auto endAfter = [](const Place& place, std::chrono::milliseconds delay) {
    const std::string name =
        std::string(place.name) + ", SIGTERM " + std::to_string(delay.count()) + " ms in";
    SCOPED_TRACE(name);
    ravo::testing::TemporaryDirectory device("ravo-device");
    ravo::testing::TemporaryDirectory folder("ravo-looping-bundle");
    std::ofstream(folder.path() / "index.js") << place.bundle;
    DevServer server(DEV_SERVER_PATH, folder.path().string());
    ChildProcess app({APP_LIFECYCLE_PROBE_PATH},
                     {{"DEV_SERVER", server.hostPort()}, {"DEVICE_ROOT", device.path().string()}});
    ASSERT_TRUE(app.waitForLine("bundle: looping")) << app.output();
    std::this_thread::sleep_for(delay);
    const auto start = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(30)), 0) << app.output();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s: app ended %.3f s after SIGTERM\n", name.c_str(), took.count());
    EXPECT_TRUE(app.waitForLine("lifecycle: willTerminate", nullptr, std::chrono::seconds(0)));
    EXPECT_FALSE(app.waitForLine("did not end within", nullptr, std::chrono::seconds(0)))
        << app.output();
    EXPECT_FALSE(app.waitForLine("JavaScript error", nullptr, std::chrono::seconds(0)))
        << app.output();
  };
  std::vector<std::thread> cases;
  for (const auto& place : places) {
    for (const auto delay : {std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)}) {
      cases.emplace_back(endAfter, std::cref(place), delay);
    }
  }
  for (auto& c : cases) c.join();
}

TEST_F(AppProcessTest, TerminationCancelsABundleFetchThatIsNeverAnswered) {
  // The status request is answered; the bundle request that follows never is.
  using ravo::testing::ScriptedHTTPServer;
  ScriptedHTTPServer server(
      {ScriptedHTTPServer::answer(200, "packager-status:running"), ScriptedHTTPServer::silence()});
  ChildProcess app({APP_PATH}, {{"DEV_SERVER", server.hostPort()}});
  ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(30))) << app.output();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u) << app.output();
  EXPECT_EQ(requests[0].target.rfind("/status", 0), 0u) << requests[0].target;
  EXPECT_NE(requests[1].target.find(".bundle"), std::string::npos) << requests[1].target;
  EXPECT_LT(secondsToTerminate(app), 10.0);
  EXPECT_FALSE(app.waitForLine("JavaScript error", nullptr, std::chrono::seconds(0)))
      << app.output();
}

// A bundle's bytes are decoded whole: an ill-formed byte in a comment and a NUL in a string.
TEST_F(AppProcessTest, ABundleWithOddBytesRuns) {
  ravo::testing::TemporaryDirectory folder("ravo-odd-bundle");
  std::string bundle =
      "// \xFF\xFE, a comment no UTF-8 decoder takes\n"
      "AppRegistry.registerComponent('main', () => () =>\n"
      "  console.log('bundle: ran with ' + 'a";
  bundle += '\0';
  bundle += "b'.length));\n";
  std::ofstream(folder.path() / "index.js", std::ios::binary) << bundle;
  DevServer server(DEV_SERVER_PATH, folder.path().string());
  ChildProcess app({APP_PATH}, {{"DEV_SERVER", server.hostPort()}});
  EXPECT_TRUE(app.waitForLine("bundle: ran with 3")) << app.output();
  secondsToTerminate(app);
}

}  // namespace
}  // namespace app
