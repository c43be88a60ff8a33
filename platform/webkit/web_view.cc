#include "platform/webkit/web_view.h"

#include <utility>

#include "platform/dispatch/dispatch_queue.h"

namespace ravo::webkit {

WKWebView::WKWebView(const foundation::Rect& frame) : uikit::UIView(frame) {}

WKWebView::~WKWebView() {
  if (task_) task_->cancel();
}

std::shared_ptr<WKNavigation> WKWebView::load(foundation::URLRequest request) {
  if (task_) task_->cancel();  // its completion then reports the old navigation as failed
  auto navigation = std::make_shared<WKNavigation>();
  current_ = navigation;
  url_ = request.url;
  // The page is not drawn: its head is all that the navigation reads.
  request.maximumResponseBodyLength = 0;
  task_ = foundation::URLSession::shared().dataTask(
      std::move(request),
      [this, alive = std::weak_ptr<const bool>(alive_), navigation](
          std::optional<std::string>, std::shared_ptr<foundation::URLResponse> response,
          std::optional<foundation::URLError> error) {
        dispatch::DispatchQueue::main().async([this, alive, navigation,
                                               response = std::move(response),
                                               error = std::move(error)]() mutable {
          // The web view is destroyed on the main thread too, so it cannot go meanwhile.
          if (alive.expired()) return;
          navigationCompleted(navigation, std::move(response), std::move(error));
        });
      });
  task_->resume();
  return navigation;
}

void WKWebView::navigationCompleted(const std::shared_ptr<WKNavigation>& navigation,
                                    std::shared_ptr<foundation::URLResponse> response,
                                    std::optional<foundation::URLError> error) {
  const bool replaced = navigation != current_;
  if (!replaced) {
    current_.reset();
    task_.reset();
  }
  if (replaced) {
    // It may have completed before the cancellation took hold; it was given up all the same.
    error = foundation::URLError::make(foundation::URLError::cancelled);
  } else if (!error && !response) {
    error = foundation::URLError::make(foundation::URLError::badServerResponse);
  }
  if (error) {
    if (!replaced) url_ = committedURL_;
    if (auto delegate = navigationDelegate()) delegate->webView(*this, *navigation, *error);
    return;
  }
  url_ = response->url();
  committedURL_ = url_;
  if (auto delegate = navigationDelegate()) delegate->webView(*this, *navigation);
}

}  // namespace ravo::webkit
