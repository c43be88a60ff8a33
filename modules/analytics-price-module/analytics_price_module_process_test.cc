// The module in real processes: `app` runs a JavaScript application served by dev-server on
// 127.0.0.1, and `scanvex` reads what it configured, every process on a device of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ios/app/testing/dev_server.h"
#include "modules/analytics-price-module/analysis_constants.h"
#include "platform/foundation/json_serialization.h"
#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"
#include "tools/analysis-server/analysis_server.h"

namespace analytics_price_module {
namespace {

namespace fs = std::filesystem;
namespace keys = AnalysisConstants;
using app::testing::DevServer;
using ravo::foundation::JSON;
using ravo::foundation::UserDefaults;
using ravo::testing::ChildProcess;
using namespace std::chrono_literals;

const fs::path kTestData = fs::path(RAVO_SOURCE_DIR) / "modules/analytics-price-module/testdata";

class AnalyticsPriceModuleProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The broadcast sheet declines, so that only the test starts the extension.
    device_.writeDeviceFile(R"({"broadcastSheet": "decline"})");
  }

  // Runs `app` on the bundle in `folder` until it prints its verdict line; answers the text
  // after "verdict: ", and the whole output in `output`.
  std::optional<std::string> runApp(const fs::path& folder, std::string& output) {
    DevServer server(ravo::testing::builtProgram("dev-server"), folder.string());
    if (server.hostPort().empty()) return std::nullopt;
    ChildProcess app({ravo::testing::builtProgram("app")}, {{"DEV_SERVER", server.hostPort()}});
    auto line = app.waitForLine("verdict: ", nullptr, 60s);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    output = app.output();
    if (!line) return std::nullopt;
    return line->substr(line->find("verdict: ") + 9);
  }

  static std::shared_ptr<UserDefaults> store() { return UserDefaults::suite(keys::appGroup); }

  ravo::testing::TemporaryDevice device_;
};

TEST_F(AnalyticsPriceModuleProcessTest, JavaScriptCallsEveryFunctionAndHearsTheStatusEvents) {
  const fs::path scans = device_.root() / "containers" / keys::appGroup / keys::scansDirectoryName;
  fs::create_directories(scans);
  fs::copy_file(kTestData / "two_scans.json", scans / keys::scansMetadataFileName);

  std::string output;
  EXPECT_EQ(runApp(kTestData / "bundles/functions", output), "pass") << output;
  EXPECT_NE(output.find("rejected: AnalyticsPriceModule.setAnalysisConfigAsync: argument 1 field "
                        "\"latitude\" expected a number, got a string"),
            std::string::npos)
      << output;

  // What the application wrote is in the shared defaults, where the extension reads it.
  auto defaults = store();
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->stringForKey(keys::apiBaseUrlKey), "http://127.0.0.1:9");
  EXPECT_EQ(defaults->stringForKey(keys::sessionIdKey), "s-js");
  EXPECT_EQ(defaults->doubleForKey(keys::latitudeKey), 35.6);
  EXPECT_EQ(defaults->doubleForKey(keys::longitudeKey), 139.7);
  EXPECT_EQ(defaults->objectForKey(keys::enabledKey), ravo::foundation::DefaultsValue(false));
  EXPECT_EQ(defaults->objectForKey(keys::appForegroundKey), ravo::foundation::DefaultsValue(false));
  EXPECT_EQ(defaults->stringForKey(keys::statusKey), "stopped");
}

TEST_F(AnalyticsPriceModuleProcessTest,
       TheExtensionUploadsWithTheConfigurationAndItsDiagnosticsComeBack) {
  analysis_server::Options options;
  options.writeLines = false;
  analysis_server::AnalysisServer server(options);
  ASSERT_TRUE(server.start());

  // 1. The application configures the analysis and goes to the background.
  const fs::path configure = device_.root() / "configure-bundle";
  fs::create_directories(configure);
  {
    std::ifstream source(kTestData / "bundles/configure/index.js");
    std::ofstream bundle(configure / "index.js");
    bundle << "const ANALYSIS_SERVER = \"" << server.baseURL() << "\";\n" << source.rdbuf();
  }
  std::string output;
  ASSERT_EQ(runApp(configure, output), "configured") << output;

  // 2. The extension replays an offer screen.
  const fs::path screens = device_.root() / "offer.txt";
  std::ofstream(screens) << "## menu\n受け付ける\n配達報酬 ¥1,500\n5.0km 25分\n";
  ChildProcess render({"/usr/bin/env", "SECONDS_PER_SCREEN=3", "FPS=2", "bash",
                       RAVO_SOURCE_DIR "/examples/make-recording.sh", screens.string(),
                       (device_.root() / "offer.mp4").string()});
  ASSERT_EQ(render.waitForExit(120s), 0) << render.output();
  ChildProcess scanvex(
      {ravo::testing::builtProgram("scanvex"), "--fast", (device_.root() / "offer.mp4").string()});
  ASSERT_EQ(scanvex.waitForExit(180s), 0) << scanvex.output();

  ASSERT_TRUE(server.waitForUploads(1, 10000ms));
  const auto uploads = server.uploads();
  for (const auto& received : uploads) {
    const JSON upload = JSON::parse(received.line);
    EXPECT_EQ(upload["session_id"], "courier-7");
    EXPECT_NE(upload["ocr_text"].get<std::string>().find("1,500"), std::string::npos) << upload;
  }
  const JSON lastUpload = JSON::parse(uploads.back().line);

  // 3. The application reads the extension's diagnostics back.
  std::string reported;
  auto verdict = runApp(kTestData / "bundles/report", reported);
  ASSERT_TRUE(verdict) << reported;
  const auto state = ravo::foundation::JSONObjectWithData(*verdict);
  ASSERT_TRUE(state) << *verdict;
  auto defaults = store();
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ((*state)["status"], "stopped");  // the broadcast has finished
  // The screen stays up for several chosen frames: the first is sent, later ones are the same.
  EXPECT_TRUE((*state)["lastDecision"] == "deduped" || (*state)["lastDecision"] == "notify")
      << *verdict;
  EXPECT_EQ((*state)["lastOcrAt"], defaults->doubleForKey(keys::lastOcrAtKey));
  EXPECT_EQ((*state)["lastRecognizedText"], *defaults->stringForKey(keys::lastRecognizedTextKey));
  EXPECT_EQ((*state)["lastParsedSummary"], lastUpload["ocr_text"]);
  EXPECT_TRUE((*state)["lastUploadError"].is_null()) << *verdict;
}

}  // namespace
}  // namespace analytics_price_module
