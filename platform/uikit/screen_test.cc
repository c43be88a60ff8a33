/*
 * Checks that UIScreen::main reads its size from device.json and falls back to 390 by 844 for
 * every malformed setting.
 */
#include "platform/uikit/screen.h"

#include <gtest/gtest.h>

#include "platform/foundation/testing/temporary_device.h"

namespace ravo::uikit {
namespace {

using foundation::Rect;

TEST(UIScreenTest, BoundsComeFromTheDeviceFile) {
  testing::TemporaryDevice device;
  // The temporary device has no device.json yet, so the default applies.
  EXPECT_EQ(UIScreen::main().bounds(), Rect::make(0, 0, 390, 844));  // no device file

  struct Case {
    const char* deviceFile;
    Rect bounds;
  };
  // Only the first case has a whole, valid size; the others lack a member, use a string or a
  // negative number, an array, unfinished JSON or a non-object file.
  const Case cases[] = {
      {R"({"mainScreen": {"width": 430, "height": 932.5}})", Rect::make(0, 0, 430, 932.5)},
      {R"({"broadcastSheet": "accept"})", Rect::make(0, 0, 390, 844)},
      {R"({"mainScreen": {"width": 430}})", Rect::make(0, 0, 390, 844)},
      {R"({"mainScreen": {"width": "430", "height": 932}})", Rect::make(0, 0, 390, 844)},
      {R"({"mainScreen": {"width": -1, "height": 932}})", Rect::make(0, 0, 390, 844)},
      {R"({"mainScreen": [430, 932]})", Rect::make(0, 0, 390, 844)},
      {R"({"mainScreen": )", Rect::make(0, 0, 390, 844)},
      {R"([1, 2])", Rect::make(0, 0, 390, 844)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceFile);
    device.writeDeviceFile(c.deviceFile);
    EXPECT_EQ(UIScreen::main().bounds(), c.bounds);
  }
}

}  // namespace
}  // namespace ravo::uikit
