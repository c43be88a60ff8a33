/*
 * Checks waitForQueuedWork on a serial queue: it returns true only after all twenty earlier items
 * have run, false when a blocked item outlasts the deadline, and true again once that item is
 * released.
 */
#include "platform/replaykit/pending_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace ravo::replaykit {
namespace {

TEST(PendingWorkTest, WaitsForEveryItemQueuedBefore) {
  auto queue = dispatch::DispatchQueue::makeSerial("pending-work-test");
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    queue->async([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++ran;
    });
  }
  // The deadline is far off, so only the backlog (twenty items of about 2 ms each) decides how
  // long this waits.
  EXPECT_TRUE(waitForQueuedWork(*queue, dispatch::Clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(ran.load(), 20);
}

TEST(PendingWorkTest, GivesUpAtTheDeadline) {
  auto queue = dispatch::DispatchQueue::makeSerial("pending-work-test");
  std::promise<void> release;
  auto released = release.get_future().share();
  queue->async([released] { released.wait(); });
  // The blocked first item keeps the marker queued behind it from running within 50 ms.
  EXPECT_FALSE(waitForQueuedWork(*queue, dispatch::Clock::now() + std::chrono::milliseconds(50)));
  release.set_value();
  EXPECT_TRUE(waitForQueuedWork(*queue, dispatch::Clock::now() + std::chrono::seconds(60)));

  // Called from the queue itself it cannot wait for itself.
  std::promise<bool> fromInside;
  queue->async([&] { fromInside.set_value(waitForQueuedWork(*queue, dispatch::Clock::now())); });
  EXPECT_FALSE(fromInside.get_future().get());
}

}  // namespace
}  // namespace ravo::replaykit
