// A navigation: the token that a web view's load answers and that its navigation delegate is
// told about, so that a delegate can tell one navigation from another by identity.
#pragma once

namespace ravo::webkit {

class WKNavigation {
 public:
  WKNavigation() = default;
  WKNavigation(const WKNavigation&) = delete;
  WKNavigation& operator=(const WKNavigation&) = delete;
};

}  // namespace ravo::webkit
