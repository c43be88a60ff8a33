// The runtime factory's delegate: tells the runtime where the script bundle is and which
// dependency provider lists the build's modules.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/url.h"
#include "platform/runtime/bridge.h"
#include "platform/runtime/dependency_provider.h"

namespace ravo::runtime {

class RuntimeFactoryDelegate {
 public:
  virtual ~RuntimeFactoryDelegate() = default;

  // The script bundle's location for `bridge`: its bundle URL when it has one, otherwise
  // bundleURL(). None when there is no bundle. Asked on the JavaScript thread.
  virtual std::optional<foundation::URL> sourceURLForBridge(const Bridge& bridge);
  // The script bundle's location; none by default.
  virtual std::optional<foundation::URL> bundleURL();

  std::shared_ptr<DependencyProvider> dependencyProvider() const { return dependencyProvider_; }
  void setDependencyProvider(std::shared_ptr<DependencyProvider> provider) {
    dependencyProvider_ = std::move(provider);
  }

 private:
  std::shared_ptr<DependencyProvider> dependencyProvider_;
};

}  // namespace ravo::runtime
