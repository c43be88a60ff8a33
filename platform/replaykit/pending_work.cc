#include "platform/replaykit/pending_work.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace ravo::replaykit {

bool waitForQueuedWork(dispatch::DispatchQueue& queue, dispatch::Clock::time_point deadline) {
  if (queue.isCurrent()) return false;
  struct Marker {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
  };
  // Shared with the work item, which may run after a timed-out caller has gone.
  auto marker = std::make_shared<Marker>();
  queue.async([marker] {
    {
      std::lock_guard lock(marker->mutex);
      marker->done = true;
    }
    marker->reached.notify_all();
  });
  std::unique_lock lock(marker->mutex);
  return marker->reached.wait_until(lock, deadline, [&] { return marker->done; });
}

}  // namespace ravo::replaykit
