// Runs the analysis as a courier's application does, with the settings that the test puts in
// front of this file:
//   const ROAD = { apiBaseUrl, sessionId, stopAfterFrames };
// starts it, follows the status and the frames read, stops it once `stopAfterFrames` frames
// were read, and tells each step on the console as "road: ...".
const analysis = requireNativeModule("AnalyticsPriceModule");
const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

async function run() {
  analysis.addListener("onStatusChange", ({ status }) => console.log("road: event " + status));
  const answer = await analysis.startAnalysisAsync({
    apiBaseUrl: ROAD.apiBaseUrl, sessionId: ROAD.sessionId, latitude: 35.6, longitude: 139.7,
  });
  console.log("road: start answered " + answer);

  let status = null;
  let lastOcrAt = null;
  let frames = 0;
  let stopped = false;
  for (;;) {
    const current = await analysis.getStatusAsync();
    if (current !== status) console.log("road: status " + (status = current));
    const state = await analysis.getAnalysisDebugStateAsync();
    if (state.lastOcrAt !== null && state.lastOcrAt !== lastOcrAt) {
      lastOcrAt = state.lastOcrAt;
      frames += 1;
    }
    if (!stopped && frames >= ROAD.stopAfterFrames) {
      stopped = true;
      console.log(`road: stop after ${frames} frames answered ` + await analysis.stopAnalysisAsync());
    }
    await sleep(100);
  }
}

AppRegistry.registerComponent("main", () => () => {
  run().catch((error) => console.log("road: failed " + error.message));
});
