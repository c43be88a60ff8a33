// The linking manager, asked by class: hands opened URLs and continued web-browsing activities
// to the JavaScript applications' Linking "url" listeners as {url}.
#pragma once

#include <memory>

#include "platform/runtime/javascript_runtime.h"
#include "platform/uikit/application.h"

namespace ravo::runtime {

class LinkingManager {
 public:
  // An opened URL goes to every attached runtime; answers true.
  static bool application(uikit::UIApplication& application, const foundation::URL& url,
                          const uikit::OpenURLOptions& options);
  // A web-browsing activity with a web page URL passes that URL on and answers true; any other
  // activity answers false.
  static bool application(uikit::UIApplication& application,
                          const uikit::NSUserActivity& userActivity,
                          const uikit::RestorationHandler& restorationHandler);

  // Makes `runtime` receive URLs from now on, until it ends.
  static void attachRuntime(const std::shared_ptr<JavaScriptRuntime>& runtime);

  // What the two class operations do; replaceable, e.g. by a test double.
  class Implementation {
   public:
    virtual ~Implementation() = default;
    virtual bool openURL(uikit::UIApplication& application, const foundation::URL& url,
                         const uikit::OpenURLOptions& options) = 0;
    virtual bool continueUserActivity(uikit::UIApplication& application,
                                      const uikit::NSUserActivity& userActivity,
                                      const uikit::RestorationHandler& restorationHandler) = 0;
  };
  // Replaces the class operations' implementation; none restores the runtime's own.
  static void setImplementation(std::shared_ptr<Implementation> implementation);
};

}  // namespace ravo::runtime
