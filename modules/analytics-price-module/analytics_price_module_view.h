// The module's native view: a web view that fills it, and the event "onLoad" with {"url": the
// page's absolute address} for every page that the web view finishes loading. It loads no page
// of its own accord and offers no property to JavaScript; the module's definition declares no
// view component, so only C++ code makes it. Main thread only.
#pragma once

#include <memory>

#include "modules/analytics-price-module/web_view_delegate.h"
#include "platform/runtime/native_view.h"
#include "platform/runtime/view_event_dispatcher.h"
#include "platform/webkit/web_view.h"

namespace analytics_price_module {

class AnalyticsPriceModuleView : public ravo::runtime::NativeView {
 public:
  // The view's only initialiser, with the framework's application context or none. The view is
  // complete when it returns: clipping to its bounds, with the web view as its subview and this
  // view's delegate as the web view's navigation delegate, showing no page.
  explicit AnalyticsPriceModuleView(std::shared_ptr<ravo::runtime::AppContext> appContext);

  // Holds the web view's navigation delegate alive; the web view holds it only weakly.
  const std::shared_ptr<WebViewDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // The web view takes the view's bounds, origin included.
  void layoutSubviews() override;

  const std::shared_ptr<ravo::webkit::WKWebView> webView;
  const ravo::runtime::EventDispatcher onLoad{*this, "onLoad"};

 private:
  std::shared_ptr<WebViewDelegate> delegate_;
};

}  // namespace analytics_price_module
