// Waiting for a serial queue's backlog, as a principal's waitUntilIdle() needs it.
#pragma once

#include "platform/dispatch/dispatch_queue.h"

namespace ravo::replaykit {

// Blocks until every work item queued on `queue` before the call has run; false when `deadline`
// came first. Must not be called on `queue` itself (it would wait for itself): returns false.
bool waitForQueuedWork(dispatch::DispatchQueue& queue, dispatch::Clock::time_point deadline);

}  // namespace ravo::replaykit
