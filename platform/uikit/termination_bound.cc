#include "platform/uikit/termination_bound.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace ravo::uikit {

namespace {

// Writes `message` and a newline to standard error, then ends the process with status 0.
[[noreturn]] void endNow(const std::string& message) {
  const std::string line = message + "\n";
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    data += written;
    left -= static_cast<size_t>(written);
  }
  _exit(0);
}

}  // namespace

TerminationBound::TerminationBound(std::chrono::duration<double> bound, std::string programName)
    : bound_(bound), programName_(std::move(programName)) {}

void TerminationBound::terminationRequested() {
  const int requests = ++requests_;
  if (requests == 2) endNow(programName_ + ": a second termination request; ending at once");
  if (requests != 1) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", bound_.count());
  // The thread owns copies of what it needs: it outlives this object when the process's exit
  // itself hangs.
  std::thread([bound = bound_, message = programName_ + ": did not end within " + seconds +
                                         " s of the termination request; ending it now"] {
    std::this_thread::sleep_for(bound);
    endNow(message);
  }).detach();
}

}  // namespace ravo::uikit
