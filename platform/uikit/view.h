// Views: a frame, subviews in order (the last added is topmost), a superview. Views are shared
// objects; a view holds its subviews strongly and its superview weakly (a view that outlives its
// superview has none). Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/geometry.h"

namespace ravo::uikit {

class UIView : public std::enable_shared_from_this<UIView> {
 public:
  explicit UIView(const foundation::Rect& frame = {});
  virtual ~UIView();
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  const foundation::Rect& frame() const { return frame_; }
  virtual void setFrame(const foundation::Rect& frame);
  // (0, 0, frame width, frame height) unless set otherwise.
  const foundation::Rect& bounds() const { return bounds_; }
  void setBounds(const foundation::Rect& bounds);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }

  // Adds `view` on top, taking it out of its former superview first. Adding a view that is
  // already a subview moves it to the top. Does nothing for no view, the view itself or one of
  // its ancestors (which would make a cycle).
  void addSubview(const std::shared_ptr<UIView>& view);
  // Takes the view out of its superview's subviews; does nothing without a superview.
  void removeFromSuperview();
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  // None when the view is in no view, or its superview is not held by a shared_ptr.
  std::shared_ptr<UIView> superview() const;
  // True when `view` is this view or one of its subviews, at any depth.
  bool isDescendantOfView(const UIView& view) const;

  // Layout callback; the default does nothing.
  virtual void layoutSubviews() {}
  void layoutIfNeeded() { layoutSubviews(); }

 private:
  foundation::Rect frame_;
  foundation::Rect bounds_;
  bool clipsToBounds_ = false;
  std::vector<std::shared_ptr<UIView>> subviews_;
  // Not owning: the superview clears it when it lets the view go or is destroyed, so a view can
  // be given subviews while it is being constructed.
  UIView* superview_ = nullptr;
};

}  // namespace ravo::uikit
