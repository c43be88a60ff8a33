// The courier's JavaScript application as `app` runs it from tools/dev-server:
//   dev-server --port 8081 examples/app   and then   app
// It tells on the console what it does, each line starting with "ravo example: ".
//
// With the settings below (scripts/demo.sh puts them in front of this file) it runs the screen
// analysis once: it starts it with the analysis server's base URL and the courier's session,
// follows the status, the extension's last-frame diagnostics and the status events, prints each
// new decision with its text (addresses blanked) and the outcome of its upload, and stops the
// analysis once it has seen `stopAfterFrames` frames read (or the broadcast has ended):
//   const RAVO_DEMO = { apiBaseUrl, sessionId, latitude, longitude, stopAfterFrames };
// Without them it only reports the status.
const analysis = requireNativeModule("AnalyticsPriceModule");
const settings = typeof RAVO_DEMO === "object" && RAVO_DEMO !== null ? RAVO_DEMO : null;

const log = (text) => console.log("ravo example: " + text);
const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));
const oneLine = (text) => text.split("\n").join(" / ");

const POLL_MILLISECONDS = 150;
// A chosen frame's upload answers within about 2 s (the position request) plus the request.
const UPLOAD_CHECK_MILLISECONDS = 3000;

function App(props) {
  log("started with " + JSON.stringify(props));
  Linking.addEventListener("url", ({ url }) => log("opened " + url));
  if (!settings) {
    analysis.getStatusAsync().then((status) => log("status " + status));
    return;
  }
  runAnalysis(settings).catch((error) => log("failed: " + error.message));
}

// The frames read so far, told once each as soon as all of a frame's diagnostics are in: the
// extension writes its time first and its decision last, so a frame counts as complete once two
// reads in a row agree on it, or once the next frame's time shows.
class FrameFollower {
  constructor(onFrame) {
    this.onFrame = onFrame;
    this.count = 0;
    this.pending = null;
  }

  update(state) {
    const seen = { at: state.lastOcrAt, decision: state.lastDecision,
                   text: state.lastParsedSummary };
    if (seen.at === null) return;
    const pending = this.pending;
    if (pending && pending.at === seen.at) {
      if (!pending.told && pending.decision === seen.decision && pending.text === seen.text) {
        this.tell(pending);
      }
      Object.assign(pending, { decision: seen.decision, text: seen.text });
      return;
    }
    if (pending && !pending.told) this.tell(pending);
    this.pending = { ...seen, told: false };
  }

  tell(frame) {
    frame.told = true;
    this.count += 1;
    this.onFrame(this.count, frame);
  }
}

async function runAnalysis({ apiBaseUrl, sessionId, latitude = 0, longitude = 0,
                             stopAfterFrames = 20 }) {
  analysis.addListener("onStatusChange", ({ status }) => log("event onStatusChange: " + status));

  const frames = new FrameFollower((number, frame) => {
    const text = frame.text === null ? "" : " " + JSON.stringify(oneLine(frame.text));
    log(`frame ${number}: ${frame.decision}${text}`);
    if (frame.decision !== "notify") return;
    setTimeout(async () => {
      const { lastUploadError } = await analysis.getAnalysisDebugStateAsync();
      log(`upload of frame ${number}: ` +
          (lastUploadError === null ? "answered" : "failed: " + lastUploadError));
    }, UPLOAD_CHECK_MILLISECONDS);
  });

  log("startAnalysisAsync answered " +
      await analysis.startAnalysisAsync({ apiBaseUrl, sessionId, latitude, longitude }));

  let status = null;
  let stopped = false;
  let broadcastSeen = false;
  for (;;) {
    const current = await analysis.getStatusAsync();
    if (current !== status) {
      status = current;
      log("status " + status);
      if (status === "running") broadcastSeen = true;
    }
    frames.update(await analysis.getAnalysisDebugStateAsync());

    // Stop once enough frames were read, or once the broadcast has ended by itself.
    const ended = broadcastSeen && status === "stopped";
    if (!stopped && (frames.count >= stopAfterFrames || ended)) {
      stopped = true;
      log(`stopAnalysisAsync after ${frames.count} frames answered ` +
          await analysis.stopAnalysisAsync());
    }
    await sleep(POLL_MILLISECONDS);
  }
}

AppRegistry.registerComponent("main", () => App);
