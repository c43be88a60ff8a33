// Configures the analysis for the analysis server that the test put in ANALYSIS_SERVER,
// switches it on and reports the application in the background, as a courier's application
// does before switching to a delivery app.
const analysis = requireNativeModule("AnalyticsPriceModule");

AppRegistry.registerComponent("main", () => () => {
  (async () => {
    await analysis.startAnalysisAsync({ apiBaseUrl: ANALYSIS_SERVER, sessionId: "courier-7" });
    await analysis.setAppForegroundAsync(false);
    console.log("verdict: configured");
  })().catch((error) => console.log("verdict: fail " + error.message));
});
