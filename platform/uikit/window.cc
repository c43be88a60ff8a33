/*
 * Moves a window between scenes, sets which window is key and swaps the view that fills the
 * window. The window holds its scene weakly and is listed in it through addWindow and
 * removeWindow.
 */
#include "platform/uikit/window.h"

#include "platform/uikit/application.h"
#include "platform/uikit/scene.h"

namespace ravo::uikit {

void UIWindow::setWindowScene(const std::shared_ptr<UIWindowScene>& scene) {
  auto former = windowScene_.lock();
  if (former == scene) return;
  // Also keeps the window alive when its former scene held the last reference.
  auto self = std::static_pointer_cast<UIWindow>(weak_from_this().lock());
  if (!self) return;  // only shared windows join scenes
  if (former) former->removeWindow(*this);
  windowScene_ = scene;
  // Joining a scene always clears the key flag, so makeKey has to come after it.
  isKey_ = false;
  if (scene) scene->addWindow(self);
}

void UIWindow::makeKey() {
  auto scene = windowScene_.lock();
  if (!scene) {
    // The first connected scene that is a UIWindowScene is used, and plain UIScene entries are
    // skipped.
    for (const auto& connected : UIApplication::shared().connectedScenes()) {
      if (auto windowScene = std::dynamic_pointer_cast<UIWindowScene>(connected)) {
        setWindowScene(windowScene);
        scene = windowScene;
        break;
      }
    }
  }
  if (scene) {
    // This also clears this window's own flag before it is set again, leaving at most one key
    // window in the scene.
    for (const auto& window : scene->windows()) window->isKey_ = false;
  }
  isKey_ = true;
}

void UIWindow::makeKeyAndVisible() {
  makeKey();
  hidden_ = false;
}

void UIWindow::setRootView(std::shared_ptr<UIView> view) {
  if (rootView_ == view) return;
  if (rootView_) rootView_->removeFromSuperview();
  rootView_ = std::move(view);
  if (rootView_) {
    rootView_->setFrame(bounds());
    addSubview(rootView_);
  }
}

}  // namespace ravo::uikit
