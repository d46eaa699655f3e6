/*
 * Exercises the global queue, which runs tasks beside each other, and the main queue, which runs
 * them in order when the test pumps it by hand. Results from other threads are polled through
 * atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using gui_tests::eventually;

TEST(dispatch, global_queue_runs_a_task_beside_one_that_never_ends_by_itself) {
  std::promise<void> release;
  // A shared future can be copied, so the task holds its own handle to wait on.
  auto released = release.get_future().share();
  std::atomic<bool> first_started{false}, second_ran{false};
  gui::post_global([&, released] {
    first_started = true;
    released.wait();
  });
  ASSERT_TRUE(eventually([&] { return first_started.load(); }));
  gui::post_global([&] { second_ran = true; });
  // The first task is still blocked here, so a queue that ran one task at a time would never get
  // to the second.
  EXPECT_TRUE(eventually([&] { return second_ran.load(); }));
  release.set_value();
}

TEST(dispatch, a_throwing_task_is_caught_and_the_queue_goes_on) {
  // An exception that escaped any of these direct calls would fail the test; the int covers types
  // outside std::exception, and the last task is empty.
  gui::run_task([] { throw std::runtime_error("boom"); });
  gui::run_task([] { throw 7; });
  gui::run_task({});
  std::atomic<bool> ran{false};
  gui::post_global([] { throw std::runtime_error("boom"); });
  gui::post_global([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(dispatch, main_posts_keep_their_order_and_delayed_posts_wait) {
  gui_tests::manual_main_queue main;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) gui::post_main([&order, i] { order.push_back(i); });
  main.run_pending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ran;
  gui::post_main_after(200ms, [&] { ran = std::chrono::steady_clock::now(); });
  // A delayed task does not count as pending until it is due.
  EXPECT_EQ(main.pending(), 0u);
  ASSERT_TRUE(main.run_next());
  // The clock was read before posting, so a shorter gap means the task ran early.
  EXPECT_GE(ran - start, 200ms);
}

TEST(dispatch, posts_without_a_main_queue_are_dropped) {
  gui::set_main_queue(nullptr);
  bool ran = false;
  gui::post_main([&] { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
