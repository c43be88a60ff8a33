// The extension host: the process entry of a broadcast extension. It opens the screen source,
// creates the principal class through its factory, and drives it as the broadcast service does:
// broadcastStarted(none) once, every sample buffer to processSampleBuffer on a broadcast thread of
// its own, and broadcastFinished() once when the source ends or on SIGTERM / SIGINT. Meanwhile the
// calling (main) thread runs the main queue. After broadcastFinished() the host gives the
// principal's waitUntilIdle() up to kPendingWorkLimit to finish queued work and uploads, then
// returns 0. A second SIGTERM / SIGINT gives that wait up: the process then ends at once with
// status 0 (after broadcastFinished() has returned), leaving the pending work undone.
//
//   usage: NAME [--fast] [--rate FPS] [SOURCE]
//
// SOURCE is a screen recording, an image sequence or "x11:DISPLAY" (see ScreenSource::open);
// without one, the "screen" entry of $DEVICE_ROOT/device.json names it (a path relative to
// DEVICE_ROOT, or absolute). A replay is paced by presentation time unless --fast is given, when
// it runs as fast as the pixel-buffer pool allows. --rate sets an image sequence's frames a
// second. --help writes the usage to standard output and returns 0. Returns 2, with a message on
// standard error that names the wrong argument (or says what is wrong with the device file),
// for bad arguments or a source that cannot be opened. As the phone's broadcast service shows
// it, the host says on standard error when the broadcast starts and when it ends (or is
// stopped), with how many video frames it delivered.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/replaykit/broadcast_sample_handler.h"

namespace ravo::replaykit {

// How long queued work and running uploads may go on after the broadcast has finished.
inline constexpr std::chrono::seconds kPendingWorkLimit{70};

int extensionMain(int argc, char** argv,
                  std::function<std::shared_ptr<BroadcastSampleHandler>()> makePrincipal);

}  // namespace ravo::replaykit
