/*
 * Sends real signals to its own process and checks how the installed action runs: once for each
 * signal, one run at a time, and on a thread other than the test's. The action reports through
 * static objects, because it stays installed after the test that set it has returned.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/signal_handler.h"

namespace {

struct counter {
  std::mutex lock;
  std::condition_variable changed;
  int runs = 0;
  int concurrent = 0;
  int max_concurrent = 0;
  std::thread::id last_thread;

  // Returns false if n runs are not reached within 10 seconds. The condition is tested before
  // waiting, so a run that finished earlier is not missed.
  bool wait_for(int n) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return runs >= n; });
  }
};

}  // namespace

TEST(signal_handler, each_signal_runs_the_action_once_off_the_signal_context) {
  static counter c;
  ASSERT_TRUE(tools::signal_handler::install([] {
    {
      // Released before the sleep. Held throughout, this lock would itself keep runs apart, and
      // max_concurrent would be 1 even if the handler let them overlap.
      std::lock_guard<std::mutex> guard(c.lock);
      c.max_concurrent = std::max(c.max_concurrent, ++c.concurrent);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // runs may not overlap
    std::lock_guard<std::mutex> guard(c.lock);
    --c.concurrent;
    ++c.runs;
    c.last_thread = std::this_thread::get_id();
    c.changed.notify_all();
  }));

  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  ASSERT_TRUE(c.wait_for(1));
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(c.wait_for(2));
  // Sends SIGTERM, SIGINT and SIGTERM without waiting. Each must still get its own run, which
  // brings the total to 5.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kill(getpid(), i % 2 ? SIGINT : SIGTERM), 0);
  ASSERT_TRUE(c.wait_for(5));

  // Leaves time for a surplus run to show up before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> guard(c.lock);
  EXPECT_EQ(c.runs, 5);
  EXPECT_EQ(c.max_concurrent, 1);
  EXPECT_NE(c.last_thread, std::this_thread::get_id());  // the action is not run inside the handler
}

TEST(signal_handler, a_new_action_replaces_the_old_one) {
  static std::atomic<int> first{0}, second{0};
  ASSERT_TRUE(tools::signal_handler::install([] { ++first; }));
  ASSERT_TRUE(tools::signal_handler::install([] { ++second; }));
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  // Waits at most 1000 times 5 ms, about 5 seconds, and stops once the new action has run.
  for (int i = 0; i < 1000 && second == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}
