// A web view's navigation delegate: told on the main queue how each navigation of the main
// document ends. Every callback does nothing unless overridden.
#pragma once

#include "platform/foundation/url_session.h"
#include "platform/webkit/navigation.h"

namespace ravo::webkit {

class WKWebView;

class WKNavigationDelegate {
 public:
  virtual ~WKNavigationDelegate() = default;

  // webView(_:didFinish:): the main document of `navigation` has finished loading; the web
  // view's url() is then the page's final address, after redirects. An answer with an HTTP
  // error status is a page too, and finishes.
  virtual void webView(WKWebView& webView, const WKNavigation& navigation) {
    (void)webView, (void)navigation;
  }
  // webView(_:didFailProvisionalNavigation:withError:): the main document could not be loaded
  // (transport error, unsupported scheme, or the navigation was replaced by a newer load and
  // has the error "cancelled"). The web view's url() goes back to the page shown before.
  virtual void webView(WKWebView& webView, const WKNavigation& navigation,
                       const foundation::URLError& error) {
    (void)webView, (void)navigation, (void)error;
  }
};

}  // namespace ravo::webkit
