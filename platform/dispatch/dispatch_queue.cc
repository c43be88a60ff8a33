#include "platform/dispatch/dispatch_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace ravo::dispatch {
namespace {

// The work of one queue: items ready to run in FIFO order, and delayed items by deadline (items
// with the same deadline keep the order they were queued in).
struct WorkList {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<WorkItem> ready;
  std::multimap<Clock::time_point, WorkItem> delayed;

  void add(WorkItem work) {
    {
      std::lock_guard lock(mutex);
      ready.push_back(std::move(work));
    }
    changed.notify_one();
  }

  void addAfter(Clock::time_point deadline, WorkItem work) {
    {
      std::lock_guard lock(mutex);
      delayed.emplace(deadline, std::move(work));
    }
    changed.notify_one();
  }

  // Moves delayed items whose deadline has come behind the ready ones. Needs the lock.
  void promoteDue() {
    const auto now = Clock::now();
    while (!delayed.empty() && delayed.begin()->first <= now) {
      ready.push_back(std::move(delayed.begin()->second));
      delayed.erase(delayed.begin());
    }
  }

  // Waits until an item is due, `stop()` is true, or `until` passes. Needs the lock.
  template <typename Stop>
  void waitForWork(std::unique_lock<std::mutex>& lock, Clock::time_point until, Stop stop) {
    for (;;) {
      promoteDue();
      if (!ready.empty() || stop() || Clock::now() >= until) return;
      Clock::time_point wake = until;
      if (!delayed.empty() && delayed.begin()->first < wake) wake = delayed.begin()->first;
      if (wake == Clock::time_point::max()) {
        changed.wait(lock);
      } else {
        changed.wait_until(lock, wake);
      }
    }
  }
};

thread_local const WorkList* currentWorkList = nullptr;

// Runs one work item and destroys it, both without the lock: the item may hold the last
// reference to its own queue. A work item that throws ends the process, as an uncaught
// exception on any thread would; the queue is never left half-run.
void perform(WorkItem& work) noexcept {
  work();
  work = nullptr;
}

class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label)
      : label_(std::move(label)), work_(std::make_shared<Shared>()) {
    std::thread thread(&SerialQueue::run, work_, label_);
    thread.detach();  // the thread ends by itself once the queue is gone and its work has run
  }

  // Releasing the queue never waits: the thread finishes the queued and delayed work on its own.
  ~SerialQueue() override {
    {
      std::lock_guard lock(work_->list.mutex);
      work_->released = true;
    }
    work_->list.changed.notify_one();
  }

  const std::string& label() const override { return label_; }
  void async(WorkItem work) override { work_->list.add(std::move(work)); }
  void asyncAfter(Clock::time_point deadline, WorkItem work) override {
    work_->list.addAfter(deadline, std::move(work));
  }
  bool isCurrent() const override { return currentWorkList == &work_->list; }

 private:
  struct Shared {
    WorkList list;
    bool released = false;
  };

  static void run(std::shared_ptr<Shared> shared, std::string label) {
    // Thread names are at most 15 bytes.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    WorkList& list = shared->list;
    currentWorkList = &list;
    for (;;) {
      WorkItem work;
      {
        std::unique_lock lock(list.mutex);
        list.waitForWork(lock, Clock::time_point::max(),
                         [&] { return shared->released && list.delayed.empty(); });
        if (list.ready.empty()) break;  // released, and nothing left to run
        work = std::move(list.ready.front());
        list.ready.pop_front();
      }
      perform(work);
    }
    currentWorkList = nullptr;
  }

  std::string label_;
  std::shared_ptr<Shared> work_;
};

class MainQueue final : public DispatchQueue {
 public:
  const std::string& label() const override { return label_; }
  void async(WorkItem work) override { list.add(std::move(work)); }
  void asyncAfter(Clock::time_point deadline, WorkItem work) override {
    list.addAfter(deadline, std::move(work));
  }
  bool isCurrent() const override { return currentWorkList == &list; }

  // Runs due items until `until` or a stop request, which it consumes; returns the stop status.
  std::optional<int> runUntil(Clock::time_point until) {
    const WorkList* outer = currentWorkList;
    currentWorkList = &list;
    std::optional<int> status;
    for (;;) {
      WorkItem work;
      {
        std::unique_lock lock(list.mutex);
        list.waitForWork(lock, until, [&] { return stopStatus.has_value(); });
        if (stopStatus) {
          status = stopStatus;
          stopStatus.reset();
          break;
        }
        if (list.ready.empty()) break;  // `until` has passed
        work = std::move(list.ready.front());
        list.ready.pop_front();
      }
      perform(work);
    }
    currentWorkList = outer;
    return status;
  }

  void stop(int status) {
    {
      std::lock_guard lock(list.mutex);
      stopStatus = status;
    }
    list.changed.notify_all();
  }

 private:
  const std::string label_ = "main";
  WorkList list;
  std::optional<int> stopStatus;  // guarded by list.mutex
};

MainQueue& mainQueue() {
  static auto* queue = new MainQueue;  // never destroyed: other threads may queue work at exit
  return *queue;
}

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

DispatchQueue& DispatchQueue::main() { return mainQueue(); }

int runMainLoop() { return mainQueue().runUntil(Clock::time_point::max()).value_or(0); }

void stopMainLoop(int status) { mainQueue().stop(status); }

void drainMainQueue(Clock::time_point until) { mainQueue().runUntil(until); }

}  // namespace ravo::dispatch
