#include "platform/uikit/control.h"

namespace ravo::uikit {

void UIControl::addTarget(Action action, ControlEvents events) {
  if (!action || events == 0) return;
  targetActions_.push_back({std::move(action), events});
}

ControlEvents UIControl::allControlEvents() const {
  ControlEvents all = 0;
  for (const auto& targetAction : targetActions_) all |= targetAction.events;
  return all;
}

void UIControl::sendActions(ControlEvents events) {
  // A copy, so that an action may add targets or drop the last reference to this control.
  auto keepAlive = weak_from_this().lock();
  const auto targetActions = targetActions_;
  for (const auto& targetAction : targetActions) {
    if (targetAction.events & events) targetAction.action(*this);
  }
}

}  // namespace ravo::uikit
