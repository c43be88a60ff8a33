// The application main, run in real processes of a small recording application.
#include "platform/uikit/application.h"

#include <spawn.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/uikit/instance_channel.h"

extern char** environ;

namespace ravo::uikit {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Generous: the machine may be loaded.
constexpr auto kPatience = 30s;

class RecordingApp {
 public:
  RecordingApp(const std::filesystem::path& log, Lines arguments) {
    std::vector<std::string> argv{RECORDING_APP_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    setenv("RECORDING_APP_LOG", log.c_str(), 1);
    EXPECT_EQ(posix_spawn(&pid_, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ), 0);
  }
  ~RecordingApp() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int signalNumber) const { kill(pid_, signalNumber); }
  // The exit status, or -1 when the process did not exit normally in time.
  int waitForExit() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

class ApplicationMainTest : public ::testing::Test {
 protected:
  Lines log() const {
    Lines lines;
    std::ifstream file(logPath_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // The log once it has `count` lines (or after kPatience).
  Lines waitForLog(size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (log().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return log();
  }
  RecordingApp start(Lines arguments = {}) const { return RecordingApp(logPath_, arguments); }
  // A start that ends by itself, e.g. one that hands its request over.
  int run(Lines arguments) const {
    RecordingApp app(device_.root() / "other.log", std::move(arguments));
    return app.waitForExit();
  }

  testing::TemporaryDevice device_;
  std::filesystem::path logPath_ = device_.root() / "app.log";
};

// Each signal waits for the former one's callbacks: signals sent at once arrive in any order.
TEST_F(ApplicationMainTest, LaunchesActiveAndFollowsTheLifecycleSignals) {
  auto app = start();
  EXPECT_EQ(waitForLog(2), (Lines{"launch none", "didBecomeActive"}));
  app.signal(SIGUSR1);
  EXPECT_EQ(waitForLog(4).size(), 4u);
  app.signal(SIGUSR2);
  EXPECT_EQ(waitForLog(6).size(), 6u);
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_EQ(log(), (Lines{"launch none", "didBecomeActive", "willResignActive",
                          "didEnterBackground", "willEnterForeground", "didBecomeActive",
                          "willResignActive", "didEnterBackground", "willTerminate"}));
}

TEST_F(ApplicationMainTest, InterruptEndsTheApplicationLikeTerminate) {
  auto app = start();
  waitForLog(2);
  app.signal(SIGINT);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_EQ(log().back(), "willTerminate");
}

TEST_F(ApplicationMainTest, LaunchRequestsReachLaunchOptionsAndThenTheDelegate) {
  struct Case {
    Lines arguments;
    Lines expected;
  };
  const Case cases[] = {
      {{"--open", "ravo://offers/42?from=test"},
       {"launch url=ravo://offers/42?from=test", "open ravo://offers/42?from=test",
        "didBecomeActive"}},
      {{"--continue-activity", "NSUserActivityTypeBrowsingWeb", "https://example.org/a"},
       {"launch userActivityType=NSUserActivityTypeBrowsingWeb",
        "continue NSUserActivityTypeBrowsingWeb https://example.org/a", "didBecomeActive"}},
      {{"--continue-activity", "me.tavrin.ravo.view"},
       {"launch userActivityType=me.tavrin.ravo.view", "continue me.tavrin.ravo.view",
        "didBecomeActive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    std::filesystem::remove(logPath_);
    auto app = start(c.arguments);
    EXPECT_EQ(waitForLog(3), c.expected);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
  }
}

TEST_F(ApplicationMainTest, ALaterStartHandsItsRequestToTheRunningInstance) {
  auto app = start();
  waitForLog(2);
  EXPECT_EQ(run({"--open", "ravo://offers/1"}), 0);
  EXPECT_EQ(waitForLog(3).back(), "open ravo://offers/1");
  EXPECT_EQ(run({}), 0);  // nothing to hand over: an active application stays as it is

  // A request brings a background application to the foreground around it.
  app.signal(SIGUSR1);
  waitForLog(5);
  EXPECT_EQ(run({"--continue-activity", "NSUserActivityTypeBrowsingWeb", "https://example.org/"}),
            0);
  EXPECT_EQ(waitForLog(8), (Lines{"launch none", "didBecomeActive", "open ravo://offers/1",
                                  "willResignActive", "didEnterBackground", "willEnterForeground",
                                  "continue NSUserActivityTypeBrowsingWeb https://example.org/",
                                  "didBecomeActive"}));
  // The later starts made no delegate of their own.
  EXPECT_FALSE(std::filesystem::exists(device_.root() / "other.log"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
}

TEST_F(ApplicationMainTest, AnInstanceThatDiedLeavesNoObstacle) {
  {
    auto crashed = start();
    waitForLog(2);
    crashed.signal(SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists(device_.root() / "run" / "app.sock"));
  std::filesystem::remove(logPath_);
  auto app = start({"--open", "ravo://after-crash"});
  EXPECT_EQ(waitForLog(3),
            (Lines{"launch url=ravo://after-crash", "open ravo://after-crash", "didBecomeActive"}));
  auto mode = std::filesystem::status(device_.root() / "run" / "app.sock").permissions();
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(device_.root() / "run" / "app.sock"));
}

TEST_F(ApplicationMainTest, BadArgumentsAndUnknownDelegatesFailClearly) {
  struct Case {
    Lines arguments;
    const char* delegate;
    int status;
  };
  const Case cases[] = {
      {{"--open"}, nullptr, 2},
      {{"--open", "not a url"}, nullptr, 2},
      {{"--open", "relative/path"}, nullptr, 2},
      {{"--continue-activity"}, nullptr, 2},
      {{"--continue-activity", "type", "::"}, nullptr, 2},
      {{"--frobnicate"}, nullptr, 2},
      {{}, "NoSuchDelegate", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? c.delegate : c.arguments[0]);
    if (c.delegate) setenv("RECORDING_APP_DELEGATE", c.delegate, 1);
    EXPECT_EQ(run(c.arguments), c.status);
    unsetenv("RECORDING_APP_DELEGATE");
  }
  EXPECT_FALSE(std::filesystem::exists(logPath_));
}

// The single-instance rule, with the starts' messages read: each start is a real process.
class SingleInstanceTest : public ::testing::Test {
 protected:
  explicit SingleInstanceTest(std::string_view devicePrefix = "ravo-device")
      : device_(devicePrefix) {}
  ravo::testing::ChildProcess start(Lines arguments = {},
                                    std::map<std::string, std::string> environment = {}) const {
    arguments.insert(arguments.begin(), RECORDING_APP_PATH);
    environment["RECORDING_APP_LOG"] = logPath_.string();
    return ravo::testing::ChildProcess(arguments, environment);
  }
  Lines log() const {
    Lines lines;
    std::ifstream file(logPath_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  bool waitForLogLine(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& logged : log()) {
        if (logged == line) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing::TemporaryDevice device_;
  std::filesystem::path logPath_ = device_.root() / "app.log";
};

class ApplicationEndingTest : public SingleInstanceTest {};

// An ending that cannot finish still ends the process, with status 0: at a second termination
// signal at once, otherwise once the ending's bound (10 s) has passed.
TEST_F(ApplicationEndingTest, AnEndingThatHangsStillEndsTheProcess) {
  struct Case {
    const char* name;
    int secondSignal;  // 0: none
    const char* message;
  };
  const Case cases[] = {
      {"a second signal", SIGINT, "app: a second termination request; ending at once"},
      {"the bound", 0, "app: did not end within 10 s of the termination request; ending it now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(logPath_);
    auto app = start({}, {{"RECORDING_APP_STALL", "willTerminate"}});
    ASSERT_TRUE(waitForLogLine("didBecomeActive")) << app.output();
    const auto signalled = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    ASSERT_TRUE(waitForLogLine("willTerminate")) << app.output();
    if (c.secondSignal != 0) app.signal(c.secondSignal);
    EXPECT_EQ(app.waitForExit(kPatience), 0) << app.output();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - signalled;
    EXPECT_TRUE(app.waitForLine(c.message, nullptr, 0s)) << app.output();
    if (c.secondSignal == 0) {
      EXPECT_GE(took, 10s);
    }
  }
}

// A socket address holds about 108 bytes; this device's socket path is longer.
class LongDeviceRootTest : public SingleInstanceTest {
 protected:
  LongDeviceRootTest() : SingleInstanceTest("ravo-device-" + std::string(120, 'd')) {}
};

TEST_F(LongDeviceRootTest, ALaterStartStillHandsItsRequestToTheRunningInstance) {
  ASSERT_GT((device_.root() / "run" / "app.sock").native().size(), sizeof(sockaddr_un::sun_path));
  auto app = start();
  ASSERT_TRUE(waitForLogLine("didBecomeActive")) << app.output();
  for (int i = 0; i < 2; ++i) {
    auto later = start({"--open", "ravo://offers/" + std::to_string(i)});
    EXPECT_EQ(later.waitForExit(), 0) << later.output();
    EXPECT_TRUE(waitForLogLine("open ravo://offers/" + std::to_string(i)));
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_EQ(log(),
            (Lines{"launch none", "didBecomeActive", "open ravo://offers/0", "open ravo://offers/1",
                   "willResignActive", "didEnterBackground", "willTerminate"}));
  EXPECT_EQ(app.output().find("warning"), std::string::npos) << app.output();
}

// An instance that cannot serve still holds the device: a later start is refused and says why.
TEST_F(SingleInstanceTest, AnInstanceThatCannotServeKeepsLaterStartsFromRunning) {
  std::filesystem::create_directories(device_.root() / "run" / "app.sock" / "in-the-way");
  auto app = start();
  ASSERT_TRUE(waitForLogLine("didBecomeActive")) << app.output();
  EXPECT_TRUE(app.waitForLine("later starts of app cannot hand their requests to this one"))
      << app.output();

  auto later = start({"--open", "ravo://offers/2"});
  EXPECT_EQ(later.waitForExit(), 1) << later.output();
  EXPECT_NE(later.output().find("did not take the request: no running application listens on"),
            std::string::npos)
      << later.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
  EXPECT_EQ(log(), (Lines{"launch none", "didBecomeActive", "willResignActive",
                          "didEnterBackground", "willTerminate"}));
}

TEST_F(SingleInstanceTest, ARequestOverTheLimitIsRefusedNamingTheLimit) {
  auto app = start();
  ASSERT_TRUE(waitForLogLine("didBecomeActive")) << app.output();
  auto later =
      start({"--open", "ravo://offers/" + std::string(InstanceChannel::kMaxRequestBytes, 'x')});
  EXPECT_EQ(later.waitForExit(), 1) << later.output();
  EXPECT_NE(later.output().find("takes requests of at most 65536 bytes"), std::string::npos)
      << later.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
}

}  // namespace
}  // namespace ravo::uikit
