// The system broadcast picker: a view holding a button (among its direct subviews) whose tap
// asks the device's broadcast service for the broadcast sheet, with the preferred extension
// selected. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/button.h"
#include "platform/uikit/view.h"

namespace ravo::replaykit {

class RPSystemBroadcastPickerView : public uikit::UIView {
 public:
  explicit RPSystemBroadcastPickerView(const foundation::Rect& frame = {});

  // The bundle identifier of the extension the sheet selects; none by default.
  const std::optional<std::string>& preferredExtension() const;
  void setPreferredExtension(std::optional<std::string> bundleIdentifier);
  // Whether the sheet offers the microphone; true by default.
  bool showsMicrophoneButton() const;
  void setShowsMicrophoneButton(bool shows);

  void setFrame(const foundation::Rect& frame) override;

  // Makes the buttons of pickers made from now on; tests put a recording button in its place.
  // No factory: a plain UIButton. A factory that answers none makes a picker without a button.
  using ButtonFactory = std::function<std::shared_ptr<uikit::UIButton>(const foundation::Rect&)>;
  static void setButtonFactory(ButtonFactory factory);

 private:
  // Shared with the button's action, which may outlive the picker.
  struct Settings {
    std::optional<std::string> preferredExtension;
    bool showsMicrophoneButton = true;
  };
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<uikit::UIButton> button_;
};

}  // namespace ravo::replaykit
