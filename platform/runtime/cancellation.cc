/*
 * Keeps the flag and the registered actions under mutex_, while cancel() holds running_ for as
 * long as the actions it took run. unregister() takes running_ only when its action has already
 * been taken, so a Registration that goes during a cancel waits until that cancel's actions have
 * finished. running_ is recursive, so an action that drops a registration on the cancelling thread
 * does not deadlock. The per-thread pointer is a plain thread_local.
 */
#include "platform/runtime/cancellation.h"

#include <utility>

namespace ravo::runtime {

namespace {
thread_local Cancellation* currentThreadCancellation = nullptr;
}  // namespace

void Cancellation::cancel() {
  std::lock_guard running(running_);
  std::map<std::uint64_t, Action> actions;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // Taking the map out lets the actions run without mutex_, so an action may call isCancelled()
    // or whenCancelled() without deadlocking.
    actions.swap(actions_);
  }
  for (auto& [id, action] : actions) {
    if (action) action();
  }
}

bool Cancellation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

Cancellation::Registration Cancellation::whenCancelled(Action action) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      const std::uint64_t id = nextId_++;
      actions_.emplace(id, std::move(action));
      return Registration(this, id);
    }
  }
  if (action) action();
  return Registration();
}

void Cancellation::unregister(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    // Erased means the action had not been taken and now never runs.
    if (actions_.erase(id) > 0) return;
  }
  // Taken by cancel(): wait until its actions have run.
  std::lock_guard running(running_);
}

Cancellation::Registration::~Registration() {
  if (owner_ != nullptr) owner_->unregister(id_);
}

Cancellation::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

Cancellation* Cancellation::ofCurrentThread() { return currentThreadCancellation; }

void Cancellation::setForCurrentThread(Cancellation* cancellation) {
  currentThreadCancellation = cancellation;
}

}  // namespace ravo::runtime
