// Whole nodes (core, synchronisation protocol, P2P node) wired as the node program wires them,
// bound to 127.0.0.1, for tests and benchmarks. Free of the test framework: failures throw.
#pragma once

#include <boost/program_options.hpp>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_core/tx_extra.h"
#include "dravenholt_protocol/dravenholt_protocol_handler.h"
#include "foundation/temp_dir.h"
#include "node/spend_coinbase.h"
#include "sync/core_link.h"
#include "p2p/net_node.h"
#include "p2p_options.h"

namespace p2p_full_nodes {

using namespace dravenholt;
typedef t_dravenholt_protocol_handler<core> protocol_t;
typedef p2p::node_server<protocol_t> full_node_server;

inline account_keys make_account() {
  account_keys acc;
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_spend_public_key, acc.m_spend_secret_key);
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_view_public_key, acc.m_view_secret_key);
  return acc;
}


// Wired as the node program wires them: the protocol relays for the core and reaches peers
// through the P2P node.
struct full_node {
  explicit full_node(const std::vector<std::string>& p2p_extra = {})
      : c(nullptr), protocol(c), p2p_node(protocol), m_miner(make_account()) {
    c.set_dravenholt_protocol(&protocol);
    if (!c.init(sync_test::core_options(dir.str()))) throw std::runtime_error("the core did not start");
    protocol.attach_endpoint(&p2p_node);
    std::vector<std::string> args = {"--data-dir=" + dir.str(), "--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0",
                                     "--allow-local-ip"};
    args.insert(args.end(), p2p_extra.begin(), p2p_extra.end());
    if (!p2p_node.init(p2p_node_tests::node_options(args))) throw std::runtime_error("the P2P node did not start");
    if (!p2p_node.get_net_server().run_server(4, false)) throw std::runtime_error("no P2P workers");
  }
  ~full_node() {
    p2p_node.send_stop_signal();
    p2p_node.deinit();
    protocol.attach_endpoint(nullptr);
    c.set_dravenholt_protocol(nullptr);
    c.deinit();
  }


  // A block of our own template, dated in the past so that the difficulty stays 1.
  block next_block() { return sync_test::dated_template(c, m_miner.m_account_address, m_base_time); }
  void mine(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const block b = next_block();
      block_verification_context bvc;
      if (!c.handle_incoming_block(block_to_blob(b), bvc, true) || !bvc.m_added_to_main)
        throw std::runtime_error("a mined block was refused");
      coinbases.push_back(b.miner_tx);
    }
  }
  // Spends the largest output of the first coinbase to a fresh account.
  transaction spend_first_coinbase(uint64_t fee) {
    transaction tx;
    if (!node_tests::spend_coinbase(c, m_miner, coinbases.at(0), fee, {}, make_account().m_account_address, tx))
      throw std::runtime_error("no transaction");
    return tx;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(p2p_node.get_this_peer_port()); }

  temp_dir dir;
  core c;
  protocol_t protocol;
  full_node_server p2p_node;
  account_keys m_miner;
  std::vector<transaction> coinbases;
  // Room for 5000 blocks before their dates reach the present.
  const uint64_t m_base_time = static_cast<uint64_t>(::time(nullptr)) - 120 * 5000;
};

}  // namespace p2p_full_nodes
