/*
 * Counts uploads in flight with a mutex-guarded counter. Each token from begin() decrements it
 * when its last copy goes, and waitUntilNone wakes when the count reaches zero. Each token's
 * deleter also holds the state, so a token may end after its PendingUploads.
 */
#include "targets/scanvex/pending_uploads.h"

#include <condition_variable>
#include <mutex>

namespace scanvex {

struct PendingUploads::State {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

PendingUploads::PendingUploads() : state_(std::make_shared<State>()) {}

std::shared_ptr<void> PendingUploads::begin() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
  }
  // The token owns no object, only a deleter. shared_ptr runs a deleter even for a null pointer,
  // so the release happens once, when the last copy goes.
  return std::shared_ptr<void>(nullptr, [state = state_](void*) {
    std::lock_guard lock(state->mutex);
    if (--state->count == 0) state->changed.notify_all();
  });
}

bool PendingUploads::waitUntilNone(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline, [this] { return state_->count == 0; });
}

}  // namespace scanvex
