// The build's dependency provider: the native modules and application-delegate subscribers
// that ios/app/CMakeLists.txt lists, in that order. CMake generates its source; the build's
// subscriber classes are registered with the application-delegate base class before main runs.
#pragma once

#include <vector>

#include "platform/runtime/dependency_provider.h"

namespace app {

class GeneratedDependencyProvider : public ravo::runtime::DependencyProvider {
 public:
  std::vector<ravo::runtime::NativeModuleProvider> moduleProviders() const override;
  std::vector<ravo::runtime::ApplicationDelegateSubscriberClass> applicationDelegateSubscribers()
      const override;
};

}  // namespace app
