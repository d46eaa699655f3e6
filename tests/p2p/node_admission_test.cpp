// Who gets an incoming slot of a node whose slots are full: floods of connections that never
// handshake, or that handshake and then say nothing, from one and from many loopback addresses
// and networks, against honest newcomers and peers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <thread>

#include <boost/uuid/random_generator.hpp>

#include "foundation/log_capture.h"
#include "foundation/time_scale.h"
#include "node_test_support.h"
#include "net/wren_protocol_defs.h"
#include "storages/wren_abstract_invoke2.h"

namespace p2p_node_tests {
namespace {

typedef p2p::COMMAND_HANDSHAKE_T<dravenholt::CORE_SYNC_DATA> COMMAND_HANDSHAKE;
typedef test_node_server::p2p_connection_context context_t;

// Small enough to fill fast: the node keeps 32 of them for connections without a handshake.
constexpr uint32_t test_cap = 48;

// The k-th loopback address of a network of its own (a /16 counts as one network).
std::string loopback(int k) { return "127." + std::to_string(k) + ".0.1"; }

// Where a flood's n-th connection comes from: of the given number of addresses, per_address
// connections in a row from each; with networks, the addresses are spread over that many
// networks, else each is of a network of its own.
struct flood_sources {
  int addresses;
  int networks = 0;
  int per_address = 1;

  std::string of(int n) const {
    const int address = n / per_address % addresses;
    if (networks == 0) return loopback(2 + address);
    const int host = address / networks;
    return "127." + std::to_string(2 + address % networks) + "." + std::to_string(host / 250) + "." +
           std::to_string(host % 250 + 1);
  }
};

struct quiet_commands : keel::wren::wren_commands_handler<context_t> {
  int invoke(int, const std::string&, std::string&, context_t&) override { return 1; }
  int notify(int, const std::string&, context_t&) override { return 1; }
  void callback(context_t&) override {}
  void on_connection_new(context_t&) override {}
  void on_connection_close(context_t&) override {}
};

// Peers that only handshake, each on its own connection from a chosen loopback address.
struct handshaking_peers {
  handshaking_peers() {
    m_server.get_config_object().m_commands_handler = &m_commands;
    EXPECT_TRUE(m_server.run_server(2, false));
  }
  // The connection's id on this side, or a nil id when the handshake failed.
  boost::uuids::uuid join(uint32_t port, uint64_t peer_id, int from) { return join(port, peer_id, loopback(from)); }
  boost::uuids::uuid join(uint32_t port, uint64_t peer_id, const std::string& from) {
    context_t context;
    if (!m_server.connect("127.0.0.1", std::to_string(port), 5000, context, from)) return {};
    COMMAND_HANDSHAKE::request request;
    request.node_data.network_id = p2p::MARLOWEN_NETWORK;
    request.node_data.peer_id = peer_id;
    request.node_data.local_time = static_cast<uint64_t>(time(nullptr));
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    int code = 0;
    const bool sent = keel::net_utils::async_invoke_remote_command2<COMMAND_HANDSHAKE::response>(
        context.m_connection_id, COMMAND_HANDSHAKE::ID, request, m_server.get_config_object(),
        [&](int result, const COMMAND_HANDSHAKE::response&, context_t&) {
          std::lock_guard<std::mutex> guard(lock);
          code = result;
          called = true;
          done.notify_all();
        },
        5000);
    if (!sent) return {};
    std::unique_lock<std::mutex> guard(lock);
    done.wait_for(guard, std::chrono::seconds(10), [&] { return called; });
    return code == 1 ? context.m_connection_id : boost::uuids::uuid{};
  }

  quiet_commands m_commands;
  test_node_server::net_server m_server;
};

// Connections that never complete a handshake, opened without pause by two threads; the slow
// ones send a handshake one byte every 100 ms. Each connection is held until the node closes it.
class flood {
public:
  flood(uint32_t port, int addresses, bool slow) {
    for (int t = 0; t < 2; ++t) m_threads.emplace_back([=] { run(port, addresses, slow, t); });
  }
  ~flood() {
    m_stop = true;
    for (std::thread& thread : m_threads) thread.join();
  }
  int opened() const { return m_opened; }

private:
  void run(uint32_t port, int addresses, bool slow, int thread) {
    // A handshake's header and the start of a body that never ends.
    const keel::wren::wren_header head = keel::wren::make_request_header(COMMAND_HANDSHAKE::ID, 4096, true);
    std::string header(reinterpret_cast<const char*>(&head), sizeof(head));
    header.append(4096, '\x01');
    auto last_trickle = std::chrono::steady_clock::now();
    // Each connection with the bytes it has sent.
    std::deque<std::pair<int, size_t>> open;
    for (int n = thread; !m_stop; n += 2) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, loopback(2 + n % addresses).c_str(), &local.sin_addr);
      sockaddr_in remote{};
      remote.sin_family = AF_INET;
      remote.sin_port = htons(static_cast<uint16_t>(port));
      remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
          ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0) {
        ++m_opened;
        open.emplace_back(fd, 0);
      } else {
        ::close(fd);
      }
      // Every connection is held until the node closes it.
      std::vector<pollfd> polls;
      for (const auto& each : open) polls.push_back(pollfd{each.first, POLLIN, 0});
      ::poll(polls.data(), polls.size(), 0);
      std::deque<std::pair<int, size_t>> still;
      for (size_t i = 0; i < polls.size(); ++i) {
        if (polls[i].revents != 0) {
          ::close(polls[i].fd);
        } else {
          still.push_back(open[i]);
        }
      }
      open.swap(still);
      while (open.size() > 400) {
        ::close(open.front().first);
        open.pop_front();
      }
      if (slow && std::chrono::steady_clock::now() - last_trickle > std::chrono::milliseconds(100)) {
        last_trickle = std::chrono::steady_clock::now();
        for (auto& each : open) {
          if (each.second < header.size() &&
              ::send(each.first, header.data() + each.second, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            ++each.second;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const auto& each : open) ::close(each.first);
  }

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_opened{0};
  std::vector<std::thread> m_threads;
};

size_t handshaken_incoming(test_node& node) {
  size_t count = 0;
  for (const auto& c : node.connections())
    if (c.m_is_income && c.peer_id != 0) ++count;
  return count;
}

// Connections that handshake and then say nothing, from the given sources, kept at a number of
// live ones by threads that re-open every connection the node closes.
class handshaken_flood {
public:
  handshaken_flood(uint32_t port, flood_sources sources, size_t live) {
    for (int t = 0; t < 4; ++t)
      m_threads.emplace_back([=] {
        std::mt19937_64 ids(std::random_device{}());
        for (int n = t; !m_stop; n += 4) {
          if (m_peers.m_server.get_config_object().get_connections_count() >= live) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
          }
          ++m_attempts;
          m_peers.join(port, ids() | 1, sources.of(n));
        }
      });
  }
  ~handshaken_flood() {
    m_stop = true;
    for (std::thread& thread : m_threads) thread.join();
  }
  int attempts() const { return m_attempts; }

private:
  handshaking_peers m_peers;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_attempts{0};
  std::vector<std::thread> m_threads;
};

// Dials b as a node that hides its port until its handshake is answered, b lists it as a
// handshaken incoming peer, and it still holds that slot a while later: b names the peer before
// it makes room, and may answer a newcomer that a concurrent handshake then closes. The time to
// the first sight of the connection that stays.
std::chrono::steady_clock::duration time_to_join(test_node& b, std::chrono::seconds limit) {
  test_node a({"--hide-my-port", "--add-priority-node=" + b.address()});
  EXPECT_TRUE(a.m_initialised);
  auto joined = [&] {
    bool outgoing = false, incoming = false;
    for (const auto& c : a.connections())
      if (!c.m_is_income && c.peer_id == b.node().get_peer_id()) outgoing = true;
    for (const auto& c : b.connections())
      if (c.m_is_income && c.peer_id == a.node().get_peer_id()) incoming = true;
    return outgoing && incoming;
  };
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < limit) {
    a.node().connections_maker();
    if (!joined()) continue;
    const auto seen = std::chrono::steady_clock::now() - started;
    // A flood displaces a newcomer within milliseconds.
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(300)));
    if (joined()) return seen;
  }
  return std::chrono::steady_clock::duration::max();
}

TEST(p2p_admission, under_a_flood_that_never_handshakes_a_new_node_still_gets_in) {
  struct flood_case {
    const char* name;
    int addresses;
    bool slow;
  };
  const flood_case cases[] = {
      {"silent, one address", 1, false},
      {"silent, 50 addresses", 50, false},
      {"slow, one address", 1, true},
      {"slow, 50 addresses", 50, true},
  };
  for (const flood_case& row : cases) {
    SCOPED_TRACE(row.name);
    test_node b;
    ASSERT_TRUE(b.m_initialised);
    b.node().get_net_server().set_max_incoming_connections(test_cap);
    flood attack(b.port(), row.addresses, row.slow);
    ASSERT_TRUE(eventually([&] { return attack.opened() > static_cast<int>(2 * test_cap); }));
    // A node that hides its port can only get in by dialling.
    EXPECT_LT(time_to_join(b, scaled(std::chrono::seconds(5))), scaled(std::chrono::seconds(3)))
        << "flood of " << attack.opened();
  }
}

TEST(p2p_admission, under_a_flood_that_handshakes_and_then_is_silent_a_new_node_gets_in_and_peers_stay) {
  struct flood_case {
    const char* name;
    flood_sources sources;
    // Past the networks of the flood: one that holds more networks than the share keeps a
    // newcomer out.
    uint32_t cap;
  };
  const flood_case cases[] = {
      {"one address", {1}, test_cap},
      {"ten addresses", {10}, test_cap},
      {"fifty addresses", {50}, 112},
      {"300 addresses of two networks, one connection each", {300, 2}, test_cap},
      {"200 addresses of four networks, two connections each", {200, 4, 2}, test_cap},
  };
  for (const flood_case& row : cases) {
    SCOPED_TRACE(row.name);
    test_node b;
    ASSERT_TRUE(b.m_initialised);
    b.node().get_net_server().set_max_incoming_connections(row.cap);
    // Each of a network of its own, away from the flood's.
    handshaking_peers honest;
    for (uint64_t i = 0; i < 3; ++i) ASSERT_NE(boost::uuids::uuid{}, honest.join(b.port(), 100 + i, 200 + i)) << i;
    {
      handshaken_flood attack(b.port(), row.sources, 2 * row.cap);
      ASSERT_TRUE(eventually([&] { return attack.attempts() > static_cast<int>(4 * row.cap); }));
      EXPECT_LT(time_to_join(b, scaled(std::chrono::seconds(5))), scaled(std::chrono::seconds(3)))
          << "flood of " << attack.attempts();
    }
    EXPECT_EQ(3u, honest.m_server.get_config_object().get_connections_count()) << "the honest peers stay";
  }
}

TEST(p2p_admission, concurrent_handshakes_on_many_workers_never_pass_the_share) {
  constexpr size_t share = test_cap - p2p::P2P_MAX_UNINTRODUCED_INCOMING;
  for (int round = 0; round < 10; ++round) {
    test_node b;
    ASSERT_TRUE(b.m_initialised);
    b.node().get_net_server().set_max_incoming_connections(test_cap);
    // Each joiner has workers of its own, so the handshakes reach the node at once.
    std::vector<std::unique_ptr<handshaking_peers>> joiners;
    for (int t = 0; t < 8; ++t) joiners.push_back(std::make_unique<handshaking_peers>());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (uint64_t i = 0; i < 8; ++i) joiners[t]->join(b.port(), 1000 * (t + 1) + i, 2 + t % 4);
      });
    for (std::thread& thread : threads) thread.join();
    // Closed connections leave the registry once torn down.
    EXPECT_TRUE(eventually([&] { return handshaken_incoming(b) <= share; })) << "round " << round;
    EXPECT_EQ(share, handshaken_incoming(b)) << "round " << round;
  }
}

TEST(p2p_admission, a_handshake_whose_connection_was_closed_meanwhile_still_brings_the_count_to_the_share) {
  constexpr size_t share = test_cap - p2p::P2P_MAX_UNINTRODUCED_INCOMING;
  test_node b;
  ASSERT_TRUE(b.m_initialised);
  b.node().get_net_server().set_max_incoming_connections(test_cap);
  handshaking_peers peers;
  for (uint64_t i = 0; i < share; ++i) ASSERT_NE(boost::uuids::uuid{}, peers.join(b.port(), 100 + i, 2 + i % 4));
  // One more marked handshaken without its room-making, as a handshake on another worker that
  // has not come to it yet: one over the share.
  context_t extra;
  ASSERT_TRUE(peers.m_server.connect("127.0.0.1", std::to_string(b.port()), 5000, extra, loopback(9)));
  boost::uuids::uuid extra_id{};
  ASSERT_TRUE(eventually([&] {
    for (const auto& c : b.connections())
      if (c.m_is_income && c.peer_id == 0) extra_id = c.m_connection_id;
    return extra_id != boost::uuids::uuid{};
  }));
  ASSERT_TRUE(b.node().get_net_server().get_config_object().set_handshake_complete(extra_id));
  // The room-making of a handshake whose own connection another one's room-making closed.
  context_t gone;
  gone.set_details(boost::uuids::random_generator()(), 0x0a00007f, 1, true);
  EXPECT_FALSE(b.node().make_room_for_handshaken(gone));
  EXPECT_TRUE(eventually([&] { return peers.m_server.get_config_object().get_connections_count() == share; }))
      << "one of the busiest network closed";
}

TEST(p2p_admission, with_a_share_of_one_a_newcomer_is_dropped_and_outgoing_peers_do_not_count) {
  test_node c;
  ASSERT_TRUE(c.m_initialised);
  // b's incoming cap is within the budget of unintroduced connections: a share of one.
  test_node b({"--add-priority-node=" + c.address()});
  ASSERT_TRUE(b.m_initialised);
  b.node().get_net_server().set_max_incoming_connections(p2p::P2P_MAX_UNINTRODUCED_INCOMING);
  ASSERT_TRUE(eventually([&] {
    b.node().connections_maker();
    for (const auto& conn : b.connections())
      if (!conn.m_is_income && conn.peer_id != 0) return true;
    return false;
  }));
  handshaking_peers peers;
  const boost::uuids::uuid first = peers.join(b.port(), 100, 2);
  ASSERT_NE(boost::uuids::uuid{}, first);
  peers.join(b.port(), 200, 3);
  ASSERT_TRUE(eventually([&] { return peers.m_server.get_config_object().get_connections_count() == 1; }));
  EXPECT_TRUE(peers.m_server.get_config_object().foreach_connection(
      [&](context_t& conn) { return conn.m_connection_id == first; }))
      << "the first peer is kept";
  // The peer's side sees the close before the node has torn the connection down.
  EXPECT_TRUE(eventually([&] { return handshaken_incoming(b) == 1; })) << handshaken_incoming(b);
  size_t outgoing = 0;
  for (const auto& conn : b.connections())
    if (!conn.m_is_income && conn.peer_id != 0) ++outgoing;
  EXPECT_EQ(1u, outgoing) << "the outgoing peer is no victim";
}

TEST(p2p_admission, below_the_cap_connections_without_a_handshake_hold_at_most_their_budget) {
  test_node b;
  ASSERT_TRUE(b.m_initialised);
  b.node().get_net_server().set_max_incoming_connections(test_cap);
  auto unintroduced = [&] {
    size_t count = 0;
    for (const auto& c : b.connections())
      if (c.m_is_income && c.peer_id == 0) ++count;
    return count;
  };
  // One at a time, each seen registered before the next, so none is torn down while counted.
  std::vector<int> held;
  for (uint32_t i = 0; i < p2p::P2P_MAX_UNINTRODUCED_INCOMING + 8; ++i) {
    const size_t before = unintroduced();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(b.port()));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)));
    held.push_back(fd);
    if (before < p2p::P2P_MAX_UNINTRODUCED_INCOMING) {
      ASSERT_TRUE(eventually([&] { return unintroduced() == before + 1; })) << i;
    }
  }
  EXPECT_TRUE(eventually([&] { return unintroduced() == p2p::P2P_MAX_UNINTRODUCED_INCOMING; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p2p::P2P_MAX_UNINTRODUCED_INCOMING, unintroduced()) << "well below the cap of " << test_cap;
  for (int fd : held) ::close(fd);
}

TEST(p2p_admission, handshaken_peers_are_never_displaced_by_connections_without_a_handshake) {
  test_node b;
  ASSERT_TRUE(b.m_initialised);
  b.node().get_net_server().set_max_incoming_connections(test_cap);
  handshaking_peers peers;
  for (uint64_t i = 0; i < 10; ++i) ASSERT_NE(boost::uuids::uuid{}, peers.join(b.port(), 100 + i, 2 + i % 3)) << i;
  ASSERT_EQ(10u, handshaken_incoming(b));
  {
    flood attack(b.port(), 5, false);
    ASSERT_TRUE(eventually([&] { return attack.opened() > static_cast<int>(4 * test_cap); }));
  }
  EXPECT_EQ(10u, handshaken_incoming(b));
  EXPECT_EQ(10u, peers.m_server.get_config_object().get_connections_count()) << "none closed on the peers' side";
}

TEST(p2p_admission, past_their_share_handshaken_peers_keep_the_oldest_and_lose_one_of_the_busiest_address) {
  log_capture log(1);
  test_node b;
  ASSERT_TRUE(b.m_initialised);
  // 16 slots for handshaken connections.
  b.node().get_net_server().set_max_incoming_connections(test_cap);
  handshaking_peers peers;
  std::vector<boost::uuids::uuid> oldest, busiest, other;
  for (uint64_t i = 0; i < 8; ++i) oldest.push_back(peers.join(b.port(), 100 + i, 2));
  // The start times are whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (uint64_t i = 0; i < 4; ++i) busiest.push_back(peers.join(b.port(), 200 + i, 2));
  for (uint64_t i = 0; i < 4; ++i) other.push_back(peers.join(b.port(), 300 + i, 3));
  ASSERT_EQ(16u, handshaken_incoming(b));
  const boost::uuids::uuid newcomer = peers.join(b.port(), 400, 4);
  ASSERT_NE(boost::uuids::uuid{}, newcomer);
  ASSERT_TRUE(eventually([&] { return handshaken_incoming(b) == 16; }));

  std::vector<boost::uuids::uuid> still;
  ASSERT_TRUE(eventually([&] {
    still.clear();
    peers.m_server.get_config_object().foreach_connection([&](context_t& c) {
      still.push_back(c.m_connection_id);
      return true;
    });
    return still.size() == 16;
  }));
  auto kept = [&](const boost::uuids::uuid& id) { return std::find(still.begin(), still.end(), id) != still.end(); };
  for (const auto& id : oldest) EXPECT_TRUE(kept(id));
  for (const auto& id : other) EXPECT_TRUE(kept(id));
  EXPECT_TRUE(kept(newcomer));
  EXPECT_EQ(3, std::count_if(busiest.begin(), busiest.end(), kept));
  // Logged once the close is under way, which the peer may see first.
  EXPECT_TRUE(eventually([&] { return log.text().find("closing the one from 127.2.0.1") != std::string::npos; }));
}

}  // namespace
}  // namespace p2p_node_tests
