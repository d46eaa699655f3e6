// The HTTP server's choice of the connection that makes room at the cap, on standings alone.
#include <gtest/gtest.h>

#include <vector>

#include "net/http_protocol_handler.h"

namespace {

namespace http = keel::net_utils::http;
using keel::net_utils::eviction_choice;
using phase = http::connection_phase;

// The policy asks a handler only for its standing, so a stored value replaces a real connection
// and each row sets phase and time exactly.
struct fake_handler {
  http::connection_standing m_standing;
  http::connection_standing standing() const { return m_standing; }
};

typedef keel::net_utils::incoming_connection_view<fake_handler> view;

TEST(http_eviction_policy, idle_first_then_the_oldest_unfinished_head_then_the_oldest_body_and_never_an_answer) {
  const auto t0 = std::chrono::steady_clock::now();
  // Times count from one fixed t0, so a smaller number means that the phase began earlier.
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  struct policy_case {
    const char* name;
    std::vector<http::connection_standing> live;  // in accept order
    uint32_t cap;
    eviction_choice::action_type action;
    // Index into live; compared only when the action is evict, so the 0 in the other rows has no
    // meaning.
    size_t victim;
  };
  // The phase decides before the age: in "the longest idle" the head began at 0, yet the idle
  // connection from 1 goes, ahead of the one from 5. The cap counts as reached when as many
  // connections are live as it allows, so one live under a cap of 2 is admitted.
  const policy_case cases[] = {
      {"below the cap", {{phase::idle, at(0)}}, 2, eviction_choice::admit, 0},
      {"the longest idle", {{phase::idle, at(5)}, {phase::idle, at(1)}, {phase::head, at(0)}}, 3,
       eviction_choice::evict, 1},
      {"the oldest head when none is idle", {{phase::head, at(5)}, {phase::request, at(0)}, {phase::head, at(2)}}, 3,
       eviction_choice::evict, 2},
      {"only requests in progress", {{phase::request, at(0)}, {phase::request, at(1)}}, 2, eviction_choice::refuse, 0},
      {"an idle one before a body", {{phase::body, at(0)}, {phase::idle, at(5)}, {phase::body, at(1)}}, 3,
       eviction_choice::evict, 1},
      {"a head before a body", {{phase::body, at(0)}, {phase::head, at(5)}}, 2, eviction_choice::evict, 1},
      {"the oldest body when none is idle or in its head",
       {{phase::body, at(5)}, {phase::request, at(0)}, {phase::body, at(2)}}, 3, eviction_choice::evict, 2},
      {"bodies and answers over the cap", {{phase::request, at(0)}, {phase::body, at(3)}, {phase::request, at(1)}}, 2,
       eviction_choice::evict, 1},
      {"over the cap", {{phase::request, at(0)}, {phase::idle, at(9)}, {phase::request, at(1)}}, 2,
       eviction_choice::evict, 1},
  };
  http::http_handler_config config;
  for (const policy_case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<fake_handler> handlers;
    for (const http::connection_standing& s : row.live) handlers.push_back({s});
    std::vector<view> views;
    // The views keep pointers into handlers, so that vector must be complete first; growing it
    // later could move its elements. The other two fields are the same in every view, which leaves
    // the standings alone to decide.
    for (const fake_handler& h : handlers) views.push_back(view{&h, 0, t0});
    const eviction_choice choice = config.choose_eviction(views, row.cap);
    EXPECT_EQ(row.action, choice.m_action);
    if (row.action == eviction_choice::evict) {
      EXPECT_EQ(row.victim, choice.m_victim);
    }
  }
}

}  // namespace
