// The bound on an application's ending. The first termination request starts it: a process
// that has not ended `bound` later ends then, whatever still runs in it (a script that cannot
// be stopped, a callback that never returns, a tear-down that waits on either); a second
// request ends it at once. Either way it says so on standard error and exits with status 0
// without unwinding, since what still runs may use what unwinding would destroy. The bound
// holds until the process has ended, also after its owner has gone.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace ravo::uikit {

class TerminationBound {
 public:
  // `programName` begins the messages.
  TerminationBound(std::chrono::duration<double> bound, std::string programName);
  TerminationBound(const TerminationBound&) = delete;
  TerminationBound& operator=(const TerminationBound&) = delete;

  // From any thread, e.g. the one that receives the termination signals.
  void terminationRequested();

 private:
  std::chrono::duration<double> bound_;
  std::string programName_;
  std::atomic<int> requests_{0};
};

}  // namespace ravo::uikit
