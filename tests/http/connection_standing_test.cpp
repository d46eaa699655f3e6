// The standing of an HTTP connection (its phase, when it began, its time limit) as the server's
// threads see it while the connection's own calls change it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/time_scale.h"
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
    const auto drain_deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(30));
    while (drained.load() < r) {
      if (std::chrono::steady_clock::now() > drain_deadline) {
        ADD_FAILURE() << "the drain of round " << r << " never ended";
        std::abort();  // the drain thread is stuck in the handler, so it cannot be joined
      }
      std::this_thread::yield();
    }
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

// Which step set a connection's time limit: the limit lies between its length after the time
// just before that step and its length after the time just after it (and likewise the time its
// phase began). The steps lie a few milliseconds apart, so a limit set again later lies beyond.
TEST(http_connection_standing, each_limit_runs_from_the_event_that_began_its_phase) {
  enum class step_kind { start, feed, drain };
  struct step {
    step_kind kind;
    std::string bytes;
  };
  enum class limit_kind { head, keep_alive };
  struct standing_case {
    const char* name;
    std::vector<step> steps;
    size_t setter;  // the step that sets the limit
    size_t since;   // the step where the phase began
    limit_kind limit;
    connection_phase phase;
  };
  const std::string request = "GET /true HTTP/1.1\r\nHost: t\r\n\r\n";
  const step start{step_kind::start, ""};
  const step drain{step_kind::drain, ""};
  auto feed = [](const std::string& bytes) { return step{step_kind::feed, bytes}; };
  const standing_case cases[] = {
      {"the first head, from the connection's start",
       {start, feed("GET /true HTTP/1.1\r\n"), feed("Host: t\r\n")}, 0, 0, limit_kind::head,
       connection_phase::head},
      {"blank lines, then the first head, from the connection's start",
       {start, feed("\r\n"), feed("\n"), feed("GET /true HTTP/1.1\r\n")}, 0, 0, limit_kind::head,
       connection_phase::head},
      {"blank lines after an answer keep its keep-alive time",
       {start, feed(request), drain, feed("\r\n"), feed("\n")}, 2, 2, limit_kind::keep_alive,
       connection_phase::idle},
      {"a later head, from its first byte",
       {start, feed(request), drain, feed("GET /true HTTP/1.1\r\n"), feed("Host: t\r\n")}, 3, 3, limit_kind::head,
       connection_phase::head},
      {"a later head behind blank lines, from its first byte",
       {start, feed(request), drain, feed("\n"), feed("GET /true HTTP/1.1\r\n")}, 4, 4, limit_kind::head,
       connection_phase::head},
      {"a body, from its latest read",
       {start, feed("POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\nab"), feed("cd")}, 2, 1, limit_kind::head,
       connection_phase::body},
  };
  // Apart, so that the clock tells which limit is which.
  const auto head_limit = std::chrono::milliseconds(1000);
  const auto keep_alive_limit = std::chrono::milliseconds(5000);
  for (const standing_case& row : cases) {
    SCOPED_TRACE(row.name);
    http::http_handler_config config;
    config.m_request_head_timeout_ms = static_cast<uint64_t>(head_limit.count());
    config.m_keep_alive_timeout_ms = static_cast<uint64_t>(keep_alive_limit.count());
    http_test::test_handler handler(config);
    std::vector<std::chrono::steady_clock::time_point> before, after;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const step& s = row.steps[i];
      before.push_back(std::chrono::steady_clock::now());
      if (s.kind == step_kind::start) handler.start_clock();
      if (s.kind == step_kind::feed) {
        ASSERT_TRUE(handler.feed(s.bytes)) << i;
      }
      if (s.kind == step_kind::drain) handler.on_send_queue_drained();
      after.push_back(std::chrono::steady_clock::now());
    }
    const auto limit = row.limit == limit_kind::head ? head_limit : keep_alive_limit;
    const http::connection_standing standing = handler.standing();
    EXPECT_EQ(row.phase, standing.m_phase);
    EXPECT_GE(standing.m_since, before[row.since]);
    EXPECT_LE(standing.m_since, after[row.since]);
    EXPECT_FALSE(handler.is_expired(before[row.setter] + limit - std::chrono::nanoseconds(1))) << "the limit came earlier";
    EXPECT_TRUE(handler.is_expired(after[row.setter] + limit)) << "the limit was set later";
  }
}

// While a request is answered its connection has no time limit: neither the head's limit of a
// request that came slowly nor the body's. Each answer sees it, on a connection kept open.
TEST(http_connection_standing, a_request_being_answered_has_no_time_limit) {
  http::http_handler_config config;
  config.m_request_head_timeout_ms = 1000;
  config.m_keep_alive_timeout_ms = 1000;
  http_test::test_handler handler(config);
  std::vector<std::string> wrong;
  handler.set_answer([&](const http_test::http_request_info& query, http_test::http_response_info& response) {
    const http::connection_standing standing = handler.standing();
    if (standing.m_phase != connection_phase::request) wrong.push_back(query.m_uri + ": phase");
    if (handler.is_expired(std::chrono::steady_clock::now() + std::chrono::hours(1))) wrong.push_back(query.m_uri + ": limit");
    response.m_status_code = 200;
    response.m_status_text = "OK";
    return true;
  });
  handler.start_clock();
  // Each request in two blocks, so that its head's or its body's limit is set before it is answered.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET /first-head HTTP/1.1\r\n", "\r\n"},
      {"POST /first-body HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "cd"},
      {"GET /later-head HTTP/1.1\r\n", "\r\n"},
      {"POST /later-body HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "cd"},
  };
  for (const auto& r : requests) {
    ASSERT_TRUE(handler.feed(r.first));
    ASSERT_TRUE(handler.feed(r.second));
    handler.on_send_queue_drained();
    EXPECT_EQ(connection_phase::idle, handler.standing().m_phase);
  }
  EXPECT_EQ(handler.requests.size(), requests.size());
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

}  // namespace
