/*
 * Tests UIWindow together with UIWindowScene and the shared UIApplication. It checks the order of
 * a scene's windows, that at most one window is key, that a window joins a scene when made key,
 * and how the root view is sized. Scenes connected to the shared application persist between
 * tests, so the fixture disconnects them all after each one.
 */
#include "platform/uikit/window.h"

#include <gtest/gtest.h>

#include "platform/uikit/application.h"
#include "platform/uikit/scene.h"

namespace ravo::uikit {
namespace {

using foundation::Rect;

class WindowTest : public ::testing::Test {
 protected:
  // Without this, a scene left connected here would be joined by makeKey in a later test.
  void TearDown() override { UIApplication::shared().disconnectAllScenes(); }
};

TEST_F(WindowTest, ASceneKeepsItsWindowsInOrderWithOneKeyWindow) {
  auto scene = std::make_shared<UIWindowScene>();
  auto first = std::make_shared<UIWindow>(Rect::make(0, 0, 390, 844));
  auto second = std::make_shared<UIWindow>(Rect::make(0, 0, 390, 844));
  first->setWindowScene(scene);
  second->setWindowScene(scene);
  EXPECT_EQ(scene->windows(), (std::vector<std::shared_ptr<UIWindow>>{first, second}));
  // Joining a scene does not make a window key.
  EXPECT_EQ(scene->keyWindow(), nullptr);

  second->makeKey();
  EXPECT_TRUE(second->isKeyWindow());
  EXPECT_EQ(scene->keyWindow(), second);
  // Windows start hidden, and this call both unhides first and takes the key flag from second.
  first->makeKeyAndVisible();
  EXPECT_TRUE(first->isKeyWindow());
  EXPECT_FALSE(second->isKeyWindow());
  EXPECT_FALSE(first->isHidden());

  first->setWindowScene(nullptr);
  EXPECT_EQ(scene->windows(), (std::vector<std::shared_ptr<UIWindow>>{second}));
  EXPECT_EQ(first->windowScene(), nullptr);
  // First was the key window, so the scene has none once it leaves, and second does not become
  // key.
  EXPECT_EQ(scene->keyWindow(), nullptr);
}

TEST_F(WindowTest, AWindowMadeKeyJoinsTheApplicationsFirstWindowScene) {
  auto& application = UIApplication::shared();
  // A plain scene connected ahead of the window scene shows that makeKey skips scenes that are not
  // window scenes.
  application.connectScene(std::make_shared<UIScene>());  // not a window scene
  auto windowScene = std::make_shared<UIWindowScene>();
  application.connectScene(windowScene);
  application.connectScene(windowScene);  // once only
  // The repeated connect of the same scene was ignored, so there are two scenes here, not three.
  EXPECT_EQ(application.connectedScenes().size(), 2u);

  auto window = std::make_shared<UIWindow>(Rect::make(0, 0, 390, 844));
  window->makeKeyAndVisible();
  EXPECT_EQ(window->windowScene(), windowScene);
  EXPECT_EQ(windowScene->keyWindow(), window);

  application.disconnectAllScenes();
  auto lonely = std::make_shared<UIWindow>();
  // With no connected scenes, the window stays without a scene but is still key.
  lonely->makeKeyAndVisible();  // no scene to join: key on its own
  EXPECT_EQ(lonely->windowScene(), nullptr);
  EXPECT_TRUE(lonely->isKeyWindow());
}

TEST_F(WindowTest, TheRootViewFillsTheWindow) {
  auto window = std::make_shared<UIWindow>(Rect::make(0, 0, 390, 844));
  auto first = std::make_shared<UIView>(), second = std::make_shared<UIView>();
  window->setRootView(first);
  // The root view takes the window's bounds, the 390 by 844 size at the origin.
  EXPECT_EQ(first->frame(), Rect::make(0, 0, 390, 844));
  EXPECT_EQ(first->superview(), window);
  window->setRootView(second);
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<UIView>>{second}));
}

}  // namespace
}  // namespace ravo::uikit
