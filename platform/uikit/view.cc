/*
 * Keeps the view tree's links consistent. A superview owns its subviews through shared pointers,
 * and each subview keeps a raw back pointer, which addSubview, removeFromSuperview and the
 * destructor set or clear together.
 */
#include "platform/uikit/view.h"

#include <algorithm>

namespace ravo::uikit {

UIView::UIView(const foundation::Rect& frame)
    : frame_(frame), bounds_(foundation::Rect{{0, 0}, frame.size}) {}

// Subviews may outlive this view through other references, so their back pointers are cleared here
// instead of being left dangling.
UIView::~UIView() {
  for (const auto& subview : subviews_) {
    if (subview->superview_ == this) subview->superview_ = nullptr;
  }
}

// Frame and bounds share a size: a frame of 100 by 50 makes the bounds 100 by 50 while their
// origin stays.
void UIView::setFrame(const foundation::Rect& frame) {
  frame_ = frame;
  bounds_.size = frame.size;
}

void UIView::setBounds(const foundation::Rect& bounds) {
  bounds_ = bounds;
  frame_.size = bounds.size;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  // Walks up from this view and refuses `view` when it is this view or one of its ancestors.
  if (!view || isDescendantOfView(*view)) return;
  view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = this;
}

void UIView::removeFromSuperview() {
  if (!superview_) return;
  auto& siblings = superview_->subviews_;
  superview_ = nullptr;
  // The superview may hold the last reference: keep the view alive until the erase is done.
  auto self = weak_from_this().lock();
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const auto& sibling) { return sibling.get() == this; }),
                 siblings.end());
}

std::shared_ptr<UIView> UIView::superview() const {
  return superview_ ? superview_->weak_from_this().lock() : nullptr;
}

bool UIView::isDescendantOfView(const UIView& view) const {
  for (const UIView* ancestor = this; ancestor; ancestor = ancestor->superview_) {
    if (ancestor == &view) return true;
  }
  return false;
}

}  // namespace ravo::uikit
