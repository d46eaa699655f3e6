// A node for the refresh benchmark: a chain of one-output coinbase blocks, one output in ten paying
// the owner, served over HTTP on 127.0.0.1 from answers built before the clock starts, so that
// the time measured is the wallet's.
#pragma once

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/tx_extra.h"
#include "foundation/loopback_http_server.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage.h"
#include "wallet/account.h"

namespace wallet_bench {

using namespace dravenholt;

template <class t_record>
std::string to_binary(const t_record& record) {
  keel::serialization::portable_storage document;
  record.store(document);
  std::string body;
  document.store_to_binary(body);
  return body;
}

class canned_node {
public:
  // Blocks per "/getblocks.bin" answer, as many as the node gives.
  static constexpr size_t batch = 200;
  static constexpr uint64_t coinbase_amount = 8000000000000;

  canned_node(const account_base& owner, size_t blocks, size_t owned_every) {
    block genesis;
    generate_genesis_block(genesis);
    add(genesis);
    const account_public_address& addr = owner.get_keys().m_account_address;
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    for (size_t h = 1; h <= blocks; ++h) {
      block b;
      b.major_version = 1;
      b.timestamp = now;
      b.prev_id = m_ids.back();
      b.nonce = static_cast<uint32_t>(h);
      transaction& tx = b.miner_tx;
      tx.version = 1;
      tx.unlock_time = h + 60;
      txin_gen in;
      in.height = h;
      tx.vin.push_back(in);
      keypair tx_key;
      crypto::generate_keys(tx_key.pub, tx_key.sec);
      add_tx_pub_key_to_extra(tx, tx_key.pub);
      txout_to_key target;
      const bool owned = h % owned_every == 0;
      if (owned) {
        crypto::key_derivation derivation;
        crypto::generate_key_derivation(addr.m_view_public_key, tx_key.sec, derivation);
        crypto::derive_public_key(derivation, 0, addr.m_spend_public_key, target.key);
      } else {
        crypto::secret_key unused;
        crypto::generate_keys(target.key, unused);
      }
      tx_out out;
      out.amount = coinbase_amount;
      out.target = target;
      tx.vout.push_back(out);
      m_tx_keys.push_back(tx_key.pub);
      if (owned) {
        COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
        req.txid = get_transaction_hash(tx);
        COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
        res.o_indexes.push_back(h - 1);
        res.status = CORE_RPC_STATUS_OK;
        m_replies["/get_o_indexes.bin" + to_binary(req)] = reply(to_binary(res));
        ++m_owned;
      }
      add(b);
    }
    // The answers to the downloads of a wallet that starts at the genesis block: each starts at
    // the wallet's top block, which the wallet already holds.
    for (size_t start = 0; start + 1 < m_ids.size(); start += batch - 1) {
      COMMAND_RPC_GET_BLOCKS_FAST::response res;
      for (size_t h = start; h < m_ids.size() && h < start + batch; ++h) res.blocks.push_back(m_entries[h]);
      res.start_height = start;
      res.current_height = m_ids.size();
      res.status = CORE_RPC_STATUS_OK;
      m_blocks_replies[m_ids[start]] = reply(to_binary(res));
    }
    COMMAND_RPC_GET_BLOCKS_FAST::response top;
    top.blocks.push_back(m_entries.back());
    top.start_height = m_ids.size() - 1;
    top.current_height = m_ids.size();
    top.status = CORE_RPC_STATUS_OK;
    m_blocks_replies[m_ids.back()] = reply(to_binary(top));
  }
  canned_node(const canned_node&) = delete;
  canned_node& operator=(const canned_node&) = delete;

  std::string address() const { return m_server.address(); }
  size_t blocks() const { return m_ids.size() - 1; }
  size_t owned() const { return m_owned; }
  // The transaction keys of the chain's coinbases, for the derivation yardstick.
  const std::vector<crypto::public_key>& tx_keys() const { return m_tx_keys; }

private:
  static std::string reply(const std::string& body) { return test::loopback_http_server::ok_response(body); }
  void add(const block& b) {
    block_complete_entry entry;
    entry.block = block_to_blob(b);
    m_entries.push_back(entry);
    m_ids.push_back(get_block_hash(b));
  }

  // The prebuilt answer, found by the request's bytes or by the wallet's top block id.
  const std::string* answer(const std::string& path, const std::string& body) const {
    if (path == "/getblocks.bin") {
      keel::serialization::portable_storage document;
      COMMAND_RPC_GET_BLOCKS_FAST::request req;
      if (!document.load_from_binary(body) || !req.load(document) || req.block_ids.empty()) return nullptr;
      const auto it = m_blocks_replies.find(req.block_ids.front());
      return it == m_blocks_replies.end() ? nullptr : &it->second;
    }
    const auto it = m_replies.find(path + body);
    return it == m_replies.end() ? nullptr : &it->second;
  }

  std::vector<block_complete_entry> m_entries;
  std::vector<crypto::hash> m_ids;
  std::vector<crypto::public_key> m_tx_keys;
  std::unordered_map<crypto::hash, std::string> m_blocks_replies;
  std::unordered_map<std::string, std::string> m_replies;
  size_t m_owned = 0;
  // Last: its threads end before the answers they send go.
  test::loopback_http_server m_server{[this](const std::string& path, const std::string& body, std::string& response) {
    const std::string* prebuilt = answer(path, body);
    if (prebuilt) response = *prebuilt;
    return prebuilt != nullptr;
  }};
};

}  // namespace wallet_bench
