/*
 * Builds the broadcast picker view. A process-wide, replaceable factory makes the button, which is
 * sized to the view's bounds. The button's touch-up-inside action asks BroadcastService::device()
 * for the sheet, with the current preferred extension. The action captures the shared settings
 * rather than the view, so later setter calls are seen by later taps, and a button that outlives
 * the picker still works. setFrame keeps the button filling the bounds.
 */
#include "platform/replaykit/system_broadcast_picker_view.h"

#include "platform/replaykit/broadcast_service.h"

namespace ravo::replaykit {

namespace {
RPSystemBroadcastPickerView::ButtonFactory& buttonFactory() {
  // Made once on first use; the empty std::function it starts as means no factory is set.
  static auto* factory =
      new RPSystemBroadcastPickerView::ButtonFactory;  // never destroyed: threads may outlive main
  return *factory;
}

std::shared_ptr<uikit::UIButton> makeButton(const foundation::Rect& frame) {
  // An empty factory falls back to a plain UIButton; a set factory's answer is used as it is, even
  // when null.
  return buttonFactory() ? buttonFactory()(frame) : std::make_shared<uikit::UIButton>(frame);
}
}  // namespace

void RPSystemBroadcastPickerView::setButtonFactory(ButtonFactory factory) {
  buttonFactory() = std::move(factory);
}

RPSystemBroadcastPickerView::RPSystemBroadcastPickerView(const foundation::Rect& frame)
    : UIView(frame), settings_(std::make_shared<Settings>()), button_(makeButton(bounds())) {
  // A factory that answered null leaves the picker with no subviews and no action.
  if (!button_) return;
  button_->addTarget(
      [settings = settings_](uikit::UIControl&) {
        BroadcastService::device()->presentBroadcastSheet(settings->preferredExtension);
      },
      uikit::UIControlEvent::touchUpInside);
  addSubview(button_);
}

const std::optional<std::string>& RPSystemBroadcastPickerView::preferredExtension() const {
  return settings_->preferredExtension;
}

void RPSystemBroadcastPickerView::setPreferredExtension(
    std::optional<std::string> bundleIdentifier) {
  settings_->preferredExtension = std::move(bundleIdentifier);
}

bool RPSystemBroadcastPickerView::showsMicrophoneButton() const {
  return settings_->showsMicrophoneButton;
}

void RPSystemBroadcastPickerView::setShowsMicrophoneButton(bool shows) {
  settings_->showsMicrophoneButton = shows;
}

void RPSystemBroadcastPickerView::setFrame(const foundation::Rect& frame) {
  UIView::setFrame(frame);
  // The base call updates the bounds first; the button is then set to them, at origin zero, e.g.
  // frame (5, 5, 44, 44) gives a button at (0, 0, 44, 44).
  if (button_) button_->setFrame(bounds());
}

}  // namespace ravo::replaykit
