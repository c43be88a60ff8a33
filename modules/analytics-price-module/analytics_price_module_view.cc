#include "modules/analytics-price-module/analytics_price_module_view.h"

#include <utility>

namespace analytics_price_module {

AnalyticsPriceModuleView::AnalyticsPriceModuleView(
    std::shared_ptr<ravo::runtime::AppContext> appContext)
    : NativeView(std::move(appContext)), webView(std::make_shared<ravo::webkit::WKWebView>()) {
  setClipsToBounds(true);
  // The callback holds the dispatcher, not the view: a delegate kept beyond the view sends
  // nothing, and the view and its delegate form no cycle.
  delegate_ = std::make_shared<WebViewDelegate>([onLoad = onLoad](const std::string& url) {
    onLoad({{"url", url}});
  });
  webView->setNavigationDelegate(delegate_);
  addSubview(webView);
}

void AnalyticsPriceModuleView::layoutSubviews() { webView->setFrame(bounds()); }

}  // namespace analytics_price_module
