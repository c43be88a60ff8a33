// The analysis control module "AnalyticsPriceModule": JavaScript stores the analysis
// configuration, switches the analysis on and off, asks for the broadcast sheet, reports the
// application's foreground state, and reads the status, the extension's last-frame
// diagnostics and the saved scans. Everything it writes or reads lives in the app group's
// shared defaults (or, for the saved scans, in its container), where the extension meets it.
//
// No function rejects a call of its own: a call fails only when its argument does not convert.
// Missing values read as defaults ("idle", null entries, an empty list).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/analytics-price-module/analysis_config_record.h"
#include "platform/foundation/json_serialization.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/system_broadcast_picker_view.h"
#include "platform/runtime/module.h"

namespace analytics_price_module {

namespace testing {
class BroadcastPickerPresentationTest;
}  // namespace testing

class AnalyticsPriceModule : public ravo::runtime::Module {
 public:
  ravo::runtime::ModuleDefinition definition() override;

 private:
  // The presentation's tests call it on views of their own and read the stored picker view.
  friend class testing::BroadcastPickerPresentationTest;

  // The picker view of the last broadcast sheet requested; main queue only.
  const std::shared_ptr<ravo::replaykit::RPSystemBroadcastPickerView>& broadcastPickerView() const {
    return broadcastPickerView_;
  }
  void setBroadcastPickerView(std::shared_ptr<ravo::replaykit::RPSystemBroadcastPickerView> view) {
    broadcastPickerView_ = std::move(view);
  }

  // The app group's shared defaults, opened afresh on every access; the process's standard
  // defaults when the suite cannot be opened.
  static std::shared_ptr<ravo::foundation::UserDefaults> sharedDefaults();
  // Stores the status word and sends "onStatusChange" with {status}.
  void updateStatus(const std::string& status) const;

  // The scans file in the app group's container; none without a container.
  static std::optional<ravo::foundation::URL> scansMetadataURL();
  // The scans file's objects in order; the empty list on any failure.
  static std::vector<ravo::foundation::JSON> loadSavedScans();

  // Shows the broadcast sheet with the extension preselected, or nothing. Main queue only.
  void presentBroadcastPicker();

  void storeConfiguration(const AnalysisConfigRecord& config) const;
  std::string openBroadcastSystemDialog();

  std::shared_ptr<ravo::replaykit::RPSystemBroadcastPickerView> broadcastPickerView_;
};

}  // namespace analytics_price_module
