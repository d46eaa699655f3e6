/*
 * Turns the P2P command-line options into a p2p_config and the host names of seed nodes into
 * addresses. The options are registered before the command line is parsed, and the parsed values
 * are then read back through the same descriptors. Peers given as options go through a string
 * parser, where one bad value fails the whole call. Seed names go through the system resolver
 * instead, where a failure is logged and costs just that one seed.
 */
#include "p2p/p2p_config.h"

#include <arpa/inet.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "crypto/random.h"
#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"
#include "string_tools.h"

namespace p2p {

const command_line::arg_descriptor<std::string> arg_p2p_bind_ip = {"p2p-bind-ip", "Interface for p2p network protocol",
                                                                   "0.0.0.0", false};
// The port is held as text, so the numeric default is converted to fit the descriptor's type.
const command_line::arg_descriptor<std::string> arg_p2p_bind_port = {
    "p2p-bind-port", "Port for p2p network protocol", std::to_string(dravenholt::P2P_DEFAULT_PORT), false};
const command_line::arg_descriptor<uint32_t> arg_p2p_external_port = {
    "p2p-external-port", "External port for p2p network protocol (if port forwarding used with NAT)", 0, false};
const command_line::arg_descriptor<bool> arg_p2p_allow_local_ip = {
    "allow-local-ip", "Allow local ip add to peer list, mostly in debug purposes", false, false};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_peer = {"add-peer",
                                                                                 "Manually add peer to local peerlist"};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_priority_node = {
    "add-priority-node", "Specify list of peers to connect to and attempt to keep the connection open"};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_add_exclusive_node = {
    "add-exclusive-node",
    "Specify list of peers to connect to only. If this option is given the options add-priority-node and seed-node "
    "are ignored"};
const command_line::arg_descriptor<std::vector<std::string>> arg_p2p_seed_node = {
    "seed-node", "Connect to a node to retrieve peer addresses, and disconnect"};
const command_line::arg_descriptor<bool> arg_p2p_hide_my_port = {
    "hide-my-port", "Do not announce yourself as peerlist candidate", false, false};

// Each descriptor that handle_p2p_command_line reads is registered here, so a new option needs a
// line in both functions.
void init_p2p_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_p2p_bind_ip);
  command_line::add_arg(desc, arg_p2p_bind_port);
  command_line::add_arg(desc, arg_p2p_external_port);
  command_line::add_arg(desc, arg_p2p_allow_local_ip);
  command_line::add_arg(desc, arg_p2p_add_peer);
  command_line::add_arg(desc, arg_p2p_add_priority_node);
  command_line::add_arg(desc, arg_p2p_add_exclusive_node);
  command_line::add_arg(desc, arg_p2p_seed_node);
  command_line::add_arg(desc, arg_p2p_hide_my_port);
}

namespace {

// A template because the priority nodes are kept in a list and the exclusive and seed nodes in
// vectors. Parsing stops at the first bad value: if the second of three is malformed, the first is
// already in the container when false comes back.
template <class container_t>
bool parse_peers_and_add_to_container(const boost::program_options::variables_map& vm,
                                      const command_line::arg_descriptor<std::vector<std::string>>& arg,
                                      container_t& container) {
  for (const std::string& value : command_line::get_arg(vm, arg)) {
    net_address na{};
    CHECK_AND_ASSERT_MES(keel::string_tools::parse_peer_from_string(na.ip, na.port, value), false,
                         "Failed to parse address from string: " << value);
    container.push_back(na);
  }
  return true;
}

}  // namespace

// Config is filled step by step, so after a false return the values read before the bad one are
// already stored and the later fields keep what they held.
bool handle_p2p_command_line(const boost::program_options::variables_map& vm, p2p_config& config) {
  config.bind_ip = command_line::get_arg(vm, arg_p2p_bind_ip);
  config.bind_port = command_line::get_arg(vm, arg_p2p_bind_port);
  config.external_port = command_line::get_arg(vm, arg_p2p_external_port);
  config.allow_local_ip = command_line::get_arg(vm, arg_p2p_allow_local_ip);
  for (const std::string& value : command_line::get_arg(vm, arg_p2p_add_peer)) {
    peerlist_entry pe{};
    CHECK_AND_ASSERT_MES(keel::string_tools::parse_peer_from_string(pe.adr.ip, pe.adr.port, value), false,
                         "Failed to parse address from string: " << value);
    // The option names an address but no peer id, so a random one fills the field. An address
    // given twice makes two entries, since nothing here looks for duplicates.
    pe.id = crypto::rand<uint64_t>();
    pe.last_seen = 0;
    config.command_line_peers.push_back(pe);
  }
  // The choice rests on whether any exclusive node was given, not on whether it parses. A
  // malformed priority node therefore goes unreported when exclusive nodes are present.
  if (!command_line::get_arg(vm, arg_p2p_add_exclusive_node).empty()) {
    if (!parse_peers_and_add_to_container(vm, arg_p2p_add_exclusive_node, config.exclusive_nodes)) return false;
  } else if (!parse_peers_and_add_to_container(vm, arg_p2p_add_priority_node, config.priority_nodes)) {
    return false;
  }
  // Seed nodes are parsed even when exclusive nodes were given, so a malformed one still fails the
  // call.
  if (!parse_peers_and_add_to_container(vm, arg_p2p_seed_node, config.seed_nodes)) return false;
  config.hide_my_port = command_line::get_arg(vm, arg_p2p_hide_my_port);
  return true;
}

// The lookup is synchronous and blocks the caller until the resolver answers. Results are appended
// without a check for duplicates, so one name can add several nodes.
void append_net_address(std::vector<net_address>& nodes, const std::string& addr) {
  // The last colon splits the text: "node:8080" has it at 4, giving "node" and "8080". ":8080" and
  // "node:" are refused because one side would be empty.
  const size_t colon = addr.rfind(':');
  CHECK_AND_ASSERT_MES_NO_RET(colon != std::string::npos && colon != 0 && colon + 1 != addr.size(),
                              "Failed to parse seed address from string: '" << addr << "'");
  const std::string host = addr.substr(0, colon);
  const std::string port = addr.substr(colon + 1);
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  // The error_code overload reports a failed lookup through ec instead of throwing, which lets the
  // remaining seeds be tried.
  const auto results = resolver.resolve(host, port, ec);
  if (ec) {
    LOG_PRINT_L0("Failed to resolve host name '" << host << "': " << ec.message() << ":" << ec.value());
    return;
  }
  for (const auto& result : results) {
    const auto endpoint = result.endpoint();
    if (!endpoint.address().is_v4()) {
      LOG_PRINT_L2("IPv6 doesn't supported, skip '" << host << "' -> " << endpoint.address().to_string());
      continue;
    }
    net_address na{};
    na.ip = htonl(endpoint.address().to_v4().to_uint());
    na.port = endpoint.port();
    nodes.push_back(na);
    LOG_PRINT_L4("Added seed node: " << endpoint.address().to_string() << ":" << na.port);
  }
}

void append_network_seed_nodes(std::vector<net_address>& nodes) {
  for (const char* seed : dravenholt::NETWORK_SEED_NODES) append_net_address(nodes, seed);
}

}  // namespace p2p
