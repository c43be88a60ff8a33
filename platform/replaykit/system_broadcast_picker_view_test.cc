/*
 * Tests the picker against a recording broadcast service installed as the device. The first test
 * taps the picker's own button and checks which taps reach the service, both before and after the
 * picker is released. The second installs a button factory and checks that the picker uses the
 * made button and still wires its own action to it. Each test sets the device and clears it at the
 * end.
 */
#include "platform/replaykit/system_broadcast_picker_view.h"

#include <gtest/gtest.h>

#include "platform/replaykit/broadcast_service.h"

namespace ravo::replaykit {
namespace {

using foundation::Rect;

// Stands in for the device's service: keeps every requested extension, in order, instead of
// showing a sheet.
class RecordingService : public BroadcastService {
 public:
  RecordingService() : BroadcastService(Configuration{}) {}
  void presentBroadcastSheet(const std::optional<std::string>& extension) override {
    requests.push_back(extension);
  }
  std::vector<std::optional<std::string>> requests;
};

TEST(RPSystemBroadcastPickerViewTest, ItsButtonAsksTheServiceForTheSheet) {
  auto service = std::make_shared<RecordingService>();
  BroadcastService::setDevice(service);

  auto picker = std::make_shared<RPSystemBroadcastPickerView>(Rect::make(-1000, -1000, 1, 1));
  EXPECT_EQ(picker->frame(), Rect::make(-1000, -1000, 1, 1));
  EXPECT_EQ(picker->preferredExtension(), std::nullopt);
  EXPECT_TRUE(picker->showsMicrophoneButton());
  picker->setPreferredExtension("me.tavrin.ravo.scanvex");
  picker->setShowsMicrophoneButton(false);
  EXPECT_FALSE(picker->showsMicrophoneButton());

  // The button must be the only subview.
  ASSERT_EQ(picker->subviews().size(), 1u);
  auto button = std::dynamic_pointer_cast<uikit::UIButton>(picker->subviews()[0]);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->superview(), picker);
  // The picker's frame starts at (-1000, -1000), yet the button sits at (0, 0), which shows it
  // takes the bounds, not the frame.
  EXPECT_EQ(button->frame(), Rect::make(0, 0, 1, 1));

  // Sent as one call, so the action runs once; touchDown alone does not match touchUpInside, so
  // exactly one request is expected.
  button->sendActions(uikit::UIControlEvent::allTouchEvents);  // once, as one tap
  button->sendActions(uikit::UIControlEvent::touchDown);       // not a tap
  EXPECT_EQ(service->requests, (std::vector<std::optional<std::string>>{"me.tavrin.ravo.scanvex"}));

  // The button may outlive its picker.
  picker.reset();
  // With the picker gone, the action still runs through its captured settings, making a second
  // request.
  button->sendActions(uikit::UIControlEvent::touchUpInside);
  EXPECT_EQ(service->requests.size(), 2u);
  BroadcastService::setDevice(nullptr);
}

class RecordingButton : public uikit::UIButton {
 public:
  using UIButton::UIButton;
  // Records the events exactly as passed, then lets the base run the matching actions, so the
  // picker's own target still fires.
  void sendActions(uikit::ControlEvents events) override {
    sent.push_back(events);
    UIButton::sendActions(events);
  }
  std::vector<uikit::ControlEvents> sent;
};

TEST(RPSystemBroadcastPickerViewTest, TestsMayPutARecordingButtonInPlace) {
  auto service = std::make_shared<RecordingService>();
  BroadcastService::setDevice(service);
  std::shared_ptr<RecordingButton> made;
  RPSystemBroadcastPickerView::setButtonFactory([&](const Rect& frame) {
    made = std::make_shared<RecordingButton>(frame);
    return made;
  });
  auto picker = std::make_shared<RPSystemBroadcastPickerView>(Rect::make(0, 0, 44, 44));
  // Cleared right after construction, so that no later picker, in this test or another, gets a
  // recording button.
  RPSystemBroadcastPickerView::setButtonFactory(nullptr);

  ASSERT_TRUE(made);
  EXPECT_EQ(picker->subviews()[0], made);
  EXPECT_EQ(made->frame(), Rect::make(0, 0, 44, 44));
  made->sendActions(uikit::UIControlEvent::allTouchEvents);
  // One call is recorded, holding the events just as they were passed to sendActions.
  EXPECT_EQ(made->sent, (std::vector<uikit::ControlEvents>{0xFFF}));
  EXPECT_EQ(service->requests.size(), 1u);  // the picker's own action still runs
  BroadcastService::setDevice(nullptr);
}

}  // namespace
}  // namespace ravo::replaykit
