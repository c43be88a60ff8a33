// The navigation delegate of the module's web view: passes the address of each page that the
// web view finishes loading to its callback.
#pragma once

#include <functional>
#include <string>

#include "platform/webkit/navigation_delegate.h"
#include "platform/webkit/web_view.h"

namespace analytics_price_module {

class WebViewDelegate : public ravo::webkit::WKNavigationDelegate {
 public:
  using UrlChangeCallback = std::function<void(const std::string& url)>;

  explicit WebViewDelegate(UrlChangeCallback onUrlChange);

  // A finished navigation: calls the callback with the web view's absolute address; a web
  // view without an address calls nothing.
  void webView(ravo::webkit::WKWebView& webView,
               const ravo::webkit::WKNavigation& navigation) override;
  // Failed navigations keep the default: nothing.
  using ravo::webkit::WKNavigationDelegate::webView;

 private:
  const UrlChangeCallback onUrlChange_;
};

}  // namespace analytics_price_module
