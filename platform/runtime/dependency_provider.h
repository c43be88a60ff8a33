// What the build gives the runtime: its native modules and its application-delegate
// subscribers, each in the build's order. CMake generates the application's provider from the
// build's lists.
#pragma once

#include <vector>

#include "platform/runtime/application_delegate_subscriber.h"
#include "platform/runtime/native_module.h"

namespace ravo::runtime {

class DependencyProvider {
 public:
  virtual ~DependencyProvider() = default;
  virtual std::vector<NativeModuleProvider> moduleProviders() const = 0;
  virtual std::vector<ApplicationDelegateSubscriberClass> applicationDelegateSubscribers()
      const = 0;
};

}  // namespace ravo::runtime
