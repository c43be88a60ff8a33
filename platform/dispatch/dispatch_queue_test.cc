/*
 * Tests the dispatch queues. Serial queue tests check FIFO order with no overlap on the queue's
 * own thread, deadline order for delayed items, that work still runs after the last reference is
 * released, that an item may own its queue, and that nested queuing runs behind the current item.
 * Main queue tests all share the one process-wide main queue and its pending stop request. They
 * cover the stop status, a stop from another thread, a stop requested before the loop starts, and
 * drain deadlines.
 */
#include "platform/dispatch/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ravo::dispatch {
namespace {

using namespace std::chrono_literals;

// Generous bound for work that should take microseconds, on a loaded machine.
constexpr auto kPatience = 30s;

TEST(SerialQueueTest, RunsItemsOneAtATimeInOrderOnItsOwnThread) {
  auto queue = DispatchQueue::makeSerial("test.order");
  EXPECT_EQ(queue->label(), "test.order");
  EXPECT_FALSE(queue->isCurrent());

  // Read only after the final item's promise is ready, which orders these reads after the queue
  // thread's writes.
  std::vector<int> order;  // touched only by the queue's thread
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> done;
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      // fetch_add returns the previous count, so a nonzero value means another item was running at
      // the same moment.
      if (running.fetch_add(1) != 0) overlapped = true;
      EXPECT_TRUE(queue->isCurrent());
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  // Queued after all 200 items, so FIFO order runs it last.
  queue->async([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueueTest, DelayedItemsRunAfterTheirDeadlineInDeadlineOrder) {
  auto queue = DispatchQueue::makeSerial("test.delay");
  std::mutex mutex;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(name));
  };
  std::promise<void> done;
  const auto start = Clock::now();
  Clock::time_point ranLate{};
  // Queued first but with the latest deadline, so it must run last: delayed items go by deadline,
  // not by the order they were queued.
  queue->asyncAfter(start + 300ms, [&] {
    ranLate = Clock::now();
    record("late");
    done.set_value();
  });
  queue->asyncAfter(start + 100ms, [&] { record("early"); });
  // Same deadline as the item above; items with equal deadlines keep the order they were queued
  // in.
  queue->asyncAfter(start + 100ms, [&] { record("early, queued second"); });
  // Ready at once, so it runs before any delayed item.
  queue->async([&] { record("now"); });
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
  // Set on the queue's thread before the promise, so reading it here after the wait is ordered.
  EXPECT_GE(ranLate - start, 300ms);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "early, queued second", "late"}));
}

TEST(SerialQueueTest, QueuedAndDelayedWorkStillRunsAfterTheLastReferenceGoes) {
  std::promise<void> queuedRan, delayedRan;
  {
    auto queue = DispatchQueue::makeSerial("test.release");
    queue->async([] { std::this_thread::sleep_for(50ms); });
    queue->async([&] { queuedRan.set_value(); });
    // Uses the duration overload, which turns 200ms into a deadline measured from now.
    queue->asyncAfter(200ms, [&] { delayedRan.set_value(); });
  }
  // The queue was released at the closing brace above; its destructor only marks it released, and
  // the thread keeps running until no queued or delayed work is left.
  EXPECT_EQ(queuedRan.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(delayedRan.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(SerialQueueTest, AWorkItemMayHoldTheLastReferenceToItsQueue) {
  std::promise<void> destroyed;
  struct SignalsOnDestruction {
    explicit SignalsOnDestruction(std::promise<void>* promise) : promise(promise) {}
    ~SignalsOnDestruction() { promise->set_value(); }
    std::promise<void>* promise;
  };
  std::weak_ptr<DispatchQueue> weak;
  {
    auto queue = DispatchQueue::makeSerial("test.self");
    weak = queue;
    auto guard = std::make_shared<SignalsOnDestruction>(&destroyed);
    // The item keeps the queue alive; once it has run, destroying it destroys the queue on the
    // queue's own thread.
    queue->async([queue, guard] { std::this_thread::sleep_for(50ms); });
  }
  // The guard lives inside the item's captures, so this promise is set when the item is destroyed
  // on the queue's thread.
  ASSERT_EQ(destroyed.get_future().wait_for(kPatience), std::future_status::ready);
  // The item (and with it the queue) is destroyed before the guard's promise is set, so the queue
  // is gone by now.
  for (int i = 0; i < 1000 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());
}

TEST(SerialQueueTest, WorkQueuedFromInsideAWorkItemRunsAfterIt) {
  auto queue = DispatchQueue::makeSerial("test.nested");
  std::vector<int> order;
  std::promise<void> done;
  queue->async([&] {
    // Queued from within the running item, so it lands behind that item. It cannot start until the
    // outer item returns, even though the outer item pushes 1 after queuing it.
    queue->async([&] {
      order.push_back(2);
      done.set_value();
    });
    order.push_back(1);
  });
  ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainQueueTest, RunMainLoopRunsItemsOnTheCallingThreadUntilStopped) {
  DispatchQueue& main = DispatchQueue::main();
  EXPECT_EQ(main.label(), "main");
  // No loop runs on this thread yet.
  EXPECT_FALSE(main.isCurrent());
  const auto caller = std::this_thread::get_id();
  std::vector<int> order;
  bool ranAfterStop = false;
  main.async([&] {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_TRUE(main.isCurrent());
    order.push_back(1);
  });
  main.asyncAfter(100ms, [&] {
    order.push_back(2);
    // The stop takes effect once this item returns, so the item queued next must wait for a later
    // run.
    stopMainLoop(7);
    main.async([&] { ranAfterStop = true; });
  });
  // runMainLoop consumes the stop and returns the status passed to stopMainLoop.
  EXPECT_EQ(runMainLoop(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(ranAfterStop);
  // On return the loop restores the thread's previous current queue, which here is none.
  EXPECT_FALSE(main.isCurrent());

  // The item queued after the stop waits for the next run.
  drainMainQueue(Clock::now() + 50ms);
  EXPECT_TRUE(ranAfterStop);
}

TEST(MainQueueTest, StopFromAnotherThreadEndsTheLoop) {
  std::thread stopper([] {
    std::this_thread::sleep_for(100ms);
    stopMainLoop(3);
  });
  // Blocks until the other thread's stop; the thread is joined only after the loop has returned.
  EXPECT_EQ(runMainLoop(), 3);
  stopper.join();
}

TEST(MainQueueTest, AStopBeforeTheLoopStartsEndsItAtOnce) {
  // The stop is kept until a loop consumes it, so the loop returns 4 without waiting.
  stopMainLoop(4);
  EXPECT_EQ(runMainLoop(), 4);
}

TEST(MainQueueTest, DrainRunsOnlyWorkThatIsDueBeforeItsDeadline) {
  DispatchQueue& main = DispatchQueue::main();
  // The one-hour item stays queued on the main queue after this test returns, so it shares
  // ownership instead of referring to a local.
  auto ran = std::make_shared<int>(0);  // the far item outlives the test
  main.asyncAfter(50ms, [ran] { ++*ran; });
  main.asyncAfter(1h, [ran] { *ran += 100; });
  // Only the 50ms item comes due within 300ms, so ran becomes 1 and the +100 item stays queued.
  drainMainQueue(Clock::now() + 300ms);
  EXPECT_EQ(*ran, 1);
  // A stop ends the drain early.
  main.async([] { stopMainLoop(); });
  const auto start = Clock::now();
  drainMainQueue(Clock::now() + 1h);
  EXPECT_LT(Clock::now() - start, 10min);
}

}  // namespace
}  // namespace ravo::dispatch
