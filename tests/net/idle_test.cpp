// Idle handlers: their schedule, their end and their failures.
#include <stdexcept>

#include "foundation/log_capture.h"
#include "net_test_support.h"

namespace {

using namespace net_tests;
using clock_type = std::chrono::steady_clock;

// Records the start of every call; what it answers and whether it throws depend on the call number.
struct idle_probe {
  std::mutex m_lock;
  std::vector<clock_type::time_point> m_calls;
  // The default, about 1.07 billion, is beyond the reach of a test, so a probe answers true until
  // a test lowers it. With 2, calls 1 and 2 answer true and call 3 false.
  int m_last_true_call = 1 << 30;  // answers false from the call after this one
  int m_throw_until = 0;           // calls 1 to this one throw
  // Time each call spends sleeping after its start was recorded.
  int m_busy_ms = 0;

  size_t calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls.size();
  }
  bool call() {
    int number;
    {
      // The lock covers only the record, so calls() does not block while a busy call sleeps. The
      // size is read after the push, which makes the first call number 1.
      std::lock_guard<std::mutex> guard(m_lock);
      m_calls.push_back(clock_type::now());
      number = static_cast<int>(m_calls.size());
    }
    if (m_busy_ms) std::this_thread::sleep_for(std::chrono::milliseconds(m_busy_ms));
    // A failing call has already been counted, and throwing comes before the answer is worked out.
    if (number <= m_throw_until) throw std::runtime_error("idle job failed");
    return number <= m_last_true_call;
  }
};

TEST(idle, a_handler_that_answers_false_is_not_called_again) {
  test_server server;
  start_server(server);
  auto probe = std::make_shared<idle_probe>();
  probe->m_last_true_call = 2;
  EXPECT_TRUE(server.add_idle_handler([probe] { return probe->call(); }, 10));
  EXPECT_TRUE(wait_until([&] { return probe->calls() >= 3; }));
  // Ten periods of 10 ms, enough for a fourth call to show up if the handler were still scheduled.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(3u, probe->calls());
  // The record, and the callable with it, is gone.
  EXPECT_TRUE(wait_until([&] { return probe.use_count() == 1; }));
}

TEST(idle, a_throwing_handler_is_logged_and_called_again) {
  log_capture log(0);
  test_server server;
  start_server(server);
  auto probe = std::make_shared<idle_probe>();
  probe->m_throw_until = 2;
  EXPECT_TRUE(server.add_idle_handler([probe] { return probe->call(); }, 10));
  // Two failing calls and three good ones: reaching the fifth shows that the schedule survived
  // both exceptions.
  EXPECT_TRUE(wait_until([&] { return probe->calls() >= 5; }));
  const std::string text = log.text();
  size_t logged = 0;
  for (size_t pos = text.find("global_timer_handler], what=idle job failed"); pos != std::string::npos;
       pos = text.find("global_timer_handler], what=idle job failed", pos + 1))
    ++logged;
  EXPECT_EQ(2u, logged);  // once for each failed call
  // The server still serves connections.
  client c(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(c.send_all("up"));
  EXPECT_EQ("up", c.recv_exact(2));
}

TEST(idle, the_next_call_comes_one_period_after_the_previous_one_ended) {
  test_server server;
  start_server(server);
  auto probe = std::make_shared<idle_probe>();
  probe->m_busy_ms = 30;
  const auto registered = clock_type::now();
  EXPECT_TRUE(server.add_idle_handler([probe] { return probe->call(); }, 50));
  ASSERT_TRUE(wait_until([&] { return probe->calls() >= 4; }));
  // The handler is still scheduled and may append to m_calls while the times are read.
  std::lock_guard<std::mutex> guard(probe->m_lock);
  EXPECT_GE(probe->m_calls[0] - registered, std::chrono::milliseconds(50));
  // Starts are at least 80 ms apart: 30 ms of work plus the 50 ms period. Counting the period from
  // start to start would give about 50. Only lower bounds are checked, so a slow machine cannot
  // fail this.
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(probe->m_calls[i] - probe->m_calls[i - 1], std::chrono::milliseconds(80)) << i;
}

TEST(idle, handlers_of_one_server_run_side_by_side) {
  // Declared before the server, so they outlive it: the job holds them by reference.
  std::atomic<int> inside{0}, most{0};
  test_server server;
  start_server(server, 4);
  auto job = [&] {
    const int now = ++inside;
    int seen = most.load();
    // Raises most to now unless it is already as high. A failed exchange reloads seen, so the loop
    // ends once another thread has stored an equal or larger value.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Staying inside for ten periods gives the other handler time to overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
    // Both handlers end themselves once an overlap has been seen.
    return most.load() < 2;
  };
  EXPECT_TRUE(server.add_idle_handler(job, 5));
  EXPECT_TRUE(server.add_idle_handler(job, 5));
  EXPECT_TRUE(wait_until([&] { return most.load() >= 2; }, 5000));
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(5000));
}

TEST(idle, a_handler_whose_period_passed_before_the_workers_start_runs_at_once) {
  test_server server;
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  auto probe = std::make_shared<idle_probe>();
  EXPECT_TRUE(server.add_idle_handler([probe] { return probe->call(); }, 200));
  // Outlasts the 200 ms period while no worker is running, so the call is due but cannot happen
  // yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0u, probe->calls());
  const auto started = clock_type::now();
  ASSERT_TRUE(server.run_server(1, false));
  ASSERT_TRUE(wait_until([&] { return probe->calls() >= 1; }));
  std::lock_guard<std::mutex> guard(probe->m_lock);
  // Well before another period would have passed.
  EXPECT_LT(probe->m_calls[0] - started, std::chrono::milliseconds(150));
}

TEST(idle, no_handler_runs_after_the_stop_signal) {
  test_server server;
  start_server(server);
  auto probe = std::make_shared<idle_probe>();
  EXPECT_TRUE(server.add_idle_handler([probe] { return probe->call(); }, 5));
  EXPECT_TRUE(wait_until([&] { return probe->calls() >= 2; }));
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(5000));
  // Read only after the stop has completed, so a call that was already running at the signal is
  // included in the count.
  const size_t calls = probe->calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, probe->calls());
}

}  // namespace
