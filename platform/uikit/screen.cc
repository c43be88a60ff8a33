/*
 * Builds the main screen from the device's "mainScreen" setting, keeping the default 390 by 844
 * size unless both width and height are valid.
 */
#include "platform/uikit/screen.h"

#include <cmath>

#include "platform/foundation/device_settings.h"

namespace ravo::uikit {

namespace {
constexpr foundation::Size kDefaultScreenSize{390, 844};

// Gives none unless the member is a finite number above zero: a string "430", -1, 0 or a missing
// key all fail.
std::optional<double> positiveNumber(const foundation::JSON& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_number()) return std::nullopt;
  double value = member->get<double>();
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}
}  // namespace

UIScreen UIScreen::main() {
  foundation::Size size = kDefaultScreenSize;
  if (auto setting = foundation::deviceSetting("mainScreen"); setting && setting->is_object()) {
    auto width = positiveNumber(*setting, "width");
    auto height = positiveNumber(*setting, "height");
    if (width && height) size = {*width, *height};
  }
  return UIScreen(foundation::Rect{{0, 0}, size});
}

}  // namespace ravo::uikit
