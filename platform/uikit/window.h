// Windows: the views at the root of what a scene shows. At most one window of a scene is the
// key window. Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/view.h"

namespace ravo::uikit {

class UIWindowScene;

class UIWindow : public UIView {
 public:
  using UIView::UIView;

  // The scene the window belongs to; none until it is given one (or made key and visible).
  std::shared_ptr<UIWindowScene> windowScene() const { return windowScene_.lock(); }
  // Moves the window to `scene`'s windows (at the end), out of its former scene's, and makes it
  // not key; none takes it out of every scene. Only for windows held by a shared_ptr.
  void setWindowScene(const std::shared_ptr<UIWindowScene>& scene);

  bool isKeyWindow() const { return isKey_; }
  // Makes the window the key window of its scene (the scene's former key window stops being
  // key). A window without a scene joins the application's first window scene, if any.
  void makeKey();
  void makeKeyAndVisible();
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // The view that fills the window; replacing it takes the former one out.
  std::shared_ptr<UIView> rootView() const { return rootView_; }
  void setRootView(std::shared_ptr<UIView> view);

 private:
  friend class UIWindowScene;
  std::weak_ptr<UIWindowScene> windowScene_;
  std::shared_ptr<UIView> rootView_;
  bool isKey_ = false;
  bool hidden_ = true;
};

}  // namespace ravo::uikit
