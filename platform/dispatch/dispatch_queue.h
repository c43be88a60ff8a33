// Dispatch queues: a serial queue is a thread with a FIFO; the main queue is the main
// thread's run loop, which a program runs with runMainLoop(). A work item that throws ends the
// process (std::terminate), as an uncaught exception on the phone does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ravo::dispatch {

using WorkItem = std::function<void()>;
using Clock = std::chrono::steady_clock;

class DispatchQueue {
 public:
  // A new serial queue: work items run one at a time, in the order queued, on its own thread.
  // The thread ends when the last reference to the queue goes and its queued work has run.
  static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
  // The main queue: runs on the thread that calls runMainLoop().
  static DispatchQueue& main();

  virtual ~DispatchQueue() = default;
  virtual const std::string& label() const = 0;
  virtual void async(WorkItem work) = 0;
  virtual void asyncAfter(Clock::time_point deadline, WorkItem work) = 0;
  void asyncAfter(std::chrono::duration<double> delay, WorkItem work) {
    asyncAfter(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), std::move(work));
  }
  // True on the queue's own thread, inside one of its work items.
  virtual bool isCurrent() const = 0;
};

// Runs the main queue on the calling thread until stopMainLoop(); returns its status.
int runMainLoop();
// Ends runMainLoop() after the work item that is running; callable from any thread. A stop
// requested while no loop runs ends the next runMainLoop() or drainMainQueue() at once.
void stopMainLoop(int status = 0);
// Runs the main queue's due work on the calling thread until `until` (for tests that have
// no run loop of their own). Returns early when stopMainLoop() is called.
void drainMainQueue(Clock::time_point until);

}  // namespace ravo::dispatch
