/*
 * Exercises PendingUploads with real tokens: with none, waitUntilNone is true at once, and any
 * live token keeps it false until its deadline. A token released on another thread ends a long
 * wait early, and a token outliving its counter must touch nothing freed.
 */
#include "targets/scanvex/pending_uploads.h"

#include <gtest/gtest.h>

#include <thread>

namespace scanvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PendingUploadsTest, WaitsForEveryTokenAndGivesUpAtTheDeadline) {
  PendingUploads pending;
  EXPECT_TRUE(pending.waitUntilNone(Clock::now()));

  auto first = pending.begin();
  auto second = pending.begin();
  EXPECT_FALSE(pending.waitUntilNone(Clock::now() + 20ms));

  first.reset();
  EXPECT_FALSE(pending.waitUntilNone(Clock::now() + 20ms));
  std::thread answer([&] {
    std::this_thread::sleep_for(50ms);
    second.reset();
  });
  EXPECT_TRUE(pending.waitUntilNone(Clock::now() + 30s));
  answer.join();
}

TEST(PendingUploadsTest, ATokenMayOutliveItsCounter) {
  std::shared_ptr<void> token;
  {
    PendingUploads pending;
    token = pending.begin();
  }
  token.reset();  // must not touch freed memory
}

}  // namespace
}  // namespace scanvex
