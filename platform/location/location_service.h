// The device's location hardware and settings, behind the location manager. The process has one
// installed service: the device's own (device_location_service.h) unless a test installs a double.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/location/location_manager.h"

namespace ravo::location {

// The answer to a one-shot request: positions, oldest first, or a failure.
using LocationAnswer = std::variant<std::vector<CLLocation>, CLError>;

class LocationService {
 public:
  virtual ~LocationService() = default;
  virtual bool servicesEnabled() = 0;
  virtual CLAuthorizationStatus authorizationStatus() = 0;
  // The position the device last had, or none.
  virtual std::optional<CLLocation> cachedLocation() = 0;
  // Starts a one-shot request. `answer` is called at most once, on the service's own thread;
  // never when the device gives no fix.
  virtual void requestLocation(std::function<void(LocationAnswer)> answer) = 0;
};

// The installed service; the device's own unless a test installed another.
std::shared_ptr<LocationService> installedLocationService();
// Installs `service` for every manager made from now on; none restores the device's own.
void installLocationService(std::shared_ptr<LocationService> service);

}  // namespace ravo::location
