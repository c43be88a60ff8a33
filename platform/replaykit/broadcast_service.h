// The device's broadcast service: the system broadcast sheet, and the one broadcast that runs
// at a time. What the sheet answers comes from "broadcastSheet" in $DEVICE_ROOT/device.json:
// "accept" (also when absent), "decline", or "ask" (a yes/no question on the controlling
// terminal; no terminal, or any other value, declines). Accepting starts the extension with the
// preferred bundle identifier, from the build's embedded extensions, as a process of its own in
// a new session, so that it outlives the application; while a broadcast runs, accepting ends it
// (SIGTERM) instead, as the phone's sheet offers to stop. The running broadcast's pid is kept in
// <run directory>/broadcast.pid, so that every application process of the device knows of it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ravo::replaykit {

enum class BroadcastSheetOutcome {
  declined,          // nothing started or ended
  started,           // the preferred extension's broadcast began
  stopped,           // the running broadcast was asked to end
  unknownExtension,  // no embedded extension has the preferred identifier: nothing started
  failedToStart,     // the extension's executable could not be started
};

class BroadcastService : public std::enable_shared_from_this<BroadcastService> {
 public:
  struct Configuration {
    // The embedded extensions: bundle identifier -> executable.
    std::map<std::string, std::filesystem::path> extensions;
    // Where broadcast.pid lives.
    std::filesystem::path runDirectory;
    // The terminal that "ask" asks on.
    std::filesystem::path terminal = "/dev/tty";
  };
  // The build's embedded extensions ("me.tavrin.ravo.scanvex": `scanvex` in the directory of
  // the running executable) and $DEVICE_ROOT/run.
  static Configuration deviceConfiguration();

  // The process's service, made from deviceConfiguration() on first use.
  static std::shared_ptr<BroadcastService> device();
  // Puts `service` in its place; none makes a new one from deviceConfiguration() on next use.
  static void setDevice(std::shared_ptr<BroadcastService> service);

  explicit BroadcastService(Configuration configuration);
  virtual ~BroadcastService() = default;

  // Brings up the sheet with `preferredExtension` selected and returns at once; the sheet is
  // answered on a thread of its own, as the sheet of the phone is another process. While a
  // sheet is up, another one is not brought up.
  virtual void presentBroadcastSheet(const std::optional<std::string>& preferredExtension);

  // The sheet, answered on the calling thread (one sheet at a time).
  BroadcastSheetOutcome answerBroadcastSheet(const std::optional<std::string>& preferredExtension);

  // The pid of the running broadcast: the one in broadcast.pid while that process lives and
  // runs one of the embedded extensions' executables.
  std::optional<pid_t> runningBroadcast() const;

 private:
  enum class SheetAnswer { accept, decline };
  SheetAnswer sheetAnswer(const std::string& question) const;
  BroadcastSheetOutcome start(const std::filesystem::path& executable);
  bool runsEmbeddedExtension(pid_t pid) const;

  Configuration configuration_;
  std::mutex sheetMutex_;
  std::atomic<bool> sheetIsUp_{false};
};

}  // namespace ravo::replaykit
