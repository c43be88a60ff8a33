// Scenes: what the application shows, connected to the shared application. A window scene
// holds windows, in the order they joined it. Main thread only.
#pragma once

#include <memory>
#include <vector>

namespace ravo::uikit {

class UIWindow;

class UIScene : public std::enable_shared_from_this<UIScene> {
 public:
  virtual ~UIScene() = default;
};

class UIWindowScene : public UIScene {
 public:
  // The scene's windows, in order. The scene holds them.
  const std::vector<std::shared_ptr<UIWindow>>& windows() const { return windows_; }
  // The first key window of `windows()`, or none.
  std::shared_ptr<UIWindow> keyWindow() const;

 private:
  friend class UIWindow;
  void addWindow(const std::shared_ptr<UIWindow>& window);
  void removeWindow(const UIWindow& window);
  std::vector<std::shared_ptr<UIWindow>> windows_;
};

}  // namespace ravo::uikit
