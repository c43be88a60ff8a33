// Calls every function of the analysis module, awaits it and checks the answer; prints one
// "verdict: ..." line: "verdict: pass", or "verdict: fail" with what differed.
const analysis = requireNativeModule("AnalyticsPriceModule");
const problems = [];
const statuses = [];
let analysisEvents = 0;

function check(what, actual, expected) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) problems.push(`${what}: got ${a}, expected ${e}`);
}

async function run() {
  const subscription = analysis.addListener("onStatusChange", (event) => statuses.push(event));
  analysis.addListener("onAnalysis", () => analysisEvents++);

  check("getStatusAsync before", await analysis.getStatusAsync(), "idle");
  check("getAnalysisDebugStateAsync before", await analysis.getAnalysisDebugStateAsync(), {
    status: "idle", lastDecision: null, lastOcrAt: null, lastParsedSummary: null,
    lastRecognizedText: null, lastUploadError: null,
  });
  check("setAnalysisConfigAsync", await analysis.setAnalysisConfigAsync({
    apiBaseUrl: "http://127.0.0.1:9", sessionId: "s-first", latitude: 35.6,
  }), undefined);
  check("startAnalysisAsync", await analysis.startAnalysisAsync({
    apiBaseUrl: "http://127.0.0.1:9", sessionId: "s-js", longitude: 139.7,
  }), "starting");
  check("getStatusAsync after start", await analysis.getStatusAsync(), "starting");
  check("openBroadcastSystemDialogAsync", await analysis.openBroadcastSystemDialogAsync(),
        "starting");
  check("setAppForegroundAsync", await analysis.setAppForegroundAsync(false), undefined);
  const scans = await analysis.getSavedScansAsync();
  check("getSavedScansAsync", scans.map((scan) => scan.price), [650, 1200]);
  check("getSavedScansAsync nested", scans[0].extra, { rates: [1.5, { per: "km" }], note: null, ok: true });

  try {
    await analysis.setAnalysisConfigAsync({ latitude: "north" });
    problems.push("setAnalysisConfigAsync with a string latitude did not reject");
  } catch (error) {
    console.log("rejected: " + error.message);
  }

  check("stopAnalysisAsync", await analysis.stopAnalysisAsync(), "stopped");
  await new Promise((resolve) => setTimeout(resolve, 200));  // lets the last event arrive
  check("onStatusChange events", statuses,
        [{ status: "starting" }, { status: "starting" }, { status: "stopped" }]);
  subscription.remove();
  await analysis.stopAnalysisAsync();
  await new Promise((resolve) => setTimeout(resolve, 200));
  check("events after remove", statuses.length, 3);
  check("onAnalysis events", analysisEvents, 0);
}

AppRegistry.registerComponent("main", () => () => {
  run().then(
    () => console.log(problems.length === 0 ? "verdict: pass" : "verdict: fail " + problems.join("; ")),
    (error) => console.log("verdict: fail " + error.message));
});
