// The connection maker over nodes on loopback: seeds while no peer is known, the white and gray
// fill, and exclusive nodes.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "foundation/loopback_listener.h"
#include "node_test_support.h"

namespace p2p_node_tests {
namespace {

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string attempt_line(uint32_t port) { return "Connecting to 127.0.0.1:" + std::to_string(port) + "("; }

// A loopback port nothing listens on: a connect to it is refused at once.
uint32_t closed_port() {
  uint16_t port = 0;
  const int fd = test::listen_loopback(port);
  EXPECT_GE(fd, 0);
  ::close(fd);
  return port;
}

std::set<uint32_t> outgoing_ports(test_node& node) {
  std::set<uint32_t> ports;
  for (const auto& c : node.connections())
    if (!c.m_is_income) ports.insert(c.m_remote_port);
  return ports;
}

TEST(p2p_connection_maker, a_node_that_knows_no_peer_takes_a_seeds_list_hangs_up_and_dials_a_peer_from_it) {
  test_node listed;
  listed.m_payload.m_height = 5;
  test_node seed;
  seed.m_payload.m_height = 9;
  seed.node().get_peerlist_manager().append_with_peer_white(
      loopback_entry(listed.port(), listed.node().get_peer_id(), now()));
  test_node a({"--seed-node=" + seed.address()});

  ASSERT_TRUE(a.node().connections_maker());
  // The seed was asked for its list only: it is no peer of a, and its sync data went nowhere.
  EXPECT_TRUE(a.white_has(listed.port(), listed.node().get_peer_id()));
  EXPECT_FALSE(a.white_has(seed.port(), seed.node().get_peer_id()));
  ASSERT_EQ(1u, a.m_payload.syncs().size());
  EXPECT_EQ(5u, a.m_payload.syncs()[0].height);
  EXPECT_TRUE(eventually([&] { return outgoing_ports(a) == std::set<uint32_t>{listed.port()}; }));

  // With a peer in the white list the seed is left alone.
  log_capture log(1);
  ASSERT_TRUE(a.node().connections_maker());
  EXPECT_EQ(0u, count_of(log.text(), attempt_line(seed.port()))) << log.text();
}

TEST(p2p_connection_maker, seeds_that_all_refuse_are_each_tried_once_and_the_first_again_then_given_up) {
  const uint32_t seeds[] = {closed_port(), closed_port(), closed_port()};
  std::vector<std::string> args;
  for (uint32_t port : seeds) args.push_back("--seed-node=127.0.0.1:" + std::to_string(port));
  test_node a(args);
  log_capture log(1);
  ASSERT_TRUE(a.node().connections_maker());
  size_t attempts = 0, tried_twice = 0;
  for (uint32_t port : seeds) {
    const size_t n = count_of(log.text(), attempt_line(port));
    EXPECT_LE(1u, n) << port;
    attempts += n;
    if (n == 2) ++tried_twice;
  }
  EXPECT_EQ(4u, attempts) << log.text();
  EXPECT_EQ(1u, tried_twice) << log.text();
  EXPECT_EQ(1u, count_of(log.text(), "Failed to connect to any of seed peers, continuing without seeds"));
}

TEST(p2p_connection_maker, below_70_percent_it_fills_from_the_white_list_first_and_above_from_the_gray) {
  struct row {
    const char* name;
    size_t priority, white, gray;
    uint32_t connections_count;
    size_t white_dialled, gray_dialled;
  };
  const row rows[] = {
      // 2 × 70 % = 1 from the white list, the second from the gray.
      {"none yet, target 2", 0, 1, 2, 2, 1, 1},
      // 2 priority connections reach 4 × 70 % = 2: the gray list goes first and fills the rest.
      {"two priority nodes, target 4", 2, 1, 2, 4, 0, 2},
  };
  for (const row& r : rows) {
    std::vector<std::unique_ptr<test_node>> priority, white, gray;
    std::vector<std::string> args;
    for (size_t i = 0; i < r.priority; ++i) {
      priority.push_back(std::make_unique<test_node>());
      args.push_back("--add-priority-node=" + priority.back()->address());
    }
    test_node a(args);
    a.node().get_network_config().connections_count = r.connections_count;
    for (size_t i = 0; i < r.white; ++i) {
      white.push_back(std::make_unique<test_node>());
      a.node().get_peerlist_manager().append_with_peer_white(
          loopback_entry(white.back()->port(), white.back()->node().get_peer_id(), now() - 10));
    }
    for (size_t i = 0; i < r.gray; ++i) {
      gray.push_back(std::make_unique<test_node>());
      a.node().get_peerlist_manager().append_with_peer_gray(
          loopback_entry(gray.back()->port(), gray.back()->node().get_peer_id(), now() - 10));
    }
    ASSERT_TRUE(a.node().connections_maker()) << r.name;
    const std::set<uint32_t> dialled = outgoing_ports(a);
    auto how_many = [&](const std::vector<std::unique_ptr<test_node>>& nodes) {
      size_t count = 0;
      for (const auto& n : nodes) count += dialled.count(n->port());
      return count;
    };
    EXPECT_EQ(r.priority, how_many(priority)) << r.name;
    EXPECT_EQ(r.white_dialled, how_many(white)) << r.name;
    EXPECT_EQ(r.gray_dialled, how_many(gray)) << r.name;
  }
}

TEST(p2p_connection_maker, with_exclusive_nodes_configured_only_they_are_dialled) {
  test_node exclusive, seed, listed;
  test_node a({"--add-exclusive-node=" + exclusive.address(), "--seed-node=" + seed.address()});
  // An empty white list would send a node to its seeds, and a gray entry would be dialled.
  a.node().get_peerlist_manager().append_with_peer_gray(
      loopback_entry(listed.port(), listed.node().get_peer_id(), now() - 10));
  log_capture log(1);
  ASSERT_TRUE(a.node().connections_maker());
  EXPECT_EQ(1u, count_of(log.text(), "Connecting to ")) << log.text();
  EXPECT_EQ(std::set<uint32_t>{exclusive.port()}, outgoing_ports(a));
  // Connected already: the next pass dials nothing.
  log.clear();
  ASSERT_TRUE(a.node().connections_maker());
  EXPECT_EQ(0u, count_of(log.text(), "Connecting to ")) << log.text();
  EXPECT_EQ(std::set<uint32_t>{exclusive.port()}, outgoing_ports(a));
}

}  // namespace
}  // namespace p2p_node_tests
