// Screens: the device's main screen and its bounds in points.
#pragma once

#include "platform/foundation/geometry.h"

namespace ravo::uikit {

class UIScreen {
 public:
  // The main screen as the device describes it: "mainScreen": {"width": W, "height": H} in
  // $DEVICE_ROOT/device.json, 390 by 844 points when absent or not two positive numbers.
  static UIScreen main();

  explicit UIScreen(const foundation::Rect& bounds) : bounds_(bounds) {}
  // Origin (0, 0), the screen's size.
  const foundation::Rect& bounds() const { return bounds_; }

 private:
  foundation::Rect bounds_;
};

}  // namespace ravo::uikit
