// How a tool ends on SIGINT or SIGTERM: the signals are blocked in every thread and taken by one
// wait outside any handler, and the shutdown that follows has a bound, past which the process
// ends anyway, so that no peer (a connection that never reads its answer, say) can hold it up.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

namespace ravo::tools {

class TerminationSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread; made before any other thread starts, so
  // that every thread inherits the mask.
  TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Waits for SIGINT or SIGTERM and returns its number.
  int wait() const;

 private:
  sigset_t signals_;
};

// From now on, ends the process with `status` once `limit` has passed, after saying on standard
// error, as `name`, that the shutdown did not finish in time.
void endProcessAfter(std::chrono::milliseconds limit, int status, const std::string& name);

}  // namespace ravo::tools
