// One position request of the extension: its own location manager at kilometre accuracy, the
// manager's cached position or a one-shot request bounded by a 2.0 s timeout on the main queue,
// and an answer that is given once.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "platform/location/location_manager.h"

namespace scanvex {

class BroadcastLocationResolver : public ravo::location::CLLocationManagerDelegate {
 public:
  using Completion = std::function<void(std::optional<ravo::location::CLLocation>)>;

  // Seconds that a one-shot request may take before the resolver answers without a position.
  static constexpr double timeoutSeconds = 2.0;

  // Makes the location manager, with the resolver as its delegate, at kilometre accuracy. The
  // resolver must be owned by a std::shared_ptr before request(): the manager and the timeout
  // refer to it weakly, and a resolver that is gone never answers.
  explicit BroadcastLocationResolver(Completion completion);

  // Answers at once with the manager's cached position, or asks for one position and schedules
  // the timeout.
  void request();
  // Passes the location on, the first time only; later calls, from any thread, do nothing.
  void finish(std::optional<ravo::location::CLLocation> location);

  void locationManager(ravo::location::CLLocationManager& manager,
                       const std::vector<ravo::location::CLLocation>& didUpdateLocations) override;
  void locationManager(ravo::location::CLLocationManager& manager,
                       const ravo::location::CLError& didFailWithError) override;

 private:
  ravo::location::CLLocationManager locationManager_;
  const Completion completion_;
  // Exchanged, so that answers racing from the main queue and the location thread give one.
  std::atomic<bool> didComplete_;
};

}  // namespace scanvex
