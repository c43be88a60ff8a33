// Blurred position (placeholder: no position yet).
#include "targets/scanvex/broadcast_location_resolver.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {

std::shared_ptr<BroadcastLocationResolver> SampleHandler::locationResolver() const {
  return locationResolver_;
}

void SampleHandler::setLocationResolver(std::shared_ptr<BroadcastLocationResolver> resolver) {
  locationResolver_ = std::move(resolver);
}

Coordinates SampleHandler::randomizeLocation(std::optional<double> latitude,
                                             std::optional<double> longitude) {
  (void)latitude;
  (void)longitude;
  return {std::nullopt, std::nullopt};
}

void SampleHandler::resolveCurrentLocation(
    std::function<void(std::optional<double>, std::optional<double>)> completion) {
  if (completion) completion(std::nullopt, std::nullopt);
}

}  // namespace scanvex
