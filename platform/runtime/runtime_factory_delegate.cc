/*
 * Prefers the bridge's own bundle URL and otherwise falls back to bundleURL(), which answers none
 * unless a subclass overrides it.
 */
#include "platform/runtime/runtime_factory_delegate.h"

namespace ravo::runtime {

std::optional<foundation::URL> RuntimeFactoryDelegate::sourceURLForBridge(const Bridge& bridge) {
  if (bridge.bundleURL()) return bridge.bundleURL();
  return bundleURL();
}

std::optional<foundation::URL> RuntimeFactoryDelegate::bundleURL() { return std::nullopt; }

}  // namespace ravo::runtime
