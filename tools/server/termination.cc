/*
 * Blocks SIGINT and SIGTERM so that sigwait takes them synchronously, and bounds shutdown with a
 * detached thread that sleeps, reports, then calls _exit.
 */
#include "tools/server/termination.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace ravo::tools {

TerminationSignals::TerminationSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

int TerminationSignals::wait() const {
  int received = 0;
  // sigwait returns nonzero on failure, so it is retried until it yields a signal.
  while (sigwait(&signals_, &received) != 0) {
  }
  return received;
}

void endProcessAfter(std::chrono::milliseconds limit, int status, const std::string& name) {
  std::thread([limit, status, name] {
    std::this_thread::sleep_for(limit);
    std::fprintf(stderr, "%s: connections still open after %lld ms; ending without them\n",
                 name.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // _exit skips destructors and atexit handlers, so threads still serving cannot delay the end.
    _exit(status);
  }).detach();
}

}  // namespace ravo::tools
