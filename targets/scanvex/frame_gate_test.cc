#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/foundation/user_defaults.h"
#include "platform/vision/text_recognition.h"
#include "targets/scanvex/broadcast_constants.h"
#include "targets/scanvex/sample_handler.h"
#include "targets/scanvex/scanvex_testing.h"

namespace scanvex {
namespace {

namespace keys = BroadcastConstants;
using ravo::foundation::UserDefaults;
using ravo::media::MediaTime;
using ravo::media::SampleBuffer;
using ravo::media::SampleBufferType;

class Testable : public SampleHandler {
 public:
  using SampleHandler::lastProcessedAt;
};

// The gate with the store as `app` writes it: a handle of its own on the app group's suite.
class FrameGate : public ::testing::Test {
 protected:
  void setSwitches(std::optional<bool> enabled, std::optional<bool> appForeground) {
    testing::appSuite()->setObject(
        enabled ? std::optional<ravo::foundation::DefaultsValue>(*enabled) : std::nullopt,
        keys::enabledKey);
    testing::appSuite()->setObject(
        appForeground ? std::optional<ravo::foundation::DefaultsValue>(*appForeground)
                      : std::nullopt,
        keys::appForegroundKey);
  }
  // Delivers a video frame and answers how many frames have been read so far.
  int deliver(std::shared_ptr<SampleBuffer> frame,
              SampleBufferType type = SampleBufferType::video) {
    handler_->processSampleBuffer(frame, type);
    testing::waitForQueue(*handler_->workQueue());
    return recognizer_->calls();
  }
  int deliverAt(std::int64_t milliseconds) { return deliver(testing::videoFrame(milliseconds)); }
  int deliverAt(MediaTime time) {
    return deliver(std::make_shared<SampleBuffer>(time, testing::videoFrame(0)->imageBuffer()));
  }

  testing::TemporaryDevice device_;
  testing::InstalledRecognizer recognizer_;
  std::shared_ptr<Testable> handler_ = std::make_shared<Testable>();
};

TEST_F(FrameGate, LifecycleWritesTheStatus) {
  handler_->broadcastStarted(std::nullopt);
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::statusKey), "running");
  handler_->broadcastPaused();
  handler_->broadcastResumed();
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::statusKey), "running");
  handler_->broadcastFinished();
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::statusKey), "stopped");
}

TEST_F(FrameGate, AudioNeverTouchesTheStoreOrTheThrottle) {
  for (auto type : {SampleBufferType::audioApp, SampleBufferType::audioMic}) {
    EXPECT_EQ(deliver(testing::videoFrame(5000), type), 0);
  }
  EXPECT_EQ(handler_->lastProcessedAt(), 0.0);
  // Not even the container was created: the store was never opened.
  EXPECT_TRUE(std::filesystem::is_empty(device_.root()));
}

TEST_F(FrameGate, SwitchAndForegroundFlag) {
  struct Case {
    std::optional<bool> enabled, appForeground;
    bool chosen;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, false, false},
      {false, false, false},
      {false, true, false},
      {true, true, false},
      {true, std::nullopt, true},
      {true, false, true},
  };
  std::int64_t time = 1000;
  int read = 0;
  for (const auto& c : cases) {
    setSwitches(c.enabled, c.appForeground);
    const double before = handler_->lastProcessedAt();
    const int now = deliverAt(time);
    EXPECT_EQ(now - read, c.chosen ? 1 : 0)
        << "enabled " << c.enabled.value_or(-1) << " foreground " << c.appForeground.value_or(-1);
    EXPECT_EQ(handler_->lastProcessedAt(), c.chosen ? time / 1000.0 : before);
    read = now;
    time += 1000;
  }
}

TEST_F(FrameGate, AtMostOneFramePerSecondOfPresentationTime) {
  setSwitches(true, false);
  struct Step {
    MediaTime time;
    bool chosen;
    double lastProcessedAt;
  };
  const Step steps[] = {
      {MediaTime::make(999, 1000), false, 0.0},   // first frame must be at 1.0 s or later
      {MediaTime::make(1, 1), true, 1.0},         // exactly 1.0 s after the start
      {MediaTime::make(1999, 1000), false, 1.0},  // 0.999 s later
      {MediaTime::make(1999, 1000), false, 1.0},  // still measured from 1.0 s
      {MediaTime::make(2000, 1000), true, 2.0},   // exactly 1.0 s later
      {MediaTime::make(500, 1000), false, 2.0},   // earlier than the last chosen frame
      {MediaTime::invalid(), false, 2.0},
      {MediaTime::indefinite(), false, 2.0},
      {MediaTime::positiveInfinity(), false, 2.0},
      {MediaTime::negativeInfinity(), false, 2.0},
      {MediaTime{3, 0, MediaTime::kValid}, false, 2.0},  // zero timescale
      {MediaTime::make(90000 * 10, 90000), true, 10.0},
  };
  int read = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const int now = deliverAt(steps[i].time);
    EXPECT_EQ(now - read, steps[i].chosen ? 1 : 0) << "step " << i;
    EXPECT_EQ(handler_->lastProcessedAt(), steps[i].lastProcessedAt) << "step " << i;
    read = now;
  }
}

TEST_F(FrameGate, ChangesFromTheAppTakeEffectOnTheNextFrame) {
  setSwitches(true, std::nullopt);
  EXPECT_EQ(deliverAt(1000), 1);
  setSwitches(false, std::nullopt);
  EXPECT_EQ(deliverAt(5000), 1);  // switch off: dropped, throttle untouched
  EXPECT_EQ(handler_->lastProcessedAt(), 1.0);
  setSwitches(true, true);
  EXPECT_EQ(deliverAt(6000), 1);  // app in the foreground
  setSwitches(true, false);
  EXPECT_EQ(deliverAt(6500), 2);  // back on: passes at once, 5.5 s after the last one
  EXPECT_EQ(handler_->lastProcessedAt(), 6.5);
}

TEST_F(FrameGate, BadFramesAreDroppedWithoutHarm) {
  setSwitches(true, false);
  EXPECT_EQ(deliver(nullptr), 0);
  EXPECT_EQ(handler_->lastProcessedAt(), 0.0);
  // A video sample without pixels passes the gate; reading it writes nothing.
  EXPECT_EQ(deliver(std::make_shared<SampleBuffer>(MediaTime::make(2, 1), nullptr)), 0);
  EXPECT_EQ(handler_->lastProcessedAt(), 2.0);
  EXPECT_FALSE(testing::appSuite()->objectForKey(keys::lastDecisionKey).has_value());
}

TEST_F(FrameGate, QueuedFramesOutliveTheBroadcastAndTheCaller) {
  setSwitches(true, false);
  recognizer_->answer({"¥1,000"});
  handler_->broadcastStarted(std::nullopt);
  auto queue = handler_->workQueue();
  handler_->processSampleBuffer(testing::videoFrame(1000), SampleBufferType::video);
  handler_->broadcastFinished();
  handler_.reset();  // the queued work item holds the handler
  testing::waitForQueue(*queue);
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::lastDecisionKey), "notify");
  EXPECT_EQ(testing::appSuite()->stringForKey(keys::statusKey), "stopped");
}

}  // namespace
}  // namespace scanvex
