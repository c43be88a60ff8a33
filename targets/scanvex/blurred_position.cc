// Blurred position: the current position, found once within about 2.0 s, and moved by up to
// 1000 m in a random direction.
//
// How the held resolver is guarded: `locationResolver_` is read and written only under one small
// mutex (held for a pointer swap, never while a resolver runs or is destroyed), from the work
// queue when a request starts and from the thread that answers. The answer is once-only through
// the resolver's atomic `didComplete`. A resolver's answer clears the field only while the field
// still holds that resolver; an answer of a resolver that a newer request has replaced is dropped,
// so its upload is never sent and the newer request is never released by it.
#include <cmath>
#include <mutex>
#include <numbers>

#include "platform/foundation/random_source.h"
#include "platform/location/location_manager.h"
#include "targets/scanvex/broadcast_location_resolver.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {
namespace {

constexpr double maximumOffsetMeters = 1000.0;
constexpr double metersPerDegree = 111320.0;
constexpr double minimumMetersPerLongitudeDegree = 0.1;

std::mutex& locationResolverMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::shared_ptr<BroadcastLocationResolver> SampleHandler::locationResolver() const {
  std::lock_guard lock(locationResolverMutex());
  return locationResolver_;
}

void SampleHandler::setLocationResolver(std::shared_ptr<BroadcastLocationResolver> resolver) {
  {
    std::lock_guard lock(locationResolverMutex());
    locationResolver_.swap(resolver);
  }
  // The resolver held before, if any, goes here, outside the lock.
}

Coordinates SampleHandler::randomizeLocation(std::optional<double> latitude,
                                             std::optional<double> longitude) {
  if (!latitude || !longitude) return {latitude, longitude};
  if (*latitude == 0.0 && *longitude == 0.0) return {latitude, longitude};

  // Without a working random source the position is left out, never sent unblurred.
  auto random = ravo::foundation::randomSource();
  const std::optional<double> distance = random->uniform(0.0, maximumOffsetMeters);
  if (!distance) return {std::nullopt, std::nullopt};
  const std::optional<double> bearing = random->uniform(0.0, 2.0 * std::numbers::pi);
  if (!bearing) return {std::nullopt, std::nullopt};

  const double latitudeOffset = (*distance * std::sin(*bearing)) / metersPerDegree;
  const double metersPerLongitudeDegree =
      std::max(metersPerDegree * std::cos((*latitude * std::numbers::pi) / 180.0),
               minimumMetersPerLongitudeDegree);
  const double longitudeOffset = (*distance * std::cos(*bearing)) / metersPerLongitudeDegree;
  return {*latitude + latitudeOffset, *longitude + longitudeOffset};
}

void SampleHandler::resolveCurrentLocation(
    std::function<void(std::optional<double>, std::optional<double>)> completion) {
  using ravo::location::CLAuthorizationStatus;
  using ravo::location::CLLocationManager;

  if (!CLLocationManager::locationServicesEnabled()) {
    completion(std::nullopt, std::nullopt);
    return;
  }
  const CLAuthorizationStatus status = CLLocationManager::authorizationStatus();
  if (status != CLAuthorizationStatus::authorizedAlways &&
      status != CLAuthorizationStatus::authorizedWhenInUse) {
    completion(std::nullopt, std::nullopt);
    return;
  }

  // The resolver's own address, known once it is made; its answer counts only while the handler
  // still holds it.
  auto identity = std::make_shared<const BroadcastLocationResolver*>(nullptr);
  std::weak_ptr<SampleHandler> weakSelf = weak_from_this();
  auto resolver = std::make_shared<BroadcastLocationResolver>(
      [weakSelf, identity,
       completion = std::move(completion)](std::optional<ravo::location::CLLocation> location) {
        if (auto self = weakSelf.lock()) {
          std::shared_ptr<BroadcastLocationResolver> released;
          {
            std::lock_guard lock(locationResolverMutex());
            if (self->locationResolver_.get() != *identity) return;  // replaced: abandoned
            released = std::move(self->locationResolver_);
          }
        }
        if (location) {
          completion(location->coordinate().latitude, location->coordinate().longitude);
        } else {
          completion(std::nullopt, std::nullopt);
        }
      });
  *identity = resolver.get();
  setLocationResolver(resolver);
  resolver->request();
}

}  // namespace scanvex
