// The bridge between the native side and one JavaScript application; it may carry the
// location of the script bundle to load.
#pragma once

#include <optional>

#include "platform/foundation/url.h"

namespace ravo::runtime {

class Bridge {
 public:
  explicit Bridge(std::optional<foundation::URL> bundleURL = std::nullopt)
      : bundleURL_(std::move(bundleURL)) {}
  const std::optional<foundation::URL>& bundleURL() const { return bundleURL_; }

 private:
  std::optional<foundation::URL> bundleURL_;
};

}  // namespace ravo::runtime
