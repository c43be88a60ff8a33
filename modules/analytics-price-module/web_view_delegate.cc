/*
 * Passes the web view's absolute address to the stored callback each time this navigation callback
 * runs; a web view without an address, or an empty callback, triggers nothing.
 */
#include "modules/analytics-price-module/web_view_delegate.h"

#include <utility>

namespace analytics_price_module {

WebViewDelegate::WebViewDelegate(UrlChangeCallback onUrlChange)
    : onUrlChange_(std::move(onUrlChange)) {}

void WebViewDelegate::webView(ravo::webkit::WKWebView& webView,
                              const ravo::webkit::WKNavigation& navigation) {
  (void)navigation;
  const auto& url = webView.url();
  if (!url) return;
  if (onUrlChange_) onUrlChange_(url->absoluteString());
}

}  // namespace analytics_price_module
