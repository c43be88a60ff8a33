// `scanvex` replaying the sample recording against a running `analysis-server`: every frame
// decided "notify" is uploaded once, with its blanked text and a blurred position.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/json_serialization.h"
#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "targets/scanvex/broadcast_constants.h"

namespace scanvex {
namespace {

namespace fs = std::filesystem;
namespace keys = BroadcastConstants;
using namespace std::chrono_literals;
using ravo::foundation::UserDefaults;
using ravo::testing::ChildProcess;

// The position given to the device in the first test; every blurred upload position is measured
// against it.
constexpr double kLatitude = 35.6812, kLongitude = 139.7671;

// Returns the file's non-empty lines. A file that cannot be opened gives an empty list, because
// getline fails at once, so a server that wrote nothing shows up as no uploads.
std::vector<std::string> linesOf(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// One frame's diagnostics as the store last held them: the decision word, the blanked summary and
// the recognized text. A key missing from the store becomes an empty string.
struct Decision {
  std::string decision;
  std::string summary;
  std::string recognized;
};

// What one replay left behind: the decisions in frame order and every line the server wrote, each
// parsed as JSON.
struct Replay {
  std::vector<Decision> decisions;
  std::vector<ravo::foundation::JSON> uploads;
};

// Replays the sample recording on a device whose device file `makeDeviceFile` puts in place.
Replay replay(const std::function<void(const ravo::testing::TemporaryDevice&)>& makeDeviceFile) {
  const ravo::testing::TemporaryDevice device{"ravo-upload-process"};
  const fs::path& root = device.root();
  // The device file is in place before either process starts.
  makeDeviceFile(device);
  Replay run;

  // The server writes each upload body it receives as one line of `uploads.jsonl` under the device
  // root, and this test reads that file back after the run.
  ChildProcess server(
      {ravo::testing::builtProgram("analysis-server"), "--out", (root / "uploads.jsonl").string()});
  EXPECT_TRUE(server.started());
  // Its first line ends with the port it listens on.
  const auto listening = server.waitForLine("listening at http://127.0.0.1:", nullptr, 60s);
  EXPECT_TRUE(listening) << "analysis-server printed no port: " << server.output();
  // With no port, scanvex would have nowhere to upload. The replay then returns with no decisions,
  // so the size check in expectOneUploadPerNotify fails.
  if (!listening) return run;
  const std::string port = listening->substr(listening->rfind(':') + 1);

  auto store = UserDefaults::suite(keys::appGroup);
  EXPECT_TRUE(store);
  if (!store) return run;
  // The shared store is how scanvex is configured: the base URL points at this server, and every
  // upload must carry this session id. The two flags are the ones the frame gate checks, and the
  // gate drops frames unless enabled is true and foreground is false.
  store->setString("http://127.0.0.1:" + port, keys::apiBaseUrlKey);
  store->setString("courier-session", keys::sessionIdKey);
  store->setBool(true, keys::enabledKey);
  store->setBool(false, keys::appForegroundKey);

  const fs::path recording = fs::path(RAVO_SOURCE_DIR) / "examples/recordings/offers.mp4";
  ChildProcess scanvex({ravo::testing::builtProgram("scanvex"), "--fast", recording.string()});
  EXPECT_TRUE(scanvex.started());
  // The time of the frame pushed last. A stored time of 0 is skipped as no frame yet, so the first
  // non-zero time always pushes.
  double lastOcrAt = 0;
  // A frame's diagnostics are written one key after the other, its time first: the record of a
  // frame is refreshed until the next frame's time appears, so that it ends complete.
  auto poll = [&] {
    double at = store->doubleForKey(keys::lastOcrAtKey);
    if (at == 0) return;
    Decision current{store->stringForKey(keys::lastDecisionKey).value_or(""),
                     store->stringForKey(keys::lastParsedSummaryKey).value_or(""),
                     store->stringForKey(keys::lastRecognizedTextKey).value_or("")};
    // A new time starts a new record, and the same time overwrites the last one. Keys written
    // after the time are therefore picked up on a later poll. back() exists here because lastOcrAt
    // only equals a non-zero time after a push.
    if (at != lastOcrAt) {
      lastOcrAt = at;
      run.decisions.push_back(std::move(current));
    } else {
      run.decisions.back() = std::move(current);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  // Polls every 5 ms until scanvex exits or 300 s pass. A frame whose time appears and is replaced
  // between two polls is never seen.
  while (scanvex.running() && std::chrono::steady_clock::now() < deadline) {
    poll();
    std::this_thread::sleep_for(5ms);
  }
  // One last poll after the exit catches the keys of the final frame.
  poll();
  EXPECT_EQ(scanvex.waitForExit(10s), 0) << scanvex.output();

  // The file is read only after the server has exited on SIGTERM, so the lines it holds are the
  // finished set.
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitForExit(30s), 0) << server.output();
  for (const auto& line : linesOf(root / "uploads.jsonl")) {
    auto body = ravo::foundation::JSONObjectWithData(line);
    // A line that is not JSON fails the test but is skipped, so the remaining uploads are still
    // compared.
    EXPECT_TRUE(body) << line;
    if (body) run.uploads.push_back(*body);
  }
  // No upload error may be left in the store. The streamed message dereferences the error only
  // when the expectation fails, that is, only when the error exists.
  EXPECT_FALSE(store->stringForKey(keys::lastUploadErrorKey).has_value())
      << *store->stringForKey(keys::lastUploadErrorKey);
  return run;
}

// Replays the sample recording with the device's location set to `location` (a JSON object).
Replay replay(const std::string& location) {
  // The device file wraps `location` as its "location" member. For example, {"servicesEnabled":
  // false} becomes {"location": {"servicesEnabled": false}}.
  return replay([&](const ravo::testing::TemporaryDevice& device) {
    device.writeDeviceFile("{\"location\": " + location + "}");
  });
}

// The notify decisions' blanked texts, in order.
std::vector<std::string> notifiedTexts(const Replay& run) {
  std::vector<std::string> texts;
  for (const auto& decision : run.decisions) {
    if (decision.decision == "notify") texts.push_back(decision.summary);
  }
  return texts;
}

// Each upload's "ocr_text", in the order the server wrote the uploads. A missing member becomes an
// empty string and fails the comparison.
std::vector<std::string> uploadedTexts(const Replay& run) {
  std::vector<std::string> texts;
  for (const auto& upload : run.uploads) texts.push_back(upload.value("ocr_text", ""));
  return texts;
}

// Exactly one upload per "notify", in order, and none for "deduped".
void expectOneUploadPerNotify(const Replay& run) {
  std::vector<std::string> notified = notifiedTexts(run);
  // With fewer than two notifies the helper returns before comparing.
  ASSERT_GE(notified.size(), 2u) << "the recording shows several offers";
  std::string seen;
  // On a mismatch the message lists every frame as "decision: summary", one per line.
  for (const auto& decision : run.decisions)
    seen += decision.decision + ": " + decision.summary + "\n";
  // Comparing whole vectors checks count, order and text together. A second upload of one offer,
  // or an upload for a "deduped" frame, adds an element and fails.
  EXPECT_EQ(uploadedTexts(run), notified) << seen;
}

TEST(OfferUploadProcess, UploadsEachNewOfferOnceWithABlurredPosition) {
  // No cached position is given, only a fix, and the uploads must still carry numeric coordinates.
  Replay run = replay(R"({"servicesEnabled": true, "authorization": 4, "cached": null,
                       "fix": {"latitude": 35.6812, "longitude": 139.7671, "afterSeconds": 0.1}})");
  expectOneUploadPerNotify(run);
  bool deduped = false;
  // The recording shows an offer more than once, and the repeat must be decided "deduped".
  for (const auto& decision : run.decisions) deduped |= decision.decision == "deduped";
  EXPECT_TRUE(deduped) << "the recording repeats an offer";

  bool blankedAnAddress = false;
  for (const auto& decision : run.decisions) {
    // A notify whose summary differs from its recognized text shows that part of the recognized
    // text was replaced before the upload.
    if (decision.decision == "notify" && decision.summary != decision.recognized) {
      blankedAnAddress = true;
    }
  }
  EXPECT_TRUE(blankedAnAddress) << "the offers carry addresses, which are blanked";

  for (auto upload : run.uploads) {
    // Each body has exactly four members, the configured session and numeric lat and lon.
    EXPECT_EQ(upload.size(), 4u);
    EXPECT_EQ(upload.value("session_id", ""), "courier-session");
    ASSERT_TRUE(upload["lat"].is_number() && upload["lon"].is_number()) << upload.dump();
    // Degree offsets are scaled into flat distances, with longitude narrowed by the cosine of the
    // latitude. The blurred point must lie within 1000 of the true one, and the 1e-6 absorbs
    // rounding at the edge.
    double north = (upload["lat"].get<double>() - kLatitude) * 111320.0;
    double east = (upload["lon"].get<double>() - kLongitude) * 111320.0 *
                  std::cos(kLatitude * std::numbers::pi / 180.0);
    EXPECT_LE(std::hypot(north, east), 1000.0 + 1e-6) << upload.dump();
  }
}

TEST(OfferUploadProcess, WithLocationServicesOffUploadsNullCoordinates) {
  // Services are off, so the cached position must not be used and lat and lon go as JSON null.
  Replay run = replay(R"({"servicesEnabled": false, "authorization": 4,
                       "cached": {"latitude": 35.6812, "longitude": 139.7671}})");
  expectOneUploadPerNotify(run);
  for (auto upload : run.uploads) {
    EXPECT_TRUE(upload["lat"].is_null()) << upload.dump();
    EXPECT_TRUE(upload["lon"].is_null()) << upload.dump();
  }
}

// The first termination signal finishes the broadcast and waits for the upload, which this
// server never answers; a second one ends the wait at once.
TEST(OfferUploadProcess, ASecondSignalEndsTheWaitForAnUploadThatHangs) {
  const ravo::testing::TemporaryDevice device{"ravo-upload-hang"};
  // The only scripted reply is silence: the request is read and never answered, so the upload
  // stays open.
  ravo::testing::ScriptedHTTPServer server({ravo::testing::ScriptedHTTPServer::silence()});
  // Requests received so far. The count keeps growing across both rounds, so each round compares
  // against the count it began with.
  const auto heldRequests = [&] { return server.requests().size(); };
  auto store = UserDefaults::suite(keys::appGroup);
  ASSERT_TRUE(store);
  store->setString("http://" + server.hostPort(), keys::apiBaseUrlKey);
  store->setString("courier-session", keys::sessionIdKey);
  store->setBool(true, keys::enabledKey);
  store->setBool(false, keys::appForegroundKey);

  const fs::path recording = fs::path(RAVO_SOURCE_DIR) / "examples/recordings/offers.mp4";
  for (int second : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(second == SIGTERM ? "SIGTERM twice" : "SIGTERM, then SIGINT");
    // Clearing the status makes the wait below see this round's "stopped", not the previous
    // round's.
    store->removeObject(keys::statusKey);
    const std::size_t heldBefore = heldRequests();
    ChildProcess scanvex({ravo::testing::builtProgram("scanvex"), recording.string()});
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Waits until an upload reaches the server, scanvex ends, or the 120 s deadline passes. The
    // later status wait shares the same deadline.
    while (heldRequests() == heldBefore && scanvex.running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(heldRequests(), heldBefore) << "no upload came\n" << scanvex.output();

    // The first SIGTERM must lead to the status "stopped", the value broadcastFinished writes,
    // while the process stays alive for at least a second, held by the unanswered upload.
    scanvex.signal(SIGTERM);
    while (store->stringForKey(keys::statusKey) != "stopped" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(store->stringForKey(keys::statusKey), "stopped");
    EXPECT_FALSE(scanvex.waitForExit(1s)) << "the first signal waits for the upload";

    const auto start = std::chrono::steady_clock::now();
    // The second signal, SIGTERM again or SIGINT, must end the process with status 0 in under 10
    // s. The time taken is printed for inspection.
    scanvex.signal(second);
    EXPECT_EQ(scanvex.waitForExit(20s), 0) << scanvex.output();
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::cout << "scanvex ended " << took.count() << " s after the second signal\n";
    EXPECT_LT(took.count(), 10.0);
    // The upload had no answer: no outcome is recorded for it.
    EXPECT_FALSE(store->stringForKey(keys::lastUploadErrorKey).has_value());
  }
}

TEST(OfferUploadProcess, ADeviceFileThatCannotBeReadMeansLocationOff) {
  // A pipe would block the work queue at the first upload, and deep nesting would overflow its
  // stack; either reads as no device file: uploads go on, without a position.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::function<void(const ravo::testing::TemporaryDevice&)> deviceFiles[] = {
      [](const ravo::testing::TemporaryDevice& device) {
        // A FIFO sits where device.json should be. Opening it for reading waits for a writer, and
        // none ever comes.
        ASSERT_EQ(mkfifo((device.root() / "device.json").c_str(), 0600), 0);
      },
      [&](const ravo::testing::TemporaryDevice& device) {
        device.writeDeviceFile(R"({"location": {"servicesEnabled": true, "authorization": 4,
            "cached": {"latitude": 35.6812, "longitude": 139.7671}, "x": )" +
                               deep + "}}");
      },
  };
  for (const auto& makeDeviceFile : deviceFiles) {
    // Both device files must give the same result as no position: each notify is uploaded once,
    // with null lat and lon.
    Replay run = replay(makeDeviceFile);
    expectOneUploadPerNotify(run);
    for (auto upload : run.uploads) {
      EXPECT_TRUE(upload["lat"].is_null()) << upload.dump();
      EXPECT_TRUE(upload["lon"].is_null()) << upload.dump();
    }
  }
}

}  // namespace
}  // namespace scanvex
