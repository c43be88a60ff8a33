/*
 * Turns process signals into calls of a handler on an ordinary thread through a pipe. install
 * claims the one global write end, starts the reading thread, then installs forwardSignal for each
 * signal in kSignals. The destructor puts the former actions back, writes kStopByte and joins the
 * thread. Only then does it free the write end for another install.
 */
#include "platform/uikit/lifecycle_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace ravo::uikit {

namespace {
constexpr int kSignals[] = {SIGUSR1, SIGUSR2, SIGTERM, SIGINT};
// Written by the destructor to end the reading thread.
constexpr unsigned char kStopByte = 0;

std::atomic<int> writeEnd{-1};

extern "C" void forwardSignal(int signalNumber) {
  // Only an atomic load and write(2) run here, both usable in a signal handler; errno is saved
  // because the write could change it under the interrupted code.
  int savedErrno = errno;
  int fd = writeEnd.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the signal: the application is far behind on signals already.
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = savedErrno;
}
}  // namespace

std::unique_ptr<LifecycleSignals> LifecycleSignals::install(Handler onSignal) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // Non-blocking, so a handler never blocks on a full pipe.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  int expected = -1;
  // Only one object can hold the global write end; a second install closes its new pipe and gives
  // none.
  if (!writeEnd.compare_exchange_strong(expected, fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  std::unique_ptr<LifecycleSignals> signals(new LifecycleSignals(fds[0], std::move(onSignal)));
  struct sigaction action {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &signals->formerActions_[i]);
  }
  return signals;
}

LifecycleSignals::LifecycleSignals(int readEnd, Handler onSignal)
    : readEnd_(readEnd), onSignal_(std::move(onSignal)), formerActions_{} {
  thread_ = std::thread([this] { run(); });
}

LifecycleSignals::~LifecycleSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &formerActions_[i], nullptr);
  }
  int fd = writeEnd.load();
  unsigned char stop = kStopByte;
  // The thread keeps reading, so a full pipe makes room soon.
  while (write(fd, &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
  writeEnd.store(-1);
  close(fd);
  close(readEnd_);
}

void LifecycleSignals::run() {
  for (;;) {
    unsigned char byte;
    ssize_t n = read(readEnd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // The stop byte is 0, a value no signal number takes; a read of 0 bytes means the write end
    // was closed.
    if (n <= 0 || byte == kStopByte) return;
    onSignal_(byte);
  }
}

}  // namespace ravo::uikit
