/*
 * Runs tasks one at a time on a dedicated, named thread, ordered by due time and, for equal times,
 * by order of posting. post and postAfter insert into a map keyed by (due time, sequence) under
 * mutex_ and wake the loop, and they discard tasks once stopping_ is set. The loop runs each task
 * with the lock released. After stop, the remaining tasks are destroyed without running, which
 * lets runAndWait waiters return false.
 */
#include "platform/runtime/javascript_thread.h"

#include <pthread.h>

#include <future>

namespace ravo::runtime {

JavaScriptThread::JavaScriptThread(std::string name)
    : thread_([this, name = std::move(name)] { run(name); }) {}

JavaScriptThread::~JavaScriptThread() { stopAndJoin(); }

void JavaScriptThread::stopAndJoin() {
  stop();
  // joinMutex_ serializes concurrent stopAndJoin calls, so only one of them joins the thread.
  std::lock_guard lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void JavaScriptThread::post(Task task) {
  postAfter(std::chrono::duration<double>::zero(), std::move(task));
}

void JavaScriptThread::postAfter(std::chrono::duration<double> delay, Task task) {
  // Negative delays are clamped to zero, so such tasks are due at once.
  const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::max(delay, std::chrono::duration<double>::zero()));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.emplace(std::make_pair(due, nextSequence_++), std::move(task));
  }
  wake_.notify_one();
}

bool JavaScriptThread::runAndWait(Task task) {
  if (isCurrent()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  post([&task, done] {
    task();
    done->set_value();
  });
  // A dropped task destroys its promise unfulfilled, which wakes the wait with an error.
  done.reset();
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void JavaScriptThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void JavaScriptThread::run(std::string name) {
  // Linux limits thread names to 15 characters plus the terminator, so longer names are cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = tasks_.begin();
    if (first->first.first > Clock::now()) {
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    Task task = std::move(first->second);
    tasks_.erase(first);
    lock.unlock();
    task();
    // Any promise captured by a runAndWait task is destroyed here, outside mutex_.
    task = nullptr;  // release what the task captured before taking the lock again
    lock.lock();
  }
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> dropped;
  // Unrun tasks are moved out and destroyed when `dropped` leaves scope after the unlock. Their
  // destructors therefore run without mutex_ held, and any runAndWait promise is broken then.
  dropped.swap(tasks_);
  lock.unlock();
}

}  // namespace ravo::runtime
