// The analysis configuration that JavaScript passes to setAnalysisConfigAsync and
// startAnalysisAsync: each field keyed by its own name, none required.
#pragma once

#include <string>
#include <tuple>

#include "platform/runtime/module_record.h"

namespace analytics_price_module {

struct AnalysisConfigRecord {
  std::string apiBaseUrl = "";
  double latitude = 0;
  double longitude = 0;
  std::string sessionId = "";

  static constexpr auto fields() {
    using ravo::runtime::field;
    return std::tuple{field("apiBaseUrl", &AnalysisConfigRecord::apiBaseUrl),
                      field("latitude", &AnalysisConfigRecord::latitude),
                      field("longitude", &AnalysisConfigRecord::longitude),
                      field("sessionId", &AnalysisConfigRecord::sessionId)};
  }
};

}  // namespace analytics_price_module
