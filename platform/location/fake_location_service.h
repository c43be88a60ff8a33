// A location service that tests steer directly: they set what the device reports and answer the
// pending one-shot requests (on the calling thread) with positions or a failure, or never.
#pragma once

#include <mutex>

#include "platform/location/location_service.h"

namespace ravo::location {

class FakeLocationService : public LocationService {
 public:
  void setServicesEnabled(bool enabled);
  void setAuthorizationStatus(CLAuthorizationStatus status);
  void setCachedLocation(std::optional<CLLocation> location);

  // Requests made so far, and those not answered yet.
  std::size_t requestCount() const;
  std::size_t pendingCount() const;
  // Answers every pending request, on the calling thread; returns how many were answered.
  std::size_t answerPending(const std::vector<CLLocation>& locations);
  std::size_t failPending(CLError error = {});

  bool servicesEnabled() override;
  CLAuthorizationStatus authorizationStatus() override;
  std::optional<CLLocation> cachedLocation() override;
  void requestLocation(std::function<void(LocationAnswer)> answer) override;

 private:
  std::size_t answerAll(const LocationAnswer& answer);

  mutable std::mutex mutex_;
  bool servicesEnabled_ = true;
  CLAuthorizationStatus authorization_ = CLAuthorizationStatus::authorizedWhenInUse;
  std::optional<CLLocation> cached_;
  std::vector<std::function<void(LocationAnswer)>> pending_;
  std::size_t requestCount_ = 0;
};

}  // namespace ravo::location
