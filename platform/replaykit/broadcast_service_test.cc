/*
 * Tests BroadcastService against a recording extension that appends its lifecycle to the log file
 * named by RECORDING_EXTENSION_LOG, while the running broadcast is read back through broadcast.pid
 * in the run directory. Each test edits configuration_ first, and service() builds the service on
 * its first call. The extension runs as its own process, so tests poll its log with eventually()
 * instead of expecting effects at once. The fixture's destructor ends any broadcast still running,
 * and TerminalTest adds a pseudo-terminal so that "ask" sheets can be answered by typed replies.
 */
#include "platform/replaykit/broadcast_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/temporary_device.h"

namespace ravo::replaykit {
namespace {

using namespace std::chrono_literals;
using Outcome = BroadcastSheetOutcome;
constexpr const char* kScanvex = "me.tavrin.ravo.scanvex";

// A missing file makes the stream fail at once and yields an empty vector, which is how log()
// reads "not started yet".
std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Generous: the machine may be loaded.
template <typename Condition>
bool eventually(Condition condition) {
  // Polls every 10 ms and gives up after 30 s, returning false so callers can assert instead of
  // hanging.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class BroadcastServiceTest : public ::testing::Test {
 protected:
  BroadcastServiceTest() {
    // Overwrites any value already in the environment, so every extension started from this
    // process logs to this fixture's file.
    setenv("RECORDING_EXTENSION_LOG", log_.c_str(), 1);
    configuration_.extensions[kScanvex] = RECORDING_EXTENSION_PATH;
    configuration_.runDirectory = device_.root() / "run";
    // A path that does not exist, so a sheet set to "ask" has no terminal and is declined.
    configuration_.terminal = device_.root() / "no-terminal";
  }
  ~BroadcastServiceTest() override {
    // An extension that has just logged its start may not have its pid written yet.
    const auto lines = log();
    if (!lines.empty() && lines.back().starts_with("started")) {
      eventually([&] { return service().runningBroadcast().has_value(); });
    }
    // Sends SIGTERM to a broadcast the test left running, then waits until the service no longer
    // reports one, so no extension outlives its test.
    if (auto running = service().runningBroadcast()) {
      kill(*running, SIGTERM);
      eventually([&] { return !service().runningBroadcast(); });
    }
  }
  BroadcastService& service() {
    // Built lazily so that a test can still change configuration_ before its first call.
    if (!service_) service_ = std::make_shared<BroadcastService>(configuration_);
    return *service_;
  }
  std::vector<std::string> log() const { return readLines(log_); }
  std::filesystem::path pidFile() const { return configuration_.runDirectory / "broadcast.pid"; }

  testing::TemporaryDevice device_;
  // Declared after device_, so that it is initialised from an already constructed device root.
  std::filesystem::path log_ = device_.root() / "extension.log";
  BroadcastService::Configuration configuration_;
  std::shared_ptr<BroadcastService> service_;
};

TEST_F(BroadcastServiceTest, AcceptingStartsTheExtensionDetachedAndAcceptingAgainEndsIt) {
  ASSERT_EQ(service().answerBroadcastSheet(kScanvex), Outcome::started);
  ASSERT_TRUE(eventually([&] { return log().size() == 1; }));
  auto running = service().runningBroadcast();
  ASSERT_TRUE(running);
  // The extension logs its own pid, which must match the pid the service reports, and that it runs
  // in its own session.
  EXPECT_EQ(log()[0], "started " + std::to_string(*running) + " own-session");
  // Another application process of the device sees the same broadcast.
  EXPECT_EQ(BroadcastService(configuration_).runningBroadcast(), running);
  // The pid file is readable and writable by its owner only.
  auto mode = std::filesystem::status(pidFile()).permissions();
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Answering while a broadcast runs stops it rather than starting a second one.
  ASSERT_EQ(service().answerBroadcastSheet(kScanvex), Outcome::stopped);
  EXPECT_TRUE(eventually([&] { return log().size() == 2; }));
  EXPECT_EQ(log().back(), "terminated");
  // The pid file disappears only after the extension has ended, so it is polled.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(pidFile()); }));
  EXPECT_FALSE(service().runningBroadcast());

  // One broadcast at a time, but one after another is fine.
  device_.writeDeviceFile(R"({"broadcastSheet": "accept"})");
  // A third log line shows that a new extension was started.
  EXPECT_EQ(service().answerBroadcastSheet(kScanvex), Outcome::started);
  EXPECT_TRUE(eventually([&] { return log().size() == 3; }));
}

TEST_F(BroadcastServiceTest, SheetsThatStartNothing) {
  struct Case {
    const char* deviceFile;
    std::optional<std::string> extension;
    Outcome outcome;
  };
  // "ask" declines here because the terminal is missing, and unknown or non-string sheet values
  // decline too; an extension that is not configured, or none at all, is reported before the sheet
  // setting matters.
  const Case cases[] = {
      {R"({"broadcastSheet": "decline"})", kScanvex, Outcome::declined},
      {R"({"broadcastSheet": "ask"})", kScanvex, Outcome::declined},  // no terminal
      {R"({"broadcastSheet": "maybe"})", kScanvex, Outcome::declined},
      {R"({"broadcastSheet": true})", kScanvex, Outcome::declined},
      {R"({"broadcastSheet": "accept"})", "me.tavrin.ravo.other", Outcome::unknownExtension},
      {R"({})", std::nullopt, Outcome::unknownExtension},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceFile);
    device_.writeDeviceFile(c.deviceFile);
    EXPECT_EQ(service().answerBroadcastSheet(c.extension), c.outcome);
  }
  // Nothing was started: no pid file was written, and the extension never created its log.
  EXPECT_FALSE(std::filesystem::exists(pidFile()));
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(BroadcastServiceTest, AnExecutableThatCannotStartIsReported) {
  // Changed before service() creates the service, so the new path is the one it uses.
  configuration_.extensions[kScanvex] = device_.root() / "missing-scanvex";
  EXPECT_EQ(service().answerBroadcastSheet(kScanvex), Outcome::failedToStart);
  EXPECT_FALSE(service().runningBroadcast());
}

TEST_F(BroadcastServiceTest, APidFileOfAnotherProgramIsNoRunningBroadcast) {
  std::filesystem::create_directories(configuration_.runDirectory);
  // Our own live pid, a pid out of range and text that is no number are each rejected.
  for (std::string pid : {std::to_string(getpid()), std::string("999999999"), std::string("x")}) {
    SCOPED_TRACE(pid);
    std::ofstream(pidFile()) << pid << "\n";
    EXPECT_FALSE(service().runningBroadcast());
  }
  // A pipe in its place, which would block the read for good: in a bounded child.
  std::filesystem::remove(pidFile());
  // A FIFO without a writer would block an open or read for reading indefinitely.
  ASSERT_EQ(mkfifo(pidFile().c_str(), 0600), 0);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // EXPECT_EXIT runs this in a death-test child that must exit with status 0; the bounded child
  // keeps a blocking read from hanging the test itself.
  EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds([&] { return !service().runningBroadcast(); },
                                                      std::size_t{1} << 30, 20),
              ::testing::ExitedWithCode(0), "");
  std::filesystem::remove(pidFile());
  // The leftover entry does not keep a new broadcast from starting.
  EXPECT_EQ(service().answerBroadcastSheet(kScanvex), Outcome::started);
}

class TerminalTest : public BroadcastServiceTest {
 protected:
  TerminalTest() {
    // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
    controller_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(controller_, 0);
    // grantpt and unlockpt must succeed before the terminal side named by ptsname can be opened.
    EXPECT_EQ(grantpt(controller_), 0);
    EXPECT_EQ(unlockpt(controller_), 0);
    configuration_.terminal = ptsname(controller_);
    device_.writeDeviceFile(R"({"broadcastSheet": "ask"})");
  }
  ~TerminalTest() override { close(controller_); }
  void type(const std::string& reply) {
    std::string typed = reply + "\n";
    EXPECT_EQ(write(controller_, typed.data(), typed.size()), ssize_t(typed.size()));
  }
  // What the sheets have asked so far.
  std::string questions() {
    // Drains only what is already readable: a poll timeout of 0 returns at once when nothing is
    // pending.
    std::string text;
    char buffer[512];
    pollfd readable{controller_, POLLIN, 0};
    while (poll(&readable, 1, 0) == 1) {
      ssize_t n = read(controller_, buffer, sizeof(buffer));
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    return text;
  }
  int controller_ = -1;
};

TEST_F(TerminalTest, AskingOnTheTerminal) {
  // The reply is typed before the sheet is answered, so it is already waiting on the terminal.
  auto answer = [&](const char* reply) {
    type(reply);
    return service().answerBroadcastSheet(kScanvex);
  };
  EXPECT_EQ(answer("n"), Outcome::declined);
  EXPECT_EQ(answer("y"), Outcome::started);
  EXPECT_TRUE(eventually([&] { return log().size() == 1; }));
  // While a broadcast runs, the sheet asks whether to stop it, and "no" leaves it running.
  EXPECT_EQ(answer("no"), Outcome::declined);  // the broadcast runs on
  EXPECT_TRUE(service().runningBroadcast());
  EXPECT_EQ(answer("yes"), Outcome::stopped);
  EXPECT_TRUE(eventually([&] { return log().size() == 2; }));
  // The questions written to the terminal name the extension.
  EXPECT_NE(questions().find(kScanvex), std::string::npos);
}

TEST_F(TerminalTest, OneSheetIsUpAtATime) {
  service_ = std::make_shared<BroadcastService>(configuration_);
  // Returns before the sheet is answered; the sheet is answered on another thread.
  service_->presentBroadcastSheet(kScanvex);
  ASSERT_TRUE(eventually([&] { return !questions().empty(); }));  // the sheet is up
  // A second presentation while the first sheet is still up is dropped.
  service_->presentBroadcastSheet(kScanvex);                      // not shown
  type("y");
  EXPECT_TRUE(eventually([&] { return log().size() == 1; }));
  // A second sheet would ask to stop the broadcast right after the first one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(questions().find("Stop"), std::string::npos);
  EXPECT_TRUE(service_->runningBroadcast());
}

TEST_F(BroadcastServiceTest, PresentingTheSheetAnswersItOnAThreadOfItsOwn) {
  service_ = std::make_shared<BroadcastService>(configuration_);
  // No device file is written, as in the first test, and the extension still starts; the log is
  // polled because the call does not wait for the answer.
  service_->presentBroadcastSheet(kScanvex);
  EXPECT_TRUE(eventually([&] { return log().size() == 1; }));
}

}  // namespace
}  // namespace ravo::replaykit
