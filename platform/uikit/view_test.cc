/*
 * Checks how UIView keeps its tree: subviews stay in the order they were added and the last one is
 * topmost, and adding a view moves it out of any former parent. The parent's subview list owns its
 * children, while a child holds its superview only weakly. Adding the view to itself, adding an
 * ancestor to one of its descendants, or adding null changes nothing. Bounds always sit at the
 * origin with the frame's size.
 */
#include "platform/uikit/view.h"

#include <gtest/gtest.h>

namespace ravo::uikit {
namespace {

using foundation::Rect;

TEST(UIViewTest, SubviewsKeepTheirOrderAndTheLastAddedIsTopmost) {
  auto parent = std::make_shared<UIView>();
  auto a = std::make_shared<UIView>(), b = std::make_shared<UIView>();
  parent->addSubview(a);
  parent->addSubview(b);
  EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<UIView>>{a, b}));
  EXPECT_EQ(a->superview(), parent);

  // Re-adding a view that is already a subview moves it to the end instead of listing it twice.
  parent->addSubview(a);  // already there: moves to the top
  EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<UIView>>{b, a}));
}

TEST(UIViewTest, AddingMovesTheViewOutOfItsFormerSuperview) {
  auto first = std::make_shared<UIView>(), second = std::make_shared<UIView>();
  auto child = std::make_shared<UIView>();
  first->addSubview(child);
  second->addSubview(child);
  EXPECT_TRUE(first->subviews().empty());
  EXPECT_EQ(child->superview(), second);
}

TEST(UIViewTest, RemoveFromSuperviewReleasesTheLastReference) {
  auto parent = std::make_shared<UIView>();
  std::weak_ptr<UIView> weakChild;
  {
    auto child = std::make_shared<UIView>();
    weakChild = child;
    parent->addSubview(child);
  }
  // Once the inner scope ends, the parent's subview list holds the only strong reference to the
  // child.
  ASSERT_FALSE(weakChild.expired());
  // The temporary from lock() lives until the end of this statement, so the child is destroyed
  // just after removeFromSuperview returns.
  weakChild.lock()->removeFromSuperview();
  EXPECT_TRUE(parent->subviews().empty());
  EXPECT_TRUE(weakChild.expired());

  auto loose = std::make_shared<UIView>();
  loose->removeFromSuperview();  // no superview: nothing happens
  EXPECT_EQ(loose->superview(), nullptr);
}

TEST(UIViewTest, TheSuperviewIsHeldWeakly) {
  auto child = std::make_shared<UIView>();
  {
    auto parent = std::make_shared<UIView>();
    parent->addSubview(child);
  }
  // The parent died with its scope, and the weak link now reads as null.
  EXPECT_EQ(child->superview(), nullptr);
  auto other = std::make_shared<UIView>();
  other->addSubview(child);  // no dangling link to the destroyed parent
  EXPECT_EQ(child->superview(), other);
}

TEST(UIViewTest, RefusesCycles) {
  auto root = std::make_shared<UIView>(), child = std::make_shared<UIView>();
  root->addSubview(child);
  // Adding a view to itself and adding the root to its own child are both ignored, and so is null.
  root->addSubview(root);
  child->addSubview(root);
  child->addSubview(nullptr);
  EXPECT_EQ(root->subviews().size(), 1u);
  EXPECT_TRUE(child->subviews().empty());
  EXPECT_EQ(root->superview(), nullptr);
}

TEST(UIViewTest, BoundsFollowTheFrameSize) {
  // The frame's origin of -1000,-1000 does not carry into the bounds.
  UIView view(Rect::make(-1000, -1000, 1, 1));
  EXPECT_EQ(view.bounds(), Rect::make(0, 0, 1, 1));
  view.setFrame(Rect::make(10, 20, 30, 40));
  EXPECT_EQ(view.bounds(), Rect::make(0, 0, 30, 40));
}

}  // namespace
}  // namespace ravo::uikit
