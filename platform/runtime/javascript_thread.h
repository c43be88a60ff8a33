// The JavaScript thread: one thread that runs tasks one at a time, in the order posted, and
// delayed tasks once their time has come. Any thread may post; everything that touches a
// JavaScript context runs here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ravo::runtime {

class JavaScriptThread {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // Starts the thread; `name` is its name in the process (at most 15 characters shown).
  explicit JavaScriptThread(std::string name);
  // Stops the thread: the running task finishes, tasks still queued are dropped. Must not be
  // called from one of the thread's own tasks.
  ~JavaScriptThread();
  JavaScriptThread(const JavaScriptThread&) = delete;
  JavaScriptThread& operator=(const JavaScriptThread&) = delete;

  // Queues `task`; tasks posted after stop() are dropped.
  void post(Task task);
  // Queues `task` to run once `delay` has passed (a negative delay runs it as soon as possible).
  // Tasks that fall due at the same time run in the order posted.
  void postAfter(std::chrono::duration<double> delay, Task task);
  // Runs `task` on the thread and waits for it; on the thread itself it runs at once.
  // Returns false when the thread has stopped and the task did not run.
  bool runAndWait(Task task);
  // Ends the thread after the running task; queued tasks are dropped. Idempotent.
  void stop();
  // stop(), then waits until the thread has ended. Not from the thread itself.
  void stopAndJoin();
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run(std::string name);

  std::mutex mutex_;
  std::mutex joinMutex_;
  std::condition_variable wake_;
  // Keyed by due time, then by order of posting, so that equal times keep FIFO order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> tasks_;
  std::uint64_t nextSequence_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ravo::runtime
