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
#include "p2p/net_node.h"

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

inline boost::program_options::variables_map core_options(const std::string& data_dir) {
  namespace po = boost::program_options;
  po::options_description desc;
  command_line::add_arg(desc, command_line::arg_data_dir);
  core::init_options(desc);
  miner::init_options(desc);
  po::variables_map vm;
  po::store(po::command_line_parser(std::vector<std::string>{"--data-dir=" + data_dir}).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

// Wired as the node program wires them: the protocol relays for the core and reaches peers
// through the P2P node.
struct full_node {
  explicit full_node(const std::vector<std::string>& p2p_extra = {})
      : c(nullptr), protocol(c), p2p_node(protocol), m_miner(make_account()) {
    c.set_dravenholt_protocol(&protocol);
    if (!c.init(core_options(dir.str()))) throw std::runtime_error("the core did not start");
    protocol.attach_endpoint(&p2p_node);
    std::vector<std::string> args = {"--data-dir=" + dir.str(), "--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0",
                                     "--allow-local-ip"};
    args.insert(args.end(), p2p_extra.begin(), p2p_extra.end());
    if (!p2p_node.init(node_options_full(args))) throw std::runtime_error("the P2P node did not start");
    if (!p2p_node.get_net_server().run_server(4, false)) throw std::runtime_error("no P2P workers");
  }
  ~full_node() {
    p2p_node.send_stop_signal();
    p2p_node.deinit();
    protocol.attach_endpoint(nullptr);
    c.set_dravenholt_protocol(nullptr);
    c.deinit();
  }

  static boost::program_options::variables_map node_options_full(const std::vector<std::string>& args) {
    namespace po = boost::program_options;
    po::options_description desc;
    command_line::add_arg(desc, command_line::arg_data_dir);
    full_node_server::init_options(desc);
    po::variables_map vm;
    po::store(po::command_line_parser(args).options(desc).run(), vm);
    po::notify(vm);
    return vm;
  }

  // A block of our own template, dated in the past so that the difficulty stays 1.
  block next_block() {
    block b;
    difficulty_type di = 0;
    uint64_t height = 0;
    if (!c.get_block_template(b, m_miner.m_account_address, di, height, blobdata()))
      throw std::runtime_error("no block template");
    b.timestamp = m_base_time + 120 * height;
    return b;
  }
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
    const transaction& cb = coinbases.at(0);
    size_t best = 0;
    for (size_t i = 0; i < cb.vout.size(); ++i)
      if (cb.vout[i].amount > cb.vout[best].amount) best = i;
    std::vector<uint64_t> indexes;
    if (!c.get_tx_outputs_gindexs(get_transaction_hash(cb), indexes)) throw std::runtime_error("no output indexes");
    tx_source_entry src;
    src.outputs.emplace_back(indexes.at(best), boost::get<txout_to_key>(cb.vout[best].target).key);
    src.real_output = 0;
    src.real_out_tx_key = get_tx_pub_key_from_extra(cb);
    src.real_output_in_tx_index = best;
    src.amount = cb.vout[best].amount;
    std::vector<tx_destination_entry> dests;
    dests.emplace_back(src.amount - fee, make_account().m_account_address);
    transaction tx;
    if (!construct_tx(m_miner, {src}, dests, {}, tx, 0)) throw std::runtime_error("no transaction");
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
