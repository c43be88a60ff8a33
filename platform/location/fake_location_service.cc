/*
 * A test double whose reported state lives in fields guarded by one mutex. requestLocation only
 * counts and queues callbacks, and answerPending or failPending later runs every queued one on the
 * caller's thread.
 */
#include "platform/location/fake_location_service.h"

namespace ravo::location {

void FakeLocationService::setServicesEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  servicesEnabled_ = enabled;
}

void FakeLocationService::setAuthorizationStatus(CLAuthorizationStatus status) {
  std::lock_guard lock(mutex_);
  authorization_ = status;
}

void FakeLocationService::setCachedLocation(std::optional<CLLocation> location) {
  std::lock_guard lock(mutex_);
  cached_ = location;
}

std::size_t FakeLocationService::requestCount() const {
  std::lock_guard lock(mutex_);
  return requestCount_;
}

std::size_t FakeLocationService::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t FakeLocationService::answerPending(const std::vector<CLLocation>& locations) {
  return answerAll(locations);
}

std::size_t FakeLocationService::failPending(CLError error) { return answerAll(error); }

// The queue is swapped out under the lock and the callbacks run without it, so a callback may call
// back into the service without deadlocking. Requests made during delivery stay pending for the
// next answer.
std::size_t FakeLocationService::answerAll(const LocationAnswer& answer) {
  std::vector<std::function<void(LocationAnswer)>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& callback : pending) callback(answer);
  return pending.size();
}

bool FakeLocationService::servicesEnabled() {
  std::lock_guard lock(mutex_);
  return servicesEnabled_;
}

CLAuthorizationStatus FakeLocationService::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return authorization_;
}

std::optional<CLLocation> FakeLocationService::cachedLocation() {
  std::lock_guard lock(mutex_);
  return cached_;
}

void FakeLocationService::requestLocation(std::function<void(LocationAnswer)> answer) {
  std::lock_guard lock(mutex_);
  // requestCount_ keeps growing across answers, while pending_ empties on each answerAll.
  ++requestCount_;
  pending_.push_back(std::move(answer));
}

}  // namespace ravo::location
