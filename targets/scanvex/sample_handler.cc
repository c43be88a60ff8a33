// Lifecycle, status and frame gate of the extension's principal class.
#include "targets/scanvex/sample_handler.h"

#include <cmath>

#include "platform/replaykit/pending_work.h"
#include "targets/scanvex/broadcast_constants.h"

namespace scanvex {

namespace {
constexpr const char* kWorkQueueLabel = "me.tavrin.ravo.broadcast-analysis";
}  // namespace

SampleHandler::SampleHandler()
    : ciContext_(), workQueue_(ravo::dispatch::DispatchQueue::makeSerial(kWorkQueueLabel)) {}

SampleHandler::~SampleHandler() = default;

std::shared_ptr<ravo::foundation::UserDefaults> SampleHandler::sharedDefaults() const {
  if (auto suite = ravo::foundation::UserDefaults::suite(BroadcastConstants::appGroup)) {
    return suite;
  }
  return ravo::foundation::UserDefaults::standard();
}

void SampleHandler::broadcastStarted(const std::optional<ravo::replaykit::SetupInfo>& setupInfo) {
  (void)setupInfo;
  sharedDefaults()->setObject(std::string("running"), BroadcastConstants::statusKey);
}

void SampleHandler::broadcastPaused() {}

void SampleHandler::broadcastResumed() {}

void SampleHandler::broadcastFinished() {
  sharedDefaults()->setObject(std::string("stopped"), BroadcastConstants::statusKey);
}

void SampleHandler::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  ravo::replaykit::waitForQueuedWork(*workQueue_, deadline);
  pendingUploads_.waitUntilNone(deadline);
}

void SampleHandler::processSampleBuffer(
    const std::shared_ptr<ravo::media::SampleBuffer>& sampleBuffer,
    ravo::media::SampleBufferType type) {
  // Audio ends here, before any access to the store.
  if (type != ravo::media::SampleBufferType::video) return;
  if (!sharedDefaults()->boolForKey(BroadcastConstants::enabledKey)) return;
  if (sharedDefaults()->boolForKey(BroadcastConstants::appForegroundKey)) return;

  // A missing buffer has no presentation time, like an invalid one.
  if (!sampleBuffer) return;
  const double t = sampleBuffer->presentationTimeStamp().seconds();
  if (!std::isfinite(t)) return;
  // Written as a negated test so that a not-a-number difference also drops the frame.
  if (!(t - lastProcessedAt_ >= 1.0)) return;

  lastProcessedAt_ = t;
  workQueue_->async([self = shared_from_this(), sampleBuffer] { self->handleVideo(sampleBuffer); });
}

}  // namespace scanvex
