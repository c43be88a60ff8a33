// A headless web view: a view that loads the main document of each navigation through the
// shared URL session (http and https only) and tells its navigation delegate how the navigation
// ended. It neither draws pages nor runs their scripts or loads their subresources, so a
// navigation reads the document's status and head fields, and ends with them, not its body.
//
// Main thread only, like every view: load() is called there and the delegate is called on the
// main queue. A web view that is destroyed cancels the navigation in progress and calls its
// delegate no more.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/url.h"
#include "platform/foundation/url_session.h"
#include "platform/uikit/view.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/navigation_delegate.h"

namespace ravo::webkit {

class WKWebView : public uikit::UIView {
 public:
  // The default initialiser: no frame, no page, no delegate.
  explicit WKWebView(const foundation::Rect& frame = {});
  ~WKWebView() override;

  // The address of the page: none until a navigation starts; the requested address while a
  // navigation loads; the final address (after redirects) once it has finished; after a
  // failed navigation, the address of the page shown before it (none if there was none).
  const std::optional<foundation::URL>& url() const { return url_; }
  // True from load() until the navigation has finished or failed.
  bool isLoading() const { return current_ != nullptr; }

  // Starts a navigation to the request's address and answers it. A navigation still in
  // progress is cancelled: its delegate hears that it failed with "cancelled".
  std::shared_ptr<WKNavigation> load(foundation::URLRequest request);

  // Held weakly: the web view does not keep its delegate alive. None when unset or released.
  std::shared_ptr<WKNavigationDelegate> navigationDelegate() const {
    return navigationDelegate_.lock();
  }
  void setNavigationDelegate(std::weak_ptr<WKNavigationDelegate> delegate) {
    navigationDelegate_ = std::move(delegate);
  }

 private:
  // On the main queue, when the navigation's request has completed.
  void navigationCompleted(const std::shared_ptr<WKNavigation>& navigation,
                           std::shared_ptr<foundation::URLResponse> response,
                           std::optional<foundation::URLError> error);

  std::optional<foundation::URL> url_;
  // The address of the last page that finished loading.
  std::optional<foundation::URL> committedURL_;
  std::weak_ptr<WKNavigationDelegate> navigationDelegate_;
  std::shared_ptr<WKNavigation> current_;
  std::shared_ptr<foundation::URLSessionDataTask> task_;
  // Completions posted to the main queue check it, so that none reaches a destroyed web view.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace ravo::webkit
