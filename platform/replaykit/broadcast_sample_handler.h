// The base class of a broadcast extension's principal class: the broadcast service calls the
// lifecycle operations and hands it every sample buffer.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/sample_buffer.h"

namespace ravo::replaykit {

using SetupInfo = std::map<std::string, std::string>;

class BroadcastSampleHandler {
 public:
  BroadcastSampleHandler() = default;
  virtual ~BroadcastSampleHandler() = default;

  virtual void broadcastStarted(const std::optional<SetupInfo>& setupInfo) { (void)setupInfo; }
  virtual void broadcastPaused() {}
  virtual void broadcastResumed() {}
  virtual void broadcastFinished() {}
  // On the broadcast service's delivery thread, for every sample buffer.
  virtual void processSampleBuffer(const std::shared_ptr<media::SampleBuffer>& sampleBuffer,
                                   media::SampleBufferType type) {
    (void)sampleBuffer;
    (void)type;
  }

  // Called by the extension host after broadcastFinished(), off the main thread, so that the
  // process ends only once the handler's queued work and the requests it started have finished:
  // returns when they have, or at `deadline`. The default has nothing to wait for.
  virtual void waitUntilIdle(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};

}  // namespace ravo::replaykit
