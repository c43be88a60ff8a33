// A small application whose delegate writes every callback it receives as one line to the file
// named by $RECORDING_APP_LOG, for the application tests. With $RECORDING_APP_STALL set to
// "willTerminate", that callback never returns, as a stuck ending would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/uikit/application.h"

namespace {

using ravo::uikit::UIApplication;
using namespace std::chrono_literals;

// Appends one line per delegate callback to the log, flushing each one so the test can read the
// file while the application still runs.
class RecordingDelegate : public ravo::uikit::UIApplicationDelegate {
 public:
  RecordingDelegate() {
    const char* path = std::getenv("RECORDING_APP_LOG");
    // Opened for appending, so lines from several runs accumulate; without the variable, log_
    // stays null and record writes nothing.
    log_ = path ? std::fopen(path, "a") : nullptr;
  }
  ~RecordingDelegate() override {
    if (log_) std::fclose(log_);
  }

  bool application(UIApplication&,
                   const std::optional<ravo::uikit::LaunchOptions>& options) override {
    std::string line = "launch";
    if (!options) {
      line += " none";
    } else {
      // Writes each option as key=value, with a value only when it holds a URL or a string; any
      // other type leaves "key=" empty.
      for (const auto& [key, value] : *options) {
        line += " " + key + "=";
        if (auto url = std::any_cast<ravo::foundation::URL>(&value)) line += url->absoluteString();
        if (auto text = std::any_cast<std::string>(&value)) line += *text;
      }
    }
    record(line);
    return true;
  }
  bool application(UIApplication&, const ravo::foundation::URL& url,
                   const ravo::uikit::OpenURLOptions&) override {
    record("open " + url.absoluteString());
    return true;
  }
  bool application(UIApplication&, const ravo::uikit::NSUserActivity& activity,
                   const ravo::uikit::RestorationHandler&) override {
    std::string line = "continue " + activity.activityType();
    if (activity.webpageURL()) line += " " + activity.webpageURL()->absoluteString();
    record(line);
    return true;
  }
  void applicationDidBecomeActive(UIApplication&) override { record("didBecomeActive"); }
  void applicationWillResignActive(UIApplication&) override { record("willResignActive"); }
  void applicationDidEnterBackground(UIApplication&) override { record("didEnterBackground"); }
  void applicationWillEnterForeground(UIApplication&) override { record("willEnterForeground"); }
  // Records first, so the log shows that the callback was reached even when the loop below then
  // never ends.
  void applicationWillTerminate(UIApplication&) override {
    record("willTerminate");
    const char* stall = std::getenv("RECORDING_APP_STALL");
    while (stall && std::strcmp(stall, "willTerminate") == 0) std::this_thread::sleep_for(1h);
  }

 private:
  void record(const std::string& line) {
    if (!log_) return;
    std::fprintf(log_, "%s\n", line.c_str());
    std::fflush(log_);
  }
  std::FILE* log_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  ravo::uikit::registerDelegateClass("RecordingDelegate",
                                     [] { return std::make_unique<RecordingDelegate>(); });
  // RECORDING_APP_DELEGATE can name another registered delegate class; the default is the one
  // registered above.
  const char* delegate = std::getenv("RECORDING_APP_DELEGATE");
  return ravo::uikit::UIApplicationMain(argc, argv, nullptr,
                                        delegate ? delegate : "RecordingDelegate");
}
