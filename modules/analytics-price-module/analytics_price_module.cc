#include "modules/analytics-price-module/analytics_price_module.h"

#include <cstdint>
#include <variant>

#include "modules/analytics-price-module/analysis_constants.h"
#include "platform/dispatch/dispatch_queue.h"

namespace analytics_price_module {

namespace keys = AnalysisConstants;
using ravo::foundation::DefaultsValue;
using ravo::foundation::JSON;
using ravo::foundation::UserDefaults;

std::shared_ptr<UserDefaults> AnalyticsPriceModule::sharedDefaults() {
  if (auto suite = UserDefaults::suite(keys::appGroup)) return suite;
  return UserDefaults::standard();
}

void AnalyticsPriceModule::updateStatus(const std::string& status) const {
  sharedDefaults()->setString(status, keys::statusKey);
  sendEvent("onStatusChange", {{"status", status}});
}

void AnalyticsPriceModule::storeConfiguration(const AnalysisConfigRecord& config) const {
  sharedDefaults()->setString(config.apiBaseUrl, keys::apiBaseUrlKey);
  sharedDefaults()->setString(config.sessionId, keys::sessionIdKey);
  // 0 and -0 keep what is stored; every other value, NaN included, replaces it.
  if (config.latitude != 0) sharedDefaults()->setDouble(config.latitude, keys::latitudeKey);
  if (config.longitude != 0) sharedDefaults()->setDouble(config.longitude, keys::longitudeKey);
}

std::string AnalyticsPriceModule::openBroadcastSystemDialog() {
  sharedDefaults()->setBool(true, keys::enabledKey);
  updateStatus("starting");
  // The block holds the module until it has run; the answer does not wait for the sheet.
  ravo::dispatch::DispatchQueue::main().async(
      [self = std::static_pointer_cast<AnalyticsPriceModule>(shared_from_this())] {
        self->presentBroadcastPicker();
      });
  return "starting";
}

ravo::runtime::ModuleDefinition AnalyticsPriceModule::definition() {
  return ravo::runtime::ModuleDefinition("AnalyticsPriceModule")
      .events({"onAnalysis", "onStatusChange"})
      .asyncFunction("setAnalysisConfigAsync",
                     [this](const AnalysisConfigRecord& config) { storeConfiguration(config); })
      .asyncFunction("openBroadcastSystemDialogAsync",
                     [this] { return openBroadcastSystemDialog(); })
      .asyncFunction("startAnalysisAsync",
                     [this](const AnalysisConfigRecord& config) {
                       storeConfiguration(config);
                       return openBroadcastSystemDialog();
                     })
      .asyncFunction("stopAnalysisAsync",
                     [this] {
                       sharedDefaults()->setBool(false, keys::enabledKey);
                       updateStatus("stopped");
                       return std::string("stopped");
                     })
      .asyncFunction(
          "getStatusAsync",
          [] { return sharedDefaults()->stringForKey(keys::statusKey).value_or("idle"); })
      .asyncFunction("getSavedScansAsync", [] { return loadSavedScans(); })
      .asyncFunction(
          "getAnalysisDebugStateAsync",
          [] {
            std::optional<double> lastOcrAt;
            if (auto stored = sharedDefaults()->objectForKey(keys::lastOcrAtKey)) {
              if (const auto* number = std::get_if<double>(&*stored)) {
                lastOcrAt = *number;
              } else if (const auto* integer = std::get_if<std::int64_t>(&*stored)) {
                lastOcrAt = static_cast<double>(*integer);
              }
            }
            const auto status = sharedDefaults()->stringForKey(keys::statusKey);
            const auto decision = sharedDefaults()->stringForKey(keys::lastDecisionKey);
            const auto summary = sharedDefaults()->stringForKey(keys::lastParsedSummaryKey);
            const auto text = sharedDefaults()->stringForKey(keys::lastRecognizedTextKey);
            const auto error = sharedDefaults()->stringForKey(keys::lastUploadErrorKey);
            // In the order JavaScript shows them; an absent value becomes null.
            using ravo::runtime::resultToJSON;
            JSON state = JSON::object();
            state["status"] = status.value_or("idle");
            state["lastDecision"] = resultToJSON(decision);
            state["lastOcrAt"] = resultToJSON(lastOcrAt);
            state["lastParsedSummary"] = resultToJSON(summary);
            state["lastRecognizedText"] = resultToJSON(text);
            state["lastUploadError"] = resultToJSON(error);
            return state;
          })
      .asyncFunction(
          "setAppForegroundAsync",
          [](bool foreground) { sharedDefaults()->setBool(foreground, keys::appForegroundKey); })
      .onCreate([] {
        sharedDefaults()->registerDefaults({
            {keys::statusKey, DefaultsValue(std::string("idle"))},
            {keys::enabledKey, DefaultsValue(false)},
            {keys::appForegroundKey, DefaultsValue(true)},
        });
      });
}

}  // namespace analytics_price_module
