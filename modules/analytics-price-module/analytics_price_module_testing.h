// Test fixture: a fresh device, a JavaScript runtime with the module, and the module's JavaScript
// object as the global `analysis`.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "modules/analytics-price-module/analysis_constants.h"
#include "modules/analytics-price-module/analytics_price_module.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "platform/runtime/javascript_testing.h"

namespace analytics_price_module::testing {

class ModuleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.runtime().addNativeModule(module_);
    ASSERT_TRUE(harness_.run("var analysis = requireNativeModule('AnalyticsPriceModule');"));
  }

  // The shared defaults, as the extension opens them.
  static std::shared_ptr<ravo::foundation::UserDefaults> store() {
    return ravo::foundation::UserDefaults::suite(AnalysisConstants::appGroup);
  }

  ravo::testing::TemporaryDevice device_;
  ravo::runtime::testing::JavaScriptHarness harness_;
  std::shared_ptr<AnalyticsPriceModule> module_ = std::make_shared<AnalyticsPriceModule>();
};

}  // namespace analytics_price_module::testing
