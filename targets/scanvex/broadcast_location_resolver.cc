/*
 * Resolves one position for the extension and hands it to the completion once. request() answers
 * straight from the manager's cached position when there is one. Otherwise it asks for a single
 * update and arms a timeout on the main queue. The update callback, the failure callback and the
 * timeout all meet in finish(), where the first caller wins.
 */
#include "targets/scanvex/broadcast_location_resolver.h"

#include <memory>

#include "platform/dispatch/dispatch_queue.h"

namespace scanvex {

using ravo::location::CLLocation;
using ravo::location::CLLocationManager;

BroadcastLocationResolver::BroadcastLocationResolver(Completion completion)
    : locationManager_(), completion_(std::move(completion)), didComplete_(false) {
  locationManager_.setDelegate(this);
  locationManager_.setDesiredAccuracy(ravo::location::kCLLocationAccuracyKilometer);
}

void BroadcastLocationResolver::request() {
  if (auto cached = locationManager_.location()) {
    finish(cached);
    return;
  }
  locationManager_.requestLocation();
  // The timeout holds the resolver weakly, so a resolver that is already released is not kept
  // alive, and its timeout does nothing.
  std::weak_ptr<CLLocationManagerDelegate> weakSelf = weak_from_this();
  ravo::dispatch::DispatchQueue::main().asyncAfter(
      std::chrono::duration<double>(timeoutSeconds), [weakSelf] {
        if (auto self = weakSelf.lock()) {
          static_cast<BroadcastLocationResolver&>(*self).finish(std::nullopt);
        }
      });
}

void BroadcastLocationResolver::finish(std::optional<CLLocation> location) {
  if (didComplete_.exchange(true)) return;
  // The completion lets go of this resolver; it stays alive until the completion returns.
  auto keepAlive = weak_from_this().lock();
  if (completion_) completion_(std::move(location));
}

void BroadcastLocationResolver::locationManager(CLLocationManager& manager,
                                                const std::vector<CLLocation>& locations) {
  // An empty update falls back to the cached position; otherwise the newest position, the last in
  // the list, is used.
  finish(locations.empty() ? manager.location() : std::optional<CLLocation>(locations.back()));
}

void BroadcastLocationResolver::locationManager(CLLocationManager& manager,
                                                const ravo::location::CLError& error) {
  (void)error;
  // A failure is not passed on; the answer is the cached position, or none when there is none.
  finish(manager.location());
}

}  // namespace scanvex
