// Controls: views that run target-actions when control events happen. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/uikit/view.h"

namespace ravo::uikit {

// A set of control events, as a bit mask.
using ControlEvents = std::uint32_t;

namespace UIControlEvent {
inline constexpr ControlEvents touchDown = 1u << 0;
inline constexpr ControlEvents touchDownRepeat = 1u << 1;
inline constexpr ControlEvents touchDragInside = 1u << 2;
inline constexpr ControlEvents touchDragOutside = 1u << 3;
inline constexpr ControlEvents touchDragEnter = 1u << 4;
inline constexpr ControlEvents touchDragExit = 1u << 5;
inline constexpr ControlEvents touchUpInside = 1u << 6;
inline constexpr ControlEvents touchUpOutside = 1u << 7;
inline constexpr ControlEvents touchCancel = 1u << 8;
inline constexpr ControlEvents allTouchEvents = 0x00000FFFu;
inline constexpr ControlEvents valueChanged = 1u << 12;
inline constexpr ControlEvents primaryActionTriggered = 1u << 13;
inline constexpr ControlEvents allEvents = 0xFFFFFFFFu;
}  // namespace UIControlEvent

class UIControl : public UIView {
 public:
  // An action gets the control that sent it.
  using Action = std::function<void(UIControl& sender)>;

  using UIView::UIView;

  // Registers `action` for every event in `events`; nothing for an empty mask or no action.
  void addTarget(Action action, ControlEvents events);
  // The union of the events that registered actions listen to.
  ControlEvents allControlEvents() const;
  // Runs, at once and in registration order, every action registered for any event in
  // `events`, each once however many of its events the mask holds. Actions registered while
  // this runs wait for the next call.
  virtual void sendActions(ControlEvents events);

 private:
  struct TargetAction {
    Action action;
    ControlEvents events;
  };
  std::vector<TargetAction> targetActions_;
};

}  // namespace ravo::uikit
