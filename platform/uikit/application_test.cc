// The application main, run in real processes of a small recording application.
#include "platform/uikit/application.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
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

// A process of the same user that puts a socket of its own at the channel's place (replacing
// what is there) and keeps whatever reaches it.
class Squatter {
 public:
  explicit Squatter(const std::filesystem::path& runDirectory) {
    int ready[2], report[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int directory = open(runDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/app.sock",
                  directory);
    pid_ = fork();
    if (pid_ == 0) {
      unlinkat(directory, "app.sock", 0);
      int listener = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(listener, 8) != 0) {
        _exit(1);
      }
      (void)!write(ready[1], "r", 1);
      for (;;) {
        int connection = accept(listener, nullptr, nullptr);
        char buffer[4096];
        ssize_t count;
        while ((count = read(connection, buffer, sizeof buffer)) > 0) {
          (void)!write(report[1], buffer, static_cast<size_t>(count));
          (void)!write(connection, "ok\n", 3);  // as a running application answers
        }
        close(connection);
      }
    }
    close(directory);
    close(ready[1]);
    close(report[1]);
    char byte;
    listening_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    report_ = report[0];
  }
  ~Squatter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) close(report_);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

  bool listening() const { return listening_; }
  // What reached the squatter so far.
  std::string received() const {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = read(report_, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(count));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool listening_ = false;
};

// The process that holds the device's lock, as the kernel names it; 0 for none.
pid_t lockHolder(const std::filesystem::path& runDirectory) {
  int fd = open((runDirectory / "app.lock").c_str(), O_RDONLY | O_CLOEXEC);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (fd >= 0) close(fd);
  return locked ? probe.l_pid : 0;
}

// All that `process` wrote, once its output has closed (it has ended): the output is read on a
// thread of its own, which may still be at work when the process has been seen to exit.
std::string wholeOutput(ravo::testing::ChildProcess& process) {
  process.waitForLine(std::string(1, '\0'));  // no line holds it: returns at the output's end
  return process.output();
}

// The single-instance rule, with the starts' messages read: each start is a real process.
class SingleInstanceTest : public ::testing::Test {
 protected:
  explicit SingleInstanceTest(std::string_view devicePrefix = "ravo-device")
      : device_(devicePrefix) {}
  // A start on this device, named by `deviceRoot` (by default, as the test names it), with
  // `environment` beside the test's own.
  ravo::testing::ChildProcess start(Lines arguments = {},
                                    const std::optional<std::filesystem::path>& deviceRoot = {},
                                    std::map<std::string, std::string> environment = {}) const {
    arguments.insert(arguments.begin(), RECORDING_APP_PATH);
    environment["RECORDING_APP_LOG"] = logPath_.string();
    if (deviceRoot) environment["DEVICE_ROOT"] = deviceRoot->string();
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

  // A squatter binds the channel's socket before the application starts: the application takes
  // its place, and a later start reaches the application alone.
  void squatterBeforeTheStart() {
    const auto run = device_.root() / "run";
    ASSERT_TRUE(std::filesystem::create_directory(run));
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    Squatter squatter(run);
    ASSERT_TRUE(squatter.listening());
    auto app = start();
    ASSERT_TRUE(waitForLogLine("didBecomeActive")) << app.output();
    auto later = start({"--open", "ravo://offer/secret-token-123"});
    EXPECT_EQ(later.waitForExit(), 0) << later.output();
    EXPECT_TRUE(waitForLogLine("open ravo://offer/secret-token-123"));
    EXPECT_EQ(squatter.received(), "");
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    EXPECT_EQ(wholeOutput(app).find("warning"), std::string::npos) << app.output();
  }

  // A squatter puts its socket in the running application's place: a later start hands it
  // nothing and says why.
  void squatterAfterTheStart() {
    auto app = start();
    ASSERT_TRUE(waitForLogLine("didBecomeActive")) << app.output();
    const pid_t instance = lockHolder(device_.root() / "run");
    Squatter squatter(device_.root() / "run");
    ASSERT_TRUE(squatter.listening());
    auto later = start({"--open", "ravo://offer/secret-token-123"});
    EXPECT_EQ(later.waitForExit(), 1) << later.output();
    EXPECT_TRUE(later.waitForLine("which does not hold the device (process " +
                                  std::to_string(instance) + " does)"))
        << later.output();
    EXPECT_EQ(squatter.received(), "");
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    EXPECT_EQ(log(), (Lines{"launch none", "didBecomeActive", "willResignActive",
                            "didEnterBackground", "willTerminate"}));
    EXPECT_TRUE(std::filesystem::exists(device_.root() / "run" / "app.sock"))
        << "the application removed a socket that was not its own";
  }

  testing::TemporaryDevice device_;
  std::filesystem::path logPath_ = device_.root() / "app.log";
};

TEST_F(SingleInstanceTest, ASquatterBeforeTheStartGetsNothing) { squatterBeforeTheStart(); }
TEST_F(SingleInstanceTest, ASquatterInTheApplicationsPlaceGetsNothing) { squatterAfterTheStart(); }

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
    auto app = start({}, {}, {{"RECORDING_APP_STALL", "willTerminate"}});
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
  EXPECT_EQ(wholeOutput(app).find("warning"), std::string::npos) << app.output();
}

TEST_F(LongDeviceRootTest, ASquatterBeforeTheStartGetsNothing) { squatterBeforeTheStart(); }
TEST_F(LongDeviceRootTest, ASquatterInTheApplicationsPlaceGetsNothing) { squatterAfterTheStart(); }

// The same device named by its long real path and by a short link to it: each start, however
// it names the device, reaches the one instance, and says which.
TEST_F(LongDeviceRootTest, EverySpellingOfTheDeviceReachesTheSameInstance) {
  ravo::testing::TemporaryDirectory links("ravo-link");
  const auto link = links.path() / "device";
  std::filesystem::create_directory_symlink(device_.root(), link);
  ASSERT_LT((link / "run" / "app.sock").native().size(), sizeof(sockaddr_un::sun_path));
  const std::filesystem::path spellings[][2] = {{device_.root(), link}, {link, device_.root()}};
  for (const auto& [first, second] : spellings) {
    SCOPED_TRACE("instance on " + first.string());
    std::filesystem::remove(logPath_);
    auto app = start({}, first);
    ASSERT_TRUE(waitForLogLine("didBecomeActive")) << app.output();
    const pid_t instance = lockHolder(device_.root() / "run");
    EXPECT_GT(instance, 0) << "the lock names no holder";
    auto later = start({"--open", "ravo://offers/spelling"}, second);
    EXPECT_EQ(later.waitForExit(), 0) << later.output();
    EXPECT_TRUE(waitForLogLine("open ravo://offers/spelling"));
    EXPECT_TRUE(
        later.waitForLine("app: handed the URL ravo://offers/spelling to the application "
                          "already running for " +
                          second.string() + " (pid " + std::to_string(instance) + ")"))
        << later.output();
    auto plain = start({}, second);
    EXPECT_EQ(plain.waitForExit(), 0) << plain.output();
    EXPECT_TRUE(
        plain.waitForLine("app: handed this start (no URL or user activity) to the "
                          "application already running for"))
        << plain.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    EXPECT_EQ(log(), (Lines{"launch none", "didBecomeActive", "open ravo://offers/spelling",
                            "willResignActive", "didEnterBackground", "willTerminate"}));
  }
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
  EXPECT_TRUE(later.waitForLine("did not take the request: no running application listens on"))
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
  EXPECT_TRUE(later.waitForLine("takes requests of at most 65536 bytes")) << later.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(), 0);
}

}  // namespace
}  // namespace ravo::uikit
