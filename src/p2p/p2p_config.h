// The P2P node's options and the peers they name.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"
#include "p2p/p2p_protocol_types.h"

namespace p2p {

extern const command_line::arg_descriptor<std::string> arg_p2p_bind_ip;
extern const command_line::arg_descriptor<std::string> arg_p2p_bind_port;
extern const command_line::arg_descriptor<uint32_t> arg_p2p_external_port;
extern const command_line::arg_descriptor<bool> arg_p2p_allow_local_ip;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_peer;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_priority_node;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_exclusive_node;
extern const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_seed_node;
extern const command_line::arg_descriptor<bool> arg_p2p_hide_my_port;

// Registers the P2P options in their order.
void init_p2p_options(boost::program_options::options_description& desc);

struct p2p_config {
  std::string bind_ip;
  std::string bind_port;
  uint32_t external_port = 0;
  bool allow_local_ip = false;
  bool hide_my_port = false;
  std::list<net_address> priority_nodes;
  std::vector<net_address> exclusive_nodes;
  std::vector<net_address> seed_nodes;  // the network's first, then "seed-node"
  std::list<peerlist_entry> command_line_peers;  // "add-peer", each with a fresh random id
};

// Reads the options into config (seed nodes appended after those already there). False, with
// "Failed to parse address from string: " and the value, for a peer address that does not
// parse; exclusive nodes, when given, leave the priority nodes unread.
bool handle_p2p_command_line(const boost::program_options::variables_map& vm, p2p_config& config);

// Resolves "host:port" and appends every IPv4 result; failures are only logged.
void append_net_address(std::vector<net_address>& nodes, const std::string& addr);

// The network's built-in seed nodes, resolved and appended.
void append_network_seed_nodes(std::vector<net_address>& nodes);

}  // namespace p2p
