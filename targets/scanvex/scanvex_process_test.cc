// The extension as a process: `scanvex` replays a generated screen recording while the test,
// like `app`, reads the shared defaults and writes the switch with the `defaults` tool.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/user_defaults.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/scanvex_testing.h"

namespace scanvex {
namespace {

namespace keys = BroadcastConstants;
using namespace std::chrono_literals;
using ravo::foundation::UserDefaults;
using ravo::testing::ChildProcess;

// One screen of a recording: its lines, drawn in the lower half, for `seconds`.
struct Screen {
  std::vector<std::string> lines;
  double seconds;
};

// Renders the screens with ImageMagick and encodes them losslessly at 10 frames a second, so
// that every frame of a screen decodes to the same pixels.
std::filesystem::path makeRecording(const std::filesystem::path& dir,
                                    const std::vector<Screen>& screens) {
  std::ofstream list(dir / "screens.txt");
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto still = dir / ("screen" + std::to_string(i) + ".png");
    std::string command =
        "convert -size 586x1266 xc:white -font /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf "
        "-fill '#1f2937' -draw 'rectangle 0,0 586,632' -fill black -pointsize 40";
    int y = 740;
    for (const auto& line : screens[i].lines) {
      command += " -annotate +40+" + std::to_string(y) + " '" + line + "'";
      y += 80;
    }
    command += " PNG24:" + still.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    list << "file '" << still.string() << "'\nduration " << screens[i].seconds << "\n";
  }
  list << "file '" << (dir / ("screen" + std::to_string(screens.size() - 1) + ".png")).string()
       << "'\n";
  list.close();
  const auto recording = dir / "recording.mp4";
  const std::string encode =
      "ffmpeg -loglevel error -y -f concat -safe 0 -i " + (dir / "screens.txt").string() +
      " -vf fps=10,format=yuv420p -c:v libx264 -preset ultrafast -qp 0 " + recording.string();
  EXPECT_EQ(std::system(encode.c_str()), 0) << encode;
  return recording;
}

// `defaults write KEY -bool VALUE`, as `app` writes the switch: a process of its own.
void writeBool(std::string_view key, bool value) {
  ChildProcess tool({ravo::testing::builtProgram("defaults"), "write", std::string(key), "-bool",
                     value ? "true" : "false"});
  ASSERT_TRUE(tool.started());
  ASSERT_EQ(tool.waitForExit(60s), 0) << tool.output();
}

std::shared_ptr<UserDefaults> app() { return UserDefaults::suite(keys::appGroup); }

// Runs `scanvex --fast` on the recording until it ends, collecting the statuses it wrote.
std::vector<std::string> replay(const std::filesystem::path& recording) {
  std::vector<std::string> statuses;
  ChildProcess scanvex({ravo::testing::builtProgram("scanvex"), "--fast", recording.string()});
  EXPECT_TRUE(scanvex.started());
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  auto poll = [&] {
    auto store = app();
    const auto status = store ? store->stringForKey(keys::statusKey) : std::nullopt;
    if (status && (statuses.empty() || statuses.back() != *status)) statuses.push_back(*status);
  };
  while (scanvex.running() && std::chrono::steady_clock::now() < deadline) {
    poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(scanvex.waitForExit(10s), 0) << recording << "\n" << scanvex.output();
  poll();
  return statuses;
}

const Screen kOffer{{"配達リクエスト", "報酬 1,280円", "3.2km 18分", "東京都渋谷区神宮前1-2-3"}, 0};
const Screen kWaiting{{"オンライン", "配達リクエストを待っています"}, 0};

Screen shown(Screen screen, double seconds) {
  screen.seconds = seconds;
  return screen;
}

// Each replay shows one screen; what one replay remembers steers the next, as the shared
// defaults outlive the process.
TEST(ScanvexProcess, ReplaysRecordingsAndDecidesEachChosenFrame) {
  testing::TemporaryDevice device;
  auto recording = [&](const char* name, const Screen& screen, double seconds) {
    std::filesystem::create_directory(device.root() / name);
    return makeRecording(device.root() / name, {shown(screen, seconds)});
  };
  const auto offerTwice = recording("offer-twice", kOffer, 2.5);  // frames at 1.0 s and 2.0 s
  const auto offerOnce = recording("offer-once", kOffer, 1.5);
  const auto waiting = recording("waiting", kWaiting, 1.5);
  for (const auto& path : {offerTwice, offerOnce, waiting}) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
  }
  writeBool(keys::enabledKey, true);
  writeBool(keys::appForegroundKey, false);

  // notify, then deduped.
  EXPECT_EQ(replay(offerTwice), (std::vector<std::string>{"running", "stopped"}));
  EXPECT_EQ(app()->stringForKey(keys::lastDecisionKey), "deduped");
  const auto recognized = app()->stringForKey(keys::lastRecognizedTextKey).value_or("");
  const auto summary = app()->stringForKey(keys::lastParsedSummaryKey).value_or("");
  EXPECT_NE(recognized.find("神宮前"), std::string::npos) << recognized;
  EXPECT_NE(summary.find("住所文字列"), std::string::npos) << summary;
  EXPECT_NE(summary.find("円"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("神宮前"), std::string::npos) << summary;
  EXPECT_EQ(app()->stringForKey(keys::lastSignatureKey), summary);

  // The next broadcast still knows the offer.
  replay(offerOnce);
  EXPECT_EQ(app()->stringForKey(keys::lastDecisionKey), "deduped");

  // A screen without an amount forgets it.
  replay(waiting);
  EXPECT_EQ(app()->stringForKey(keys::lastDecisionKey), "no_match");
  EXPECT_FALSE(app()->objectForKey(keys::lastParsedSummaryKey).has_value());
  EXPECT_FALSE(app()->objectForKey(keys::lastSignatureKey).has_value());

  replay(offerOnce);
  EXPECT_EQ(app()->stringForKey(keys::lastDecisionKey), "notify");
  EXPECT_EQ(app()->stringForKey(keys::lastSignatureKey), summary);
}

TEST(ScanvexProcess, FollowsTheSwitchWhileTheBroadcastRuns) {
  testing::TemporaryDevice device;
  const auto recording = makeRecording(device.root(), {shown(kOffer, 16)});
  ASSERT_TRUE(std::filesystem::exists(recording));
  writeBool(keys::enabledKey, false);

  ChildProcess scanvex(
      {ravo::testing::builtProgram("scanvex"), recording.string()});  // paced, in real time
  ASSERT_TRUE(scanvex.started());
  const auto waitFor = [&](auto condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && scanvex.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return condition();
  };
  ASSERT_TRUE(
      waitFor([] { return app() && app()->stringForKey(keys::statusKey) == "running"; }, 60s));
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(app()->objectForKey(keys::lastDecisionKey).has_value()) << "read while switched off";

  writeBool(keys::enabledKey, true);
  EXPECT_TRUE(waitFor([] { return app()->stringForKey(keys::lastDecisionKey) == "notify"; }, 60s));

  // Switched off again: once the frames already chosen are done, nothing more is read.
  writeBool(keys::enabledKey, false);
  double settled = -1;
  auto since = std::chrono::steady_clock::now();
  waitFor(
      [&] {
        const double now = app()->doubleForKey(keys::lastOcrAtKey);
        if (now != settled) {
          settled = now;
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since > 3s;
      },
      60s);
  ASSERT_EQ(scanvex.waitForExit(120s), 0) << scanvex.output();
  EXPECT_EQ(app()->doubleForKey(keys::lastOcrAtKey), settled);
  EXPECT_EQ(app()->stringForKey(keys::statusKey), "stopped");
}

TEST(ScanvexProcess, ASourceThatCannotBeOpenedEndsWithStatusTwo) {
  testing::TemporaryDevice device;
  const auto corrupt = device.root() / "corrupt.mp4";
  std::ofstream(corrupt) << "not a recording";
  for (const auto& source : {corrupt, device.root() / "missing.mp4"}) {
    ChildProcess scanvex({ravo::testing::builtProgram("scanvex"), "--fast", source.string()});
    ASSERT_TRUE(scanvex.started());
    EXPECT_EQ(scanvex.waitForExit(60s), 2) << source << "\n" << scanvex.output();
  }
  // Nothing was started, so nothing was written.
  auto store = app();
  EXPECT_TRUE(!store || !store->objectForKey(keys::statusKey).has_value());
}

TEST(ScanvexProcess, ADeviceFileThatCannotBeReadGivesNoScreenSource) {
  // A pipe would block the start-up before the signal handlers exist, and deep nesting would
  // overflow the stack: both read as no device file.
  testing::TemporaryDevice device;
  const auto deviceFile = device.root() / "device.json";
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a named pipe" : "nested 100,000 deep");
    std::filesystem::remove(deviceFile);
    if (pipe) {
      ASSERT_EQ(mkfifo(deviceFile.c_str(), 0600), 0);
    } else {
      device.writeDeviceFile(R"({"screen": )" + deep + "}");
    }
    ChildProcess scanvex({ravo::testing::builtProgram("scanvex")});
    ASSERT_TRUE(scanvex.started());
    EXPECT_EQ(scanvex.waitForExit(60s), 2) << scanvex.output();
    EXPECT_NE(scanvex.output().find("no screen source"), std::string::npos) << scanvex.output();
  }
}

}  // namespace
}  // namespace scanvex
