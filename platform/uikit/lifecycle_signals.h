// Lifecycle signals of the application process: SIGUSR1 (to the background), SIGUSR2 (back to
// the foreground), SIGTERM and SIGINT (end). The handlers only write the signal's number to a
// pipe; a thread of this object reads it and hands it to `onSignal`, outside any handler.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

namespace ravo::uikit {

class LifecycleSignals {
 public:
  using Handler = std::function<void(int signalNumber)>;

  // Installs the handlers; none when the pipe or the thread cannot be made, or when another
  // LifecycleSignals is installed. `onSignal` runs on the object's thread.
  static std::unique_ptr<LifecycleSignals> install(Handler onSignal);
  // Puts the former handlers back, then ends the thread (signals still in the pipe are dropped).
  ~LifecycleSignals();
  LifecycleSignals(const LifecycleSignals&) = delete;
  LifecycleSignals& operator=(const LifecycleSignals&) = delete;

 private:
  LifecycleSignals(int readEnd, Handler onSignal);
  void run();

  int readEnd_;
  Handler onSignal_;
  struct sigaction formerActions_[4];
  std::thread thread_;
};

}  // namespace ravo::uikit
