// The standing of an HTTP connection (its phase, when it began, its time limit) as the server's
// threads see it while the connection's own calls change it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http_test_handler.h"

namespace {

namespace http = keel::net_utils::http;
using http::connection_phase;

// The write of an answer may complete on another thread just as the next request's head begins.
// Whichever comes first, the head ends up with the head limit, never the keep-alive limit.
TEST(http_connection_standing, a_head_that_begins_beside_the_end_of_a_write_keeps_the_head_limit) {
  http::http_handler_config config;
  config.m_request_head_timeout_ms = 1000;
  config.m_keep_alive_timeout_ms = 1000000;
  http_test::test_handler handler(config);
  handler.start_clock();
  const std::string get = "GET /true HTTP/1.1\r\n";
  ASSERT_TRUE(handler.feed(get + "\r\n"));

  // Rounds until the count or the time runs out, whichever comes first: a loaded machine runs
  // fewer of them, never a failing one.
  const int rounds = 20000;
  const auto time_box = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<int> round{0};    // the round the drain thread may run
  std::atomic<int> drained{0};  // the last round it ran
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    for (int r = 1;; ++r) {
      while (round.load() < r) {
        if (stop) return;
        std::this_thread::yield();
      }
      handler.on_send_queue_drained();
      drained = r;
    }
  });
  int wrong = 0;
  int r = 1;
  for (; r <= rounds && std::chrono::steady_clock::now() < time_box; ++r) {
    round = r;
    // An idle connection whose answer has gone out, and the first line of its next request.
    handler.feed(get);
    while (drained.load() < r) std::this_thread::yield();
    const http::connection_standing standing = handler.standing();
    if (standing.m_phase != connection_phase::head ||
        !handler.is_expired(std::chrono::steady_clock::now() + std::chrono::seconds(2)))
      ++wrong;
    handler.feed("\r\n");
  }
  stop = true;
  drain.join();
  const int ran = r - 1;
  EXPECT_EQ(wrong, 0) << "of " << ran << " rounds";
  EXPECT_EQ(handler.requests.size(), static_cast<size_t>(ran + 1));
}

}  // namespace
