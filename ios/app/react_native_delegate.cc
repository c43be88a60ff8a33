#include "ios/app/react_native_delegate.h"

#include "platform/runtime/bundle_url_provider.h"

namespace app {

namespace {
// The bundle root that the development server serves as the application's virtual entry.
constexpr const char* kVirtualEntryBundleRoot = "index";
}  // namespace

std::optional<ravo::foundation::URL> ReactNativeDelegate::sourceURLForBridge(
    const ravo::runtime::Bridge& bridge) {
  if (bridge.bundleURL()) return bridge.bundleURL();
  return bundleURL();
}

std::optional<ravo::foundation::URL> ReactNativeDelegate::bundleURL() {
  return ravo::runtime::BundleURLProvider::shared().jsBundleURLForBundleRoot(
      kVirtualEntryBundleRoot);
}

}  // namespace app
