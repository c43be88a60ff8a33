// Buttons: the controls a tap sends its touch events to (touch down, then touch up inside).
#pragma once

#include "platform/uikit/control.h"

namespace ravo::uikit {

class UIButton : public UIControl {
 public:
  using UIControl::UIControl;
};

}  // namespace ravo::uikit
