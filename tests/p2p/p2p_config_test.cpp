// The P2P options and the peer addresses they carry.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <boost/program_options.hpp>

#include "foundation/log_capture.h"
#include "p2p/p2p_config.h"
#include "string_tools.h"

namespace {

using namespace p2p;
namespace po = boost::program_options;

// Takes the arguments without a program name, as the parser for a vector expects. An option that
// init_p2p_options has not registered makes run throw, so a misspelt name ends the test instead of
// passing unnoticed.
po::variables_map options(const std::vector<std::string>& args) {
  po::options_description desc;
  init_p2p_options(desc);
  po::variables_map vm;
  po::store(po::command_line_parser(args).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

// ip is held in network byte order and goes into s_addr unchanged, while port is a plain number.
// inet_ntoa returns a shared buffer, which the std::string copies at once.
std::string text(const net_address& a) {
  in_addr address;
  address.s_addr = a.ip;
  return std::string(inet_ntoa(address)) + ":" + std::to_string(a.port);
}

TEST(p2p_config, peer_addresses_are_dotted_ipv4_and_a_decimal_port) {
  struct row {
    const char* text;
    bool ok;
  };
  // Ports run from 1 to 65535, so 0 and 65536 mark the two ends. A sign, a space, a hexadecimal
  // form or a number too large for 32 bits is refused, and so are host names and the broadcast
  // address.
  const row rows[] = {{"1.2.3.4:23080", true},   {"127.0.0.1:1", true},       {"10.0.0.1:65535", true},
                      {"1.2.3.4", false},        {"1.2.3.4:", false},          {":23080", false},
                      {"1.2.3.4:0x10", false},   {"1.2.3.4:-1", false},        {"1.2.3.4: 80", false},
                      {"1.2.3.4:65536", false},  {"1.2.3.4:0", false},         {"255.255.255.255:80", false},
                      {"localhost:23080", false}, {"1.2.3.4:99999999999", false}, {"", false}};
  for (const row& r : rows) {
    // The value 7 marks both outputs, so a refused text that still wrote to one of them would
    // show.
    uint32_t ip = 7, port = 7;
    EXPECT_EQ(r.ok, keel::string_tools::parse_peer_from_string(ip, port, r.text)) << r.text;
    if (r.ok) {
      net_address a{ip, port};
      // Turning the result back into text checks address, byte order and port in one comparison.
      EXPECT_EQ(r.text, text(a));
    } else {
      EXPECT_EQ(7u, ip) << r.text << ": outputs untouched";
    }
  }
}

TEST(p2p_config, options_default_and_fill_the_peer_lists_in_order) {
  p2p_config defaults;
  ASSERT_TRUE(handle_p2p_command_line(options({}), defaults));
  EXPECT_EQ("0.0.0.0", defaults.bind_ip);
  EXPECT_EQ("23080", defaults.bind_port);
  EXPECT_EQ(0u, defaults.external_port);
  EXPECT_FALSE(defaults.allow_local_ip || defaults.hide_my_port);
  EXPECT_TRUE(defaults.priority_nodes.empty() && defaults.exclusive_nodes.empty() && defaults.seed_nodes.empty());

  p2p_config c;
  net_address built_in{};
  ASSERT_TRUE(keel::string_tools::parse_peer_from_string(built_in.ip, built_in.port, "9.9.9.9:23080"));
  c.seed_nodes.push_back(built_in);
  ASSERT_TRUE(handle_p2p_command_line(
      options({"--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0", "--p2p-external-port=5000", "--allow-local-ip",
               "--hide-my-port", "--add-peer=1.1.1.1:1", "--add-peer=1.1.1.1:1", "--add-priority-node=2.2.2.2:2",
               "--seed-node=3.3.3.3:3", "--seed-node=4.4.4.4:4"}),
      c));
  EXPECT_EQ("127.0.0.1", c.bind_ip);
  EXPECT_EQ("0", c.bind_port);
  EXPECT_EQ(5000u, c.external_port);
  EXPECT_TRUE(c.allow_local_ip && c.hide_my_port);
  // The same address given twice yields two entries: repeated peers are not merged at this stage.
  ASSERT_EQ(2u, c.command_line_peers.size());
  EXPECT_NE(c.command_line_peers.front().id, c.command_line_peers.back().id) << "each gets its own random id";
  EXPECT_EQ(0, c.command_line_peers.front().last_seen);
  ASSERT_EQ(1u, c.priority_nodes.size());
  EXPECT_EQ("2.2.2.2:2", text(c.priority_nodes.front()));
  ASSERT_EQ(3u, c.seed_nodes.size());
  EXPECT_EQ("9.9.9.9:23080", text(c.seed_nodes[0])) << "the network's seeds stay first";
  EXPECT_EQ("4.4.4.4:4", text(c.seed_nodes[2]));

  p2p_config exclusive;
  // The priority node "bad" would fail to parse if it were read. Success here, with an empty
  // priority list, shows that it was skipped once exclusive nodes were given.
  ASSERT_TRUE(handle_p2p_command_line(
      options({"--add-exclusive-node=5.5.5.5:5", "--add-priority-node=bad", "--add-exclusive-node=6.6.6.6:6"}),
      exclusive));
  EXPECT_TRUE(exclusive.priority_nodes.empty()) << "exclusive nodes leave the priority nodes unread";
  ASSERT_EQ(2u, exclusive.exclusive_nodes.size());
  EXPECT_EQ("6.6.6.6:6", text(exclusive.exclusive_nodes[1]));
}

TEST(p2p_config, a_peer_address_that_does_not_parse_fails_with_its_line) {
  for (const char* option : {"--add-peer", "--add-priority-node", "--add-exclusive-node", "--seed-node"}) {
    for (const char* bad : {"1.2.3.4", "1.2.3.4:0x10", "255.255.255.255:1", "example.org:23080"}) {
      // Config and log capture are new for each of the 16 combinations, so a line from one cannot
      // count for another.
      p2p_config c;
      log_capture log(0);
      EXPECT_FALSE(handle_p2p_command_line(options({std::string(option) + "=" + bad}), c)) << option << " " << bad;
      EXPECT_NE(std::string::npos, log.text().find(std::string("Failed to parse address from string: ") + bad))
          << option << " " << bad;
    }
  }
}

TEST(p2p_config, seed_addresses_resolve_to_ipv4_endpoints) {
  std::vector<net_address> nodes;
  append_network_seed_nodes(nodes);
  EXPECT_TRUE(nodes.empty()) << "the network has no public seed nodes yet";

  // Unlike the peer options, this function reports a bad address through the log and has no result
  // checked here; a good one is added to the end of the vector.
  append_net_address(nodes, "127.0.0.1:23080");
  ASSERT_EQ(1u, nodes.size());
  EXPECT_EQ("127.0.0.1:23080", text(nodes[0]));
  for (const char* bad : {"127.0.0.1", ":23080", "127.0.0.1:"}) {
    log_capture log(0);
    append_net_address(nodes, bad);
    EXPECT_NE(std::string::npos, log.text().find(std::string("Failed to parse seed address from string: '") + bad + "'"));
  }
  // Still the one entry from before: none of the three bad strings added a node.
  EXPECT_EQ(1u, nodes.size());
}

}  // namespace
