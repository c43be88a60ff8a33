// The saved scans reader: the scans file of the app group's container, read whole on every
// call and handed over unchanged. It never writes, and every failure reads as the empty list:
// a file that is no regular file, is too large or is nested too deep among them (the file
// manager and the JSON reader bound both).
#include "modules/analytics-price-module/analysis_constants.h"
#include "modules/analytics-price-module/analytics_price_module.h"
#include "platform/foundation/file_manager.h"

namespace analytics_price_module {

using ravo::foundation::FileManager;
using ravo::foundation::JSON;
using ravo::foundation::URL;

std::optional<URL> AnalyticsPriceModule::scansMetadataURL() {
  auto container = FileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(
      AnalysisConstants::appGroup);
  if (!container) return std::nullopt;
  return container
      ->appendingPathComponent(AnalysisConstants::scansDirectoryName, /*isDirectory=*/true)
      .appendingPathComponent(AnalysisConstants::scansMetadataFileName);
}

std::vector<JSON> AnalyticsPriceModule::loadSavedScans() {
  const auto url = scansMetadataURL();
  if (!url) return {};
  const auto data = FileManager::defaultManager().readData(*url);
  if (!data) return {};
  auto parsed = ravo::foundation::JSONObjectWithData(*data);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<JSON> scans;
  scans.reserve(parsed->size());
  for (auto& element : *parsed) {
    if (!element.is_object()) return {};  // one element of another shape drops the whole list
    scans.push_back(std::move(element));
  }
  return scans;
}

}  // namespace analytics_price_module
