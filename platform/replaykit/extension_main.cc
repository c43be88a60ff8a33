#include "platform/replaykit/extension_main.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/app_group_container.h"
#include "platform/foundation/device_settings.h"
#include "platform/replaykit/screen_source.h"

namespace ravo::replaykit {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsageStatus = 2;
// A replay that falls further behind its timeline than this (it waited for a pool buffer)
// continues from where it is instead of rushing to catch up.
constexpr std::chrono::milliseconds kMaxPacingLag{500};

struct Arguments {
  bool fast = false;
  std::optional<double> rate;
  std::optional<std::string> source;
  bool help = false;
};

std::string programName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return "scanvex";
  return fs::path(argv[0]).filename().string();
}

void printUsage(std::FILE* stream, const std::string& name) {
  std::fprintf(stream,
               "usage: %s [--fast] [--rate FPS] [SOURCE]\n"
               "  SOURCE  a screen recording, an image sequence (frames/%%04d.png, a directory,\n"
               "          a glob) or x11:DISPLAY; default: \"screen\" in $DEVICE_ROOT/device.json\n"
               "  --fast  deliver as fast as the pixel-buffer pool allows, not in real time\n"
               "  --rate  frames a second of an image sequence (default 1)\n",
               name.c_str());
}

// The arguments, or why they are wrong: the message names the argument.
std::variant<Arguments, std::string> parseArguments(int argc, char** argv) {
  using Parsed = std::variant<Arguments, std::string>;
  auto wrong = [](std::string problem) { return Parsed(std::in_place_index<1>, problem); };
  Arguments arguments;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i] ? argv[i] : "";
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--fast") {
      arguments.fast = true;
    } else if (!optionsEnded && (argument == "-h" || argument == "--help")) {
      arguments.help = true;
    } else if (!optionsEnded && argument == "--rate") {
      if (++i >= argc || argv[i] == nullptr) return wrong("--rate needs a value");
      char* end = nullptr;
      double rate = std::strtod(argv[i], &end);
      if (end == argv[i] || *end != '\0' || !std::isfinite(rate) || rate <= 0) {
        return wrong(std::string("--rate takes a positive number of frames a second, not \"") +
                     argv[i] + "\"");
      }
      arguments.rate = rate;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      return wrong("unknown option \"" + argument + "\"");
    } else if (argument.empty()) {
      return wrong("an empty screen source");
    } else if (arguments.source) {
      return wrong("unexpected argument \"" + argument + "\" after the screen source \"" +
                   *arguments.source + "\"");
    } else {
      arguments.source = argument;
    }
  }
  return arguments;
}

// The "screen" entry of the device description, or why there is none.
std::variant<std::string, std::string> deviceScreenSource() {
  const fs::path root = foundation::deviceRoot();
  const fs::path description = root / "device.json";
  const auto setting = foundation::deviceSetting("screen");
  if (!setting || !setting->is_string() || setting->get<std::string>().empty()) {
    std::optional<std::string> problem = foundation::deviceFileProblem();
    return std::variant<std::string, std::string>(
        std::in_place_index<1>,
        problem ? *problem : "no \"screen\" string in " + description.string());
  }
  std::string screen = setting->get<std::string>();
  if (screen.rfind("x11:", 0) == 0 || fs::path(screen).is_absolute()) {
    return std::variant<std::string, std::string>(std::in_place_index<0>, screen);
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, (root / screen).string());
}

// SIGTERM and SIGINT through a self-pipe: the handler only writes the signal's number, and a
// watcher thread turns it into a stop request.
int gSignalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signal) {
  const int savedErrno = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
  errno = savedErrno;
}

class TerminationSignals {
 public:
  // Calls `onFirst` on the watcher thread for the first SIGTERM or SIGINT, `onSecond` for the
  // second; later ones do nothing.
  TerminationSignals(std::function<void()> onFirst, std::function<void()> onSecond) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previousTerm_);
    sigaction(SIGINT, &action, &previousInt_);
    installed_ = true;
    watcher_ = std::thread([onFirst = std::move(onFirst), onSecond = std::move(onSecond)] {
      pthread_setname_np(pthread_self(), "signals");
      int signals = 0;
      for (;;) {
        pollfd readable{gSignalPipe[0], POLLIN, 0};
        if (poll(&readable, 1, -1) < 0 && errno != EINTR) return;
        char byte = 0;
        while (read(gSignalPipe[0], &byte, 1) == 1) {
          if (byte == 0) return;  // the host is done
          ++signals;
          if (signals == 1) onFirst();
          if (signals == 2) onSecond();
        }
      }
    });
  }

  ~TerminationSignals() {
    if (!installed_) return;
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGINT, &previousInt_, nullptr);
    const char done = 0;
    // The pipe is non-blocking; a full pipe already holds bytes that wake the watcher, so retry.
    while (write(gSignalPipe[1], &done, 1) != 1) std::this_thread::yield();
    watcher_.join();
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  bool installed_ = false;
  struct sigaction previousTerm_ = {};
  struct sigaction previousInt_ = {};
  std::thread watcher_;
};

// Sleeps of the replay's pacing, cut short by a stop.
class Pacer {
 public:
  // False when stopped before `deadline`.
  bool sleepUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return stopped_; });
    return !stopped_;
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

// Where the broadcast's end meets a second termination signal, which gives up the wait for
// the principal's pending work: at once when the wait runs, or instead of it when it is still to
// come (the broadcast is always finished first).
class Ending {
 public:
  // On the broadcast thread once the broadcast has finished: false when the wait is given up.
  bool beginWait() {
    std::lock_guard lock(mutex_);
    waiting_ = true;
    return !givenUp_;
  }
  // On the broadcast thread after the wait (or in place of it).
  void markDone() {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  // On the signal watcher's thread; ends the main loop when a wait runs.
  void giveUp() {
    std::lock_guard lock(mutex_);
    givenUp_ = true;
    if (waiting_ && !done_) dispatch::stopMainLoop(0);
  }
  // On the main thread after the main loop: true when the broadcast thread is still waiting.
  bool abandoned() {
    std::lock_guard lock(mutex_);
    return !done_;
  }

 private:
  std::mutex mutex_;
  bool waiting_ = false;
  bool givenUp_ = false;
  bool done_ = false;
};

// Delivers the source's samples to the principal, then finishes the broadcast and waits for
// its pending work (unless it is given up); ends the main loop when done. As the broadcast
// service of a phone would show it, says on standard error when the broadcast starts and ends,
// and how many frames it delivered.
void broadcast(ScreenSource& source, BroadcastSampleHandler& principal, Pacer& pacer, bool paced,
               Ending& ending, const std::string& name, const std::string& sourceText) {
  const auto started = Clock::now();
  std::fprintf(stderr, "%s: broadcast of %s started\n", name.c_str(), sourceText.c_str());
  principal.broadcastStarted(std::nullopt);
  std::optional<double> origin;
  Clock::time_point anchor;
  long frames = 0;
  bool stopped = false;
  while (auto sample = source.next()) {
    const double t = sample->buffer->presentationTimeStamp().seconds();
    if (paced && std::isfinite(t)) {
      const auto now = Clock::now();
      if (!origin) {
        origin = t;
        anchor = now;
      }
      auto due = anchor + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(t - *origin));
      if (now - due > kMaxPacingLag) {
        anchor += now - due;
      } else if (due > now && !pacer.sleepUntil(due)) {
        stopped = true;
        break;
      }
    }
    if (source.stopRequested()) {
      stopped = true;
      break;
    }
    principal.processSampleBuffer(sample->buffer, sample->type);
    if (sample->type == media::SampleBufferType::video) ++frames;
  }
  stopped = stopped || source.stopRequested();
  const std::chrono::duration<double> lasted = Clock::now() - started;
  std::fprintf(stderr, "%s: broadcast %s after %.1f s: %ld frame%s delivered\n", name.c_str(),
               stopped ? "stopped" : "ended", lasted.count(), frames, frames == 1 ? "" : "s");
  principal.broadcastFinished();
  if (ending.beginWait()) principal.waitUntilIdle(Clock::now() + kPendingWorkLimit);
  ending.markDone();
  dispatch::stopMainLoop(0);
}

}  // namespace

int extensionMain(int argc, char** argv,
                  std::function<std::shared_ptr<BroadcastSampleHandler>()> makePrincipal) {
  const std::string name = programName(argc, argv);
  auto parsed = parseArguments(argc, argv);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), problem->c_str());
    printUsage(stderr, name);
    return kUsageStatus;
  }
  auto* arguments = &std::get<Arguments>(parsed);
  if (arguments->help) {
    printUsage(stdout, name);
    return 0;
  }

  std::string sourceText;
  if (arguments->source) {
    sourceText = *arguments->source;
  } else {
    auto screen = deviceScreenSource();
    if (screen.index() == 1) {
      std::fprintf(stderr, "%s: no screen source: %s\n", name.c_str(), std::get<1>(screen).c_str());
      return kUsageStatus;
    }
    sourceText = std::get<0>(screen);
  }

  ScreenSourceOptions options;
  options.frameRate = arguments->rate;
  auto opened = ScreenSource::open(sourceText, options);
  if (auto* reason = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "%s: cannot open screen source \"%s\": %s\n", name.c_str(),
                 sourceText.c_str(), reason->c_str());
    return kUsageStatus;
  }
  std::unique_ptr<ScreenSource> source = std::move(std::get<0>(opened));

  Pacer pacer;
  Ending ending;
  TerminationSignals signals(
      [&] {
        source->requestStop();
        pacer.stop();
      },
      [&] { ending.giveUp(); });

  std::shared_ptr<BroadcastSampleHandler> principal = makePrincipal ? makePrincipal() : nullptr;
  if (!principal) {
    std::fprintf(stderr, "%s: the principal class could not be created\n", name.c_str());
    return 1;
  }

  const bool paced = !arguments->fast && !source->isLive();
  std::thread broadcastThread([&] {
    pthread_setname_np(pthread_self(), "broadcast");
    broadcast(*source, *principal, pacer, paced, ending, name, sourceText);
  });
  dispatch::runMainLoop();
  if (ending.abandoned()) {
    // A second signal gave up the wait: the broadcast thread is still inside the principal's
    // wait and its work still runs, so the process ends here, without unwinding what they use.
    // The store's transactions are whole; an upload without its answer is simply not recorded.
    std::fflush(nullptr);
    _exit(0);
  }
  broadcastThread.join();
  return 0;
}

}  // namespace ravo::replaykit
