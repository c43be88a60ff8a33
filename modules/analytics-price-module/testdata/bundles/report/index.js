// Prints what the analysis module reports of the extension's last frame.
const analysis = requireNativeModule("AnalyticsPriceModule");

AppRegistry.registerComponent("main", () => () => {
  analysis.getAnalysisDebugStateAsync().then(
    (state) => console.log("verdict: " + JSON.stringify(state)),
    (error) => console.log("verdict: fail " + error.message));
});
