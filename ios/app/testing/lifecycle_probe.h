// An application-delegate subscriber for the test build of the application: prints each
// application event it receives as "lifecycle: <event>" on standard error.
#pragma once

#include <cstdio>
#include <string>

#include "platform/runtime/application_delegate_subscriber.h"

namespace app::testing {

class LifecycleProbe : public ravo::runtime::ApplicationDelegateSubscriber {
 public:
  bool application(ravo::uikit::UIApplication&,
                   const std::optional<ravo::uikit::LaunchOptions>&) override {
    print("didFinishLaunching");
    return true;
  }
  bool application(ravo::uikit::UIApplication&, const ravo::foundation::URL& url,
                   const ravo::uikit::OpenURLOptions&) override {
    print(("openURL " + url.absoluteString()).c_str());
    return false;
  }
  void applicationDidBecomeActive(ravo::uikit::UIApplication&) override {
    print("didBecomeActive");
  }
  void applicationWillResignActive(ravo::uikit::UIApplication&) override {
    print("willResignActive");
  }
  void applicationDidEnterBackground(ravo::uikit::UIApplication&) override {
    print("didEnterBackground");
  }
  void applicationWillEnterForeground(ravo::uikit::UIApplication&) override {
    print("willEnterForeground");
  }
  void applicationWillTerminate(ravo::uikit::UIApplication&) override { print("willTerminate"); }

 private:
  static void print(const char* event) { std::fprintf(stderr, "lifecycle: %s\n", event); }
};

}  // namespace app::testing
