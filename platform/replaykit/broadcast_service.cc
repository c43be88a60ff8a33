/*
 * Implements the device's broadcast service: a process-wide instance, a sheet answered from a
 * device setting or a terminal question, and the extension process it starts or stops.
 * presentBroadcastSheet hands answerBroadcastSheet to a detached thread, which either sends
 * SIGTERM to the running broadcast or spawns the chosen extension in a session of its own. A
 * broadcast is known to be running only through broadcast.pid in the run directory. start() writes
 * that file by rename and a reaper thread clears it when the child exits. runningBroadcast()
 * accepts the pid only while /proc shows it running one of the configured executables. sheetMutex_
 * keeps answers to one sheet at a time.
 */
#include "platform/replaykit/broadcast_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/app_group_container.h"
#include "platform/foundation/device_settings.h"
#include "platform/foundation/regular_file.h"

// Passed to posix_spawn, so the extension inherits this process's environment.
extern char** environ;

namespace ravo::replaykit {

namespace {

constexpr const char* kPidFileName = "broadcast.pid";

// The build's embedded extensions: bundle identifier and executable name.
constexpr std::pair<const char*, const char*> kEmbeddedExtensions[] = {
    {"me.tavrin.ravo.scanvex", "scanvex"},
};

// Guards the process-wide service pointer in device() and setDevice().
std::mutex deviceMutex;
std::shared_ptr<BroadcastService>& deviceService() {
  // Allocated and never deleted, so that the pointer survives static destruction.
  static auto* service =
      new std::shared_ptr<BroadcastService>;  // never destroyed: threads may outlive main
  return *service;
}

std::optional<std::filesystem::path> executableOf(pid_t pid) {
  std::error_code error;
  // /proc/<pid>/exe links to the process's executable.
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;  // gone, a zombie, or not ours to look at
  return path;
}

std::optional<pid_t> readPid(const std::filesystem::path& file) {
  // Read like every file of the device: only a regular one, without blocking, and little of it.
  constexpr std::size_t kMaxPidFileLength = 64;
  auto text = foundation::readRegularFile(file, kMaxPidFileLength);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  long long pid = 0;
  // Rejects text that does not start with a number, zero, negatives and anything above INT32_MAX.
  // Digits followed by other text, such as "12\n" or "12abc", read as 12.
  if (!(in >> pid) || pid <= 0 || pid > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool writePid(const std::filesystem::path& file, pid_t pid) {
  auto temporary = file;
  temporary += ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text = std::to_string(pid) + "\n";
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // A failing close counts as a failed write.
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
    // On failure the temporary file is removed and the existing pid file is left as it was.
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void removePidFileIfItNames(const std::filesystem::path& file, pid_t pid) {
  // The file is removed only while it still names `pid`, so a file written for a later broadcast
  // is left in place.
  if (readPid(file) == pid) unlink(file.c_str());
}

// One line from the terminal, or none (no terminal, not in the terminal's foreground, EOF).
std::optional<std::string> askTerminal(const std::filesystem::path& terminal,
                                       const std::string& question) {
  // Blocked, a background process's terminal read fails with EIO instead of stopping the
  // whole application with SIGTTIN.
  sigset_t terminalSignals, former;
  sigemptyset(&terminalSignals);
  sigaddset(&terminalSignals, SIGTTIN);
  sigaddset(&terminalSignals, SIGTTOU);
  // Only this thread's mask changes, and it is restored before returning.
  pthread_sigmask(SIG_BLOCK, &terminalSignals, &former);
  std::optional<std::string> line;
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    if (write(fd, question.data(), question.size()) == static_cast<ssize_t>(question.size())) {
      std::string text;
      char c;
      ssize_t n;
      while ((n = read(fd, &c, 1)) == 1 && c != '\n' && text.size() < 256) text += c;
      // A line is returned only when the last read got a byte: a newline, or the byte after 256
      // characters, which is dropped. Text ended by EOF or an error is not returned.
      if (n == 1) line = text;
    }
    close(fd);
  }
  pthread_sigmask(SIG_SETMASK, &former, nullptr);
  return line;
}

}  // namespace

// If /proc/self/exe cannot be read, the directory is empty and the executables become bare
// relative names.
BroadcastService::Configuration BroadcastService::deviceConfiguration() {
  Configuration configuration;
  std::error_code error;
  auto directory = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  for (const auto& [identifier, executable] : kEmbeddedExtensions) {
    configuration.extensions[identifier] = directory / executable;
  }
  configuration.runDirectory = foundation::deviceRoot() / "run";
  return configuration;
}

std::shared_ptr<BroadcastService> BroadcastService::device() {
  std::lock_guard lock(deviceMutex);
  auto& service = deviceService();
  // Made on first use, or again after setDevice(nullptr).
  if (!service) service = std::make_shared<BroadcastService>(deviceConfiguration());
  return service;
}

void BroadcastService::setDevice(std::shared_ptr<BroadcastService> service) {
  std::lock_guard lock(deviceMutex);
  deviceService() = std::move(service);
}

BroadcastService::BroadcastService(Configuration configuration)
    : configuration_(std::move(configuration)) {}

void BroadcastService::presentBroadcastSheet(const std::optional<std::string>& preferredExtension) {
  // Only the caller that turns the flag from false to true starts a thread; the others return
  // without a sheet.
  if (sheetIsUp_.exchange(true)) return;
  // shared_from_this() keeps the service alive for the thread; the service must already be owned
  // by a shared_ptr.
  std::thread([self = shared_from_this(), preferredExtension] {
    self->answerBroadcastSheet(preferredExtension);
    self->sheetIsUp_ = false;
  }).detach();
}

BroadcastSheetOutcome BroadcastService::answerBroadcastSheet(
    const std::optional<std::string>& preferredExtension) {
  std::lock_guard lock(sheetMutex_);
  // While a broadcast runs, the sheet only offers to stop it.
  if (auto running = runningBroadcast()) {
    if (sheetAnswer("Stop the running broadcast? [y/N] ") == SheetAnswer::decline) {
      return BroadcastSheetOutcome::declined;
    }
    // The signal is sent and the method returns without waiting for the process to end.
    kill(*running, SIGTERM);
    return BroadcastSheetOutcome::stopped;
  }
  // A missing preferred identifier is handled like an unknown one.
  auto extension = preferredExtension ? configuration_.extensions.find(*preferredExtension)
                                      : configuration_.extensions.end();
  if (extension == configuration_.extensions.end()) return BroadcastSheetOutcome::unknownExtension;
  if (sheetAnswer("Start a broadcast with " + extension->first + "? [y/N] ") ==
      SheetAnswer::decline) {
    return BroadcastSheetOutcome::declined;
  }
  return start(extension->second);
}

BroadcastService::SheetAnswer BroadcastService::sheetAnswer(const std::string& question) const {
  auto setting = foundation::deviceSetting("broadcastSheet");
  // An absent setting accepts. "accept" accepts, "ask" asks, and any other value declines.
  if (!setting) return SheetAnswer::accept;
  if (*setting == "accept") return SheetAnswer::accept;
  if (*setting != "ask") return SheetAnswer::decline;
  auto answer = askTerminal(configuration_.terminal, question);
  // Only "y", "Y" or "yes" accepts; no terminal or no line declines.
  bool yes = answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
  return yes ? SheetAnswer::accept : SheetAnswer::decline;
}

BroadcastSheetOutcome BroadcastService::start(const std::filesystem::path& executable) {
  std::error_code error;
  // An existing directory is left as it is; any error here is not checked.
  std::filesystem::create_directories(configuration_.runDirectory, error);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: ending the application (or its terminal) does not end the broadcast.
  // The extension starts with no signal blocked or ignored, whatever this thread had.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // These signals start with their default action in the extension, even if this process ignores
  // them.
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGCHLD}) {
    sigaddset(&defaults, signalNumber);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The extension reads standard input from /dev/null, not from the application's terminal.
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::string program = executable.string();
  // The only argument is the program path itself.
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not through errno.
  int failure = posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) return BroadcastSheetOutcome::failedToStart;

  auto pidFile = configuration_.runDirectory / kPidFileName;
  // Written after the spawn, so that a process that never started is not recorded; the result is
  // not checked.
  writePid(pidFile, pid);
  // Collects the extension's exit so that it leaves no zombie behind, and clears its pid.
  std::thread([pid, pidFile] {
    // Retries on EINTR and waits for this child only.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    removePidFileIfItNames(pidFile, pid);
  }).detach();
  return BroadcastSheetOutcome::started;
}

std::optional<pid_t> BroadcastService::runningBroadcast() const {
  auto pid = readPid(configuration_.runDirectory / kPidFileName);
  // A pid whose process has gone or runs another program does not count, which covers a stale file
  // or a reused pid.
  if (!pid || !runsEmbeddedExtension(*pid)) return std::nullopt;
  return pid;
}

bool BroadcastService::runsEmbeddedExtension(pid_t pid) const {
  auto running = executableOf(pid);
  if (!running) return false;
  std::string path = running->string();
  constexpr std::string_view kDeleted = " (deleted)";  // rebuilt while it runs
  // /proc appends " (deleted)" when the running file has been replaced; the suffix is removed
  // before comparing.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  for (const auto& [identifier, executable] : configuration_.extensions) {
    std::error_code error;
    // weakly_canonical resolves symlinks in the configured path, matching the resolved path that
    // /proc gives.
    auto canonical = std::filesystem::weakly_canonical(executable, error);
    if (!error && canonical == path) return true;
  }
  return false;
}

}  // namespace ravo::replaykit
