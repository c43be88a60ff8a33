/*
 * Keeps a window scene's shared windows in joining order; keyWindow returns the first one that
 * reports itself key, and removeWindow drops entries by object address.
 */
#include "platform/uikit/scene.h"

#include <algorithm>

#include "platform/uikit/window.h"

namespace ravo::uikit {

std::shared_ptr<UIWindow> UIWindowScene::keyWindow() const {
  for (const auto& window : windows_) {
    if (window->isKeyWindow()) return window;
  }
  return nullptr;
}

void UIWindowScene::addWindow(const std::shared_ptr<UIWindow>& window) {
  windows_.push_back(window);
}

void UIWindowScene::removeWindow(const UIWindow& window) {
  std::erase_if(windows_, [&](const auto& member) { return member.get() == &window; });
}

}  // namespace ravo::uikit
