/*
 * Runs extensionMain in-process with a RecordingHandler that records each call the host makes into
 * a Journal. The tests check the order of the principal's callbacks, the report written to
 * standard error, pacing by presentation time, the handling of termination signals, and exit
 * status 2 for bad arguments and bad device files. runHost puts the program name in front of the
 * arguments and builds a null-terminated argv from strings that outlive the call. Signal tests run
 * in death-test children, because the handlers signal their own process and the host may end it
 * with _exit.
 */
#include "platform/replaykit/extension_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/testing/temporary_device.h"

namespace ravo::replaykit {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The 48-frame, video-only expectations below depend on this recording.
const std::string kRecording =
    (fs::path(RAVO_SOURCE_DIR) / "examples/recordings/offers.mp4").string();

// What the host did to its principal, in order.
struct Journal {
  // Guards events and the counters, which are written from the host's broadcast thread.
  std::mutex mutex;
  std::vector<std::string> events;
  int video = 0;
  int audio = 0;
  // Set if any sample arrives on the thread that called runHost; the host must deliver samples on
  // a thread of its own.
  bool deliveredOnMainThread = false;
  bool mainQueueRanWhileFinishing = false;
  std::chrono::steady_clock::duration idleBudget{};

  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
};

class RecordingHandler : public BroadcastSampleHandler {
 public:
  // The default stopAfterVideo of -1 never equals a count reached by pre-increment, so no signal
  // is sent.
  RecordingHandler(Journal& journal, std::thread::id mainThread, int stopAfterVideo)
      : journal_(journal), mainThread_(mainThread), stopAfterVideo_(stopAfterVideo) {}

  void broadcastStarted(const std::optional<SetupInfo>& setupInfo) override {
    journal_.add(setupInfo ? "started with setup" : "started");
  }
  void broadcastFinished() override { journal_.add("finished"); }
  void processSampleBuffer(const std::shared_ptr<media::SampleBuffer>& sampleBuffer,
                           media::SampleBufferType type) override {
    std::lock_guard lock(journal_.mutex);
    if (std::this_thread::get_id() == mainThread_) journal_.deliveredOnMainThread = true;
    // A video sample without an image buffer falls through and is counted as audio.
    if (type == media::SampleBufferType::video && sampleBuffer->imageBuffer()) {
      // The host's signal handling turns this into a stop request, so no later sample is
      // processed.
      if (++journal_.video == stopAfterVideo_) kill(getpid(), SIGTERM);
    } else {
      ++journal_.audio;
    }
  }
  void waitUntilIdle(std::chrono::steady_clock::time_point deadline) override {
    // Records the time left until the deadline, so the test can check it against
    // kPendingWorkLimit.
    journal_.idleBudget = deadline - std::chrono::steady_clock::now();
    // Work that needs the main queue (as a position timeout does) still runs now.
    std::atomic<bool> ran{false};
    // The block runs only if the main loop is still turning while the host waits; otherwise the
    // loop ends at the deadline with ran false.
    dispatch::DispatchQueue::main().async([&] { ran = true; });
    while (!ran && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    journal_.mainQueueRanWhileFinishing = ran;
    journal_.add("idle");
  }

 private:
  Journal& journal_;
  std::thread::id mainThread_;
  int stopAfterVideo_;
};

int runHost(std::vector<std::string> arguments, Journal& journal, int stopAfterVideo = -1) {
  arguments.insert(arguments.begin(), "scanvex");
  std::vector<char*> argv;
  // data() on the non-const strings gives the char* that argv needs; the strings live in arguments
  // until extensionMain returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto mainThread = std::this_thread::get_id();
  // The factory records "created", so the journal shows whether a principal was ever made.
  return extensionMain(static_cast<int>(arguments.size()), argv.data(), [&] {
    journal.add("created");
    return std::make_shared<RecordingHandler>(journal, mainThread, stopAfterVideo);
  });
}

TEST(ExtensionMainTest, DrivesThePrincipalThroughTheWholeRecording) {
  Journal journal;
  ::testing::internal::CaptureStderr();
  // --fast turns off pacing, so all 48 frames are delivered without waiting for real time.
  ASSERT_EQ(runHost({"--fast", kRecording}, journal), 0);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("scanvex: broadcast of " + kRecording +
                                      " started\n"
                                      "scanvex: broadcast ended after [0-9]+\\.[0-9] s: 48 "
                                      "frames delivered\n"));
  EXPECT_THAT(journal.events, ::testing::ElementsAre("created", "started", "finished", "idle"));
  EXPECT_EQ(journal.video, 48);
  EXPECT_EQ(journal.audio, 0);
  EXPECT_FALSE(journal.deliveredOnMainThread);
  EXPECT_TRUE(journal.mainQueueRanWhileFinishing);
  // The deadline is set just before the wait, so the budget is just under kPendingWorkLimit (70 s)
  // and well above 60 s.
  EXPECT_GT(journal.idleBudget, std::chrono::seconds(60));
  EXPECT_LE(journal.idleBudget, kPendingWorkLimit);
}

TEST(ExtensionMainTest, PacesAReplayByPresentationTime) {
  testing::TemporaryDirectory dir{"extension-main"};
  const auto pattern = (dir.path() / "%02d.png").string();
  // Writes five 32x32 frames as 00.png to 04.png for the %02d pattern.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=s=32x32:r=1 "
                         "-frames:v 5 '" +
                         pattern + "'")
                            .c_str()),
            0);
  Journal journal;
  const auto start = std::chrono::steady_clock::now();
  // At 4 frames a second, the frames are due at 0, 0.25, 0.5, 0.75 and 1.0 s; pacing sleeps until
  // each is due, so the run lasts about 1 s, and 950 ms allows for timer slack.
  ASSERT_EQ(runHost({"--rate", "4", pattern}, journal), 0);
  // Five frames 0.25 s apart span a second of presentation time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_EQ(journal.video, 5);
}

// A termination signal mid-broadcast finishes the broadcast and the process exits 0.
TEST(ExtensionMainDeathTest, TerminationSignalFinishesTheBroadcast) {
  // The threadsafe style re-runs the test binary for the child, which suits a host that starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stop is checked before each delivery, so exactly 3 frames arrive, and finished and idle
  // still follow in order before the exit with status 0.
  EXPECT_EXIT(
      {
        Journal journal;
        // Paced, the recording would take 24 s; the signal comes after the third frame.
        int status = runHost({kRecording}, journal, 3);
        std::string events;
        for (const auto& event : journal.events) events += event + ";";
        std::fprintf(stderr, "events=%s video=%d\n", events.c_str(), journal.video);
        std::exit(status);
      },
      ::testing::ExitedWithCode(0),
      "scanvex: broadcast stopped after [0-9.]+ s: 3 frames delivered\n"
      "events=created;started;finished;idle; video=3\n");
}

// A principal whose pending work never ends: the first signal comes with the third frame, the
// second while the host waits for that work.
class NeverIdleHandler : public BroadcastSampleHandler {
 public:
  void broadcastFinished() override { std::fprintf(stderr, "finished\n"); }
  void processSampleBuffer(const std::shared_ptr<media::SampleBuffer>&,
                           media::SampleBufferType type) override {
    if (type == media::SampleBufferType::video && ++video_ == 3) kill(getpid(), SIGTERM);
  }
  void waitUntilIdle(std::chrono::steady_clock::time_point deadline) override {
    std::fprintf(stderr, "waiting\n");
    // The second signal makes the host give up the wait: the main loop ends and the process exits
    // with status 0 before the sleep returns.
    kill(getpid(), SIGINT);
    std::this_thread::sleep_until(deadline);
    std::fprintf(stderr, "the wait ran out\n");
  }

 private:
  int video_ = 0;
};

// Returning at all (after the wait's 70 s) would exit 10.
int runNeverIdle() {
  std::string program = "scanvex";
  std::string source = kRecording;
  char* argv[] = {program.data(), source.data(), nullptr};
  // Adding 10 tells a normal return apart from the host's _exit(0).
  return extensionMain(2, argv, [] { return std::make_shared<NeverIdleHandler>(); }) + 10;
}

TEST(ExtensionMainDeathTest, ASecondSignalEndsTheWaitForPendingWorkAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The trailing $ requires that nothing was written after "waiting", so the wait never ran out.
  EXPECT_EXIT(std::exit(runNeverIdle()), ::testing::ExitedWithCode(0), "finished\nwaiting\n$");
}

TEST(ExtensionMainTest, TakesTheScreenFromTheDeviceDescription) {
  testing::TemporaryDevice device{"extension-main"};
  fs::create_directories(device.root() / "recordings");
  fs::copy_file(kRecording, device.root() / "recordings/screen.mp4");
  // The relative path is resolved against the device root.
  device.writeDeviceFile(R"({"screen": "recordings/screen.mp4"})");
  Journal journal;
  // No SOURCE is given, so the screen comes from the device description.
  EXPECT_EQ(runHost({"--fast"}, journal), 0);
  EXPECT_EQ(journal.video, 48);
}

TEST(ExtensionMainTest, RefusesBadArgumentsAndSourcesWithStatus2) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "scanvex: unknown option \"--bogus\"\nusage: scanvex [--fast]"},
      {{"one.mp4", "two.mp4"},
       "scanvex: unexpected argument \"two.mp4\" after the screen source \"one.mp4\"\nusage:"},
      {{""}, "scanvex: an empty screen source\nusage:"},
      {{"--rate"}, "scanvex: --rate needs a value\nusage:"},
      {{"--rate", "0", kRecording},
       "scanvex: --rate takes a positive number of frames a second, not \"0\"\nusage:"},
      {{"--rate", "abc"}, "--rate takes a positive number of frames a second, not \"abc\""},
      {{"/nonexistent/offers.mp4"},
       "scanvex: cannot open screen source \"/nonexistent/offers.mp4\": No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Journal journal;
    ::testing::internal::CaptureStderr();
    // Each case fails before the factory is called, so the journal stays empty.
    EXPECT_EQ(runHost(c.arguments, journal), 2);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.message));
    EXPECT_TRUE(journal.events.empty()) << "no principal for a broadcast that cannot start";
  }
}

TEST(ExtensionMainTest, SaysWhatIsWrongWithTheDeviceFile) {
  testing::TemporaryDevice device{"extension-main"};
  const std::string file = (device.root() / "device.json").string();
  struct Case {
    std::string text;  // none: no file
    std::string message;
  } cases[] = {
      {"", "scanvex: no screen source: cannot read " + file + ": No such file or directory\n"},
      {R"({"screen": 42})", "scanvex: no screen source: no \"screen\" string in " + file + "\n"},
      {R"({"screen": "a.mp4", )",
       "scanvex: no screen source: " + file + " is no JSON text: parse error at line 1"},
      {std::string(600, '[') + std::string(600, ']'),
       "scanvex: no screen source: " + file + " nests deeper than 512 levels\n"},
      {R"({"screen": "a.mp4"})" + std::string(1 << 20, ' '),
       "scanvex: no screen source: cannot read " + file + ": larger than 1048576 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove(file);
    if (!c.text.empty()) device.writeDeviceFile(c.text);
    Journal journal;
    ::testing::internal::CaptureStderr();
    // With no arguments, the host must read the device file and fails with status 2.
    EXPECT_EQ(runHost({}, journal), 2);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace ravo::replaykit
