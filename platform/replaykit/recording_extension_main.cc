// A stand-in broadcast extension for the broadcast service's tests: it appends "started",
// whether it leads a session of its own, and then "terminated" on SIGTERM, to the file named by
// $RECORDING_EXTENSION_LOG, and exits 0. One that no test ends dies of SIGALRM after two
// minutes, so that it never holds a test run.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
  alarm(120);
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_BLOCK, &terminate, nullptr);

  const char* path = std::getenv("RECORDING_EXTENSION_LOG");
  std::FILE* log = path ? std::fopen(path, "a") : nullptr;
  if (!log) return 1;
  std::fprintf(log, "started %d %s\n", static_cast<int>(getpid()),
               getsid(0) == getpid() ? "own-session" : "shared-session");
  std::fflush(log);
  int received = 0;
  sigwait(&terminate, &received);
  std::fprintf(log, "terminated\n");
  std::fclose(log);
  return 0;
}
