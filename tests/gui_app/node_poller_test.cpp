/*
 * Runs the poller with its real background thread and a main queue that the test drains by hand.
 * Each check runs on the poller's thread and its answer is posted, so the answer callback runs
 * only when the test drains the queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/node_poller.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(node_poller, one_poller_only_and_its_answers_run_on_the_main_queue) {
  // Declared outside the inner block, so the queue outlives the poller that posts to it.
  gui_tests::manual_main_queue main;
  std::atomic<int> checks{0};
  std::atomic<bool> answers{false};
  std::vector<bool> seen;
  const auto main_thread = std::this_thread::get_id();
  std::thread::id check_thread;
  {
    gui::node_poller poller;
    EXPECT_FALSE(poller.running());
    ASSERT_TRUE(poller.start(
        [&] {
          check_thread = std::this_thread::get_id();
          ++checks;
          return answers.load();
        },
        [&](bool a) {
          EXPECT_EQ(std::this_thread::get_id(), main_thread);
          seen.push_back(a);
        },
        20ms));
    // A second request while one runs adds no loop.
    EXPECT_FALSE(poller.start([] { return true; }, [&](bool) { seen.push_back(true); }, 1ms));
    // Waits for the first answer while the flag is still false, which is why seen.front() must be
    // false below.
    ASSERT_TRUE(main.run_next());
    answers = true;
    ASSERT_TRUE(gui_tests::eventually([&] {
      main.run_pending();
      return !seen.empty() && seen.back();
    }));
    EXPECT_NE(check_thread, main_thread);
    EXPECT_FALSE(seen.front());
  }
  // The destructor ended the loop: no more checks.
  const int after = checks.load();
  // Three intervals of 20 ms, time enough for a surviving loop to show itself.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(checks.load(), after);
}

TEST(node_poller, poll_interval_spaces_the_checks) {
  gui_tests::manual_main_queue main;
  std::atomic<int> checks{0};
  gui::node_poller poller;
  poller.start([&] { return ++checks, false; }, [](bool) {}, 100ms);
  std::this_thread::sleep_for(250ms);
  // Checks near 0, 100 and 200 ms would make three; the bounds allow one fewer or one more for
  // scheduling.
  EXPECT_GE(checks.load(), 2);
  EXPECT_LE(checks.load(), 4);
}

}  // namespace
