// The runtime factory's delegate of the application: the script bundle comes from the
// development server, as the bundle-location provider gives it.
#pragma once

#include <optional>

#include "platform/foundation/url.h"
#include "platform/runtime/runtime_factory_delegate.h"

namespace app {

class ReactNativeDelegate : public ravo::runtime::RuntimeFactoryDelegate {
 public:
  // The bridge's bundle URL when it has one, otherwise bundleURL().
  std::optional<ravo::foundation::URL> sourceURLForBridge(
      const ravo::runtime::Bridge& bridge) override;
  // The development server's URL of the application's entry "index"; none when no
  // development server answers. No bundle file inside the application is consulted.
  std::optional<ravo::foundation::URL> bundleURL() override;

  ReactNativeDelegate() = default;
};

}  // namespace app
