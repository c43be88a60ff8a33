// The real `app` against a real dev-server on 127.0.0.1, each test with a device of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "ios/app/testing/dev_server.h"
#include "platform/foundation/testing/child_process.h"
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
  ChildProcess app({APP_PATH}, {{"DEV_SERVER", closedHostPort()}});
  const auto message = app.waitForLine("No script bundle found");
  ASSERT_TRUE(message) << app.output();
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

}  // namespace
}  // namespace app
