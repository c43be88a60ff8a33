// The device's location service on Linux: answers from the "location" object of
// $DEVICE_ROOT/device.json, read afresh for every question:
//
//   "location": {
//     "servicesEnabled": true,
//     "authorization": 4,
//     "cached": {"latitude": 35.6812, "longitude": 139.7671},
//     "fix": {"latitude": 35.6812, "longitude": 139.7671, "afterSeconds": 0.3},
//     "fails": false
//   }
//
// No file, an unreadable one or no "location" object: services are off and nothing is
// authorised. "cached" null or absent: no cached position. "fix" null or absent: a one-shot
// request never answers; "fails" true: it answers with a failure. Answers come on the service's
// own serial queue, "afterSeconds" (default 0) after the request.
#pragma once

#include <memory>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/location/location_service.h"

namespace ravo::location {

class DeviceLocationService : public LocationService {
 public:
  DeviceLocationService();

  bool servicesEnabled() override;
  CLAuthorizationStatus authorizationStatus() override;
  std::optional<CLLocation> cachedLocation() override;
  void requestLocation(std::function<void(LocationAnswer)> answer) override;

 private:
  std::shared_ptr<dispatch::DispatchQueue> queue_;
};

}  // namespace ravo::location
