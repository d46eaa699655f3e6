// The server's hooks for making room: an eviction policy of the configuration at accept, and
// the handler's time limit checked on the live incoming connections.
#include <memory>
#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "net_test_support.h"

namespace {

using namespace net_tests;
using keel::net_utils::eviction_choice;

// Either evicts the oldest live connection, admits over the cap, or refuses; records what it saw.
struct policy_config : test_config {
  enum class policy { evict_oldest, admit, refuse } m_policy = policy::evict_oldest;
  std::vector<size_t> m_seen_sizes;       // under m_lock
  std::vector<uint32_t> m_seen_addresses;  // of the last call

  template <class t_view>
  eviction_choice choose_eviction(const std::vector<t_view>& live, uint32_t cap) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_seen_sizes.push_back(live.size());
    m_seen_addresses.clear();
    for (size_t i = 0; i < live.size(); ++i) {
      m_seen_addresses.push_back(live[i].m_remote_ip);
      if (i > 0) {
        EXPECT_LE(live[i - 1].m_accepted, live[i].m_accepted) << "oldest first";
      }
    }
    if (live.size() < cap || m_policy == policy::admit) return eviction_choice::take();
    if (m_policy == policy::refuse) return eviction_choice::turn_away();
    return eviction_choice::close_first(0);
  }
};

struct policy_handler : test_handler {
  typedef policy_config config_type;
  policy_handler(i_service_endpoint* endpoint, policy_config& config, connection_context& context)
      : test_handler(endpoint, config, context) {}
};

// Expires once it has received an "x".
struct expiring_handler : test_handler {
  expiring_handler(i_service_endpoint* endpoint, test_config& config, connection_context& context)
      : test_handler(endpoint, config, context) {}
  bool handle_recv(const void* data, size_t length) {
    if (std::string(static_cast<const char*>(data), length).find('x') != std::string::npos) m_expired = true;
    return test_handler::handle_recv(data, length);
  }
  bool is_expired(std::chrono::steady_clock::time_point) const { return m_expired; }
  std::atomic<bool> m_expired{false};
};

template <class t_server>
void start(t_server& server) {
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(2, false));
}

bool echoes(client& c, const std::string& text) { return c.send_all(text) && c.recv_exact(text.size()) == text; }

TEST(eviction, at_the_cap_the_policy_closes_the_connection_it_chose_and_the_newcomer_is_served) {
  log_capture log(2);
  keel::net_utils::boosted_tcp_server<policy_handler> server;
  server.set_max_incoming_connections(2);
  start(server);
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  client first(port);
  client second(port);
  ASSERT_TRUE(echoes(first, "a"));
  ASSERT_TRUE(echoes(second, "b"));
  client third(port);
  EXPECT_TRUE(echoes(third, "c")) << "the newcomer is served";
  std::string wire;
  EXPECT_TRUE(first.read_until_eof(wire, 2000)) << "the oldest made room";
  EXPECT_TRUE(echoes(second, "d"));
  EXPECT_NE(std::string::npos, log.text().find("closed to make room"));
  policy_config& config = server.get_config_object();
  std::lock_guard<std::mutex> guard(config.m_lock);
  EXPECT_EQ((std::vector<size_t>{0, 1, 2}), config.m_seen_sizes);
  EXPECT_EQ((std::vector<uint32_t>{htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK)}), config.m_seen_addresses);
}

TEST(eviction, a_policy_may_refuse_the_newcomer_or_take_it_over_the_cap) {
  for (const policy_config::policy policy : {policy_config::policy::refuse, policy_config::policy::admit}) {
    const bool refuse = policy == policy_config::policy::refuse;
    SCOPED_TRACE(refuse ? "refuse" : "admit");
    keel::net_utils::boosted_tcp_server<policy_handler> server;
    server.get_config_object().m_policy = policy;
    server.set_max_incoming_connections(1);
    start(server);
    const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
    client first(port);
    ASSERT_TRUE(echoes(first, "a"));
    client second(port);
    if (refuse) {
      std::string wire;
      EXPECT_TRUE(second.read_until_eof(wire, 2000));
    } else {
      EXPECT_TRUE(echoes(second, "b"));
    }
    EXPECT_TRUE(echoes(first, "c")) << "nobody made room";
  }
}

TEST(eviction, a_connection_that_shut_down_no_longer_holds_a_slot) {
  keel::net_utils::boosted_tcp_server<policy_handler> server;
  server.get_config_object().m_policy = policy_config::policy::refuse;
  server.set_max_incoming_connections(1);
  start(server);
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  for (int i = 0; i < 3; ++i) {
    client c(port);
    ASSERT_TRUE(echoes(c, "a")) << i;
    c.close();
    ASSERT_TRUE(wait_until([&] { return server.get_connections_count() == 0; }));
  }
}

// Connections made room for hold their descriptors until they are torn down: once twice the cap
// of them are still alive, a newcomer is turned away although the policy would make room.
TEST(eviction, at_twice_the_cap_of_connections_not_yet_torn_down_a_newcomer_is_turned_away) {
  keel::net_utils::boosted_tcp_server<policy_handler> server;
  server.set_max_incoming_connections(2);
  start(server);
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  policy_config& config = server.get_config_object();
  // Past the cap each newcomer shuts the oldest served one down; a pin keeps its object alive
  // after that, as a call still running on it would.
  std::vector<std::unique_ptr<client>> clients;
  std::vector<std::unique_ptr<pinned_endpoint>> pins;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<client>(port));
    ASSERT_TRUE(echoes(*clients.back(), "a")) << i;
    pins.push_back(std::make_unique<pinned_endpoint>(config, peer_port{clients.back()->local_port()}));
    ASSERT_TRUE(*pins.back()) << i;
  }
  std::string wire;
  EXPECT_TRUE(clients[0]->read_until_eof(wire, 2000));
  EXPECT_TRUE(clients[1]->read_until_eof(wire, 2000));
  EXPECT_EQ(4u, server.get_connections_count());
  {
    client newcomer(port);
    EXPECT_TRUE(newcomer.read_until_eof(wire, 2000)) << "turned away";
  }
  EXPECT_TRUE(echoes(*clients[2], "b")) << "nobody made room";
  EXPECT_TRUE(echoes(*clients[3], "c"));
  // Once one of them is torn down, the next newcomer is served again.
  pins[0].reset();
  EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 3; }));
  client later(port);
  EXPECT_TRUE(echoes(later, "d"));
  EXPECT_TRUE(clients[2]->read_until_eof(wire, 2000)) << "the oldest served one made room";
}

TEST(eviction, a_connection_whose_handler_says_its_time_is_up_is_shut_down) {
  keel::net_utils::boosted_tcp_server<expiring_handler> server;
  start(server);
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  client keeps(port);
  client expires(port);
  ASSERT_TRUE(echoes(keeps, "a"));
  ASSERT_TRUE(echoes(expires, "x"));
  std::string wire;
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(expires.read_until_eof(wire, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
  EXPECT_TRUE(echoes(keeps, "b"));
}

}  // namespace
