// A node for the wallet tests: a chain of hand-made blocks served over HTTP on 127.0.0.1 with the
// four calls the wallet makes ("/getblocks.bin", "/get_o_indexes.bin", "/getrandom_outs.bin",
// "/sendrawtransaction"). A test can make any call fail (no answer), or answer it itself.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/tx_extra.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "foundation/loopback_http_server.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage.h"

namespace wallet_tests {

using namespace dravenholt;

// A transaction with a coinbase input at height that pays amounts to addr, one output each,
// spendable at once. Extra: the transaction key, then the nonce when one is given.
inline transaction make_payment(const account_public_address& addr, const std::vector<uint64_t>& amounts,
                                size_t height, const std::string& nonce = std::string()) {
  transaction tx;
  tx.version = 1;
  tx.unlock_time = 0;
  txin_gen in;
  in.height = height;
  tx.vin.push_back(in);
  keypair tx_key;
  crypto::generate_keys(tx_key.pub, tx_key.sec);
  add_tx_pub_key_to_extra(tx, tx_key.pub);
  if (!nonce.empty()) add_extra_nonce_to_tx_extra(tx.extra, nonce);
  crypto::key_derivation derivation;
  crypto::generate_key_derivation(addr.m_view_public_key, tx_key.sec, derivation);
  for (size_t i = 0; i < amounts.size(); ++i) {
    txout_to_key target;
    crypto::derive_public_key(derivation, i, addr.m_spend_public_key, target.key);
    tx_out out;
    out.amount = amounts[i];
    out.target = target;
    tx.vout.push_back(out);
  }
  return tx;
}

// A transaction that spends the outputs with these key images (no signatures: the wallet does not
// check them) and pays nothing to anyone the tests know.
inline transaction make_spend(const std::vector<std::pair<crypto::key_image, uint64_t>>& images) {
  transaction tx;
  tx.version = 1;
  keypair tx_key;
  crypto::generate_keys(tx_key.pub, tx_key.sec);
  add_tx_pub_key_to_extra(tx, tx_key.pub);
  for (const auto& image : images) {
    txin_to_key in;
    in.amount = image.second;
    in.key_offsets.push_back(0);
    in.k_image = image.first;
    tx.vin.push_back(in);
    tx.signatures.emplace_back(1);
  }
  return tx;
}

inline std::string payment_id_nonce(const crypto::hash& payment_id) {
  std::string nonce;
  set_payment_id_to_tx_extra_nonce(nonce, payment_id);
  return nonce;
}

class fake_node {
public:
  // Returns true when it answered (reply set), false to let the node answer.
  typedef std::function<bool(const std::string& path, const std::string& body, std::string& reply)> hook_t;

  fake_node() {
    block genesis;
    generate_genesis_block(genesis);
    m_blocks.push_back(genesis);
    block_complete_entry entry;
    entry.block = block_to_blob(genesis);
    m_entries.push_back(entry);
    m_ids.push_back(get_block_hash(genesis));
  }
  fake_node(const fake_node&) = delete;
  fake_node& operator=(const fake_node&) = delete;

  std::string address() const { return m_server.address(); }

  // Appends a block over the current top (or over the block at parent_height, dropping the blocks
  // above it: a chain switch). tx_hashes is the list of txs unless given.
  crypto::hash add_block(const transaction& miner_tx, const std::vector<transaction>& txs = {},
                         const std::vector<crypto::hash>* tx_hashes = nullptr) {
    std::lock_guard<std::mutex> guard(m_lock);
    block b;
    b.major_version = 1;
    b.timestamp = m_block_time != 0 ? m_block_time : static_cast<uint64_t>(std::time(nullptr));
    b.prev_id = m_ids.back();
    b.nonce = ++m_nonce;
    b.miner_tx = miner_tx;
    block_complete_entry entry;
    for (const transaction& tx : txs) {
      b.tx_hashes.push_back(get_transaction_hash(tx));
      entry.txs.push_back(tx_to_blob(tx));
    }
    if (tx_hashes) b.tx_hashes = *tx_hashes;
    entry.block = block_to_blob(b);
    index_outputs(miner_tx);
    for (const transaction& tx : txs) index_outputs(tx);
    m_blocks.push_back(b);
    m_entries.push_back(entry);
    m_ids.push_back(get_block_hash(b));
    return m_ids.back();
  }
  // The timestamp of the blocks added from now on; 0: the clock's time as each is added.
  void set_block_time(uint64_t timestamp) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_block_time = timestamp;
  }
  // An empty block: a coinbase without outputs.
  crypto::hash add_empty_block() {
    transaction miner;
    miner.version = 1;
    txin_gen in;
    in.height = height();
    miner.vin.push_back(in);
    keypair tx_key;
    crypto::generate_keys(tx_key.pub, tx_key.sec);
    add_tx_pub_key_to_extra(miner, tx_key.pub);
    return add_block(miner);
  }
  // Changes what the node serves for the block at height (its blob, its transactions' blobs);
  // its id stays what it was.
  void edit_entry(size_t height, const std::function<void(block_complete_entry&)>& edit) {
    std::lock_guard<std::mutex> guard(m_lock);
    edit(m_entries.at(height));
  }
  // Drops the blocks from height on (the next add_block builds a competing branch).
  void pop_to(size_t new_height) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_blocks.resize(new_height);
    m_entries.resize(new_height);
    m_ids.resize(new_height);
  }
  std::vector<block_complete_entry> entries_from(size_t from) {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::vector<block_complete_entry>(m_entries.begin() + static_cast<std::ptrdiff_t>(from), m_entries.end());
  }
  size_t height() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ids.size();
  }
  void set_hook(hook_t hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
  }
  void set_batch(size_t batch) { m_batch = batch; }
  std::vector<std::string> sent_txs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sent;
  }
  int calls(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls[path];
  }
  std::string send_status = "OK";

  template <class t_record>
  static std::string to_binary(const t_record& record) {
    keel::serialization::portable_storage document;
    record.store(document);
    std::string body;
    document.store_to_binary(body);
    return body;
  }
  template <class t_record>
  static bool from_binary(const std::string& body, t_record& record) {
    keel::serialization::portable_storage document;
    return document.load_from_binary(body) && record.load(document);
  }

private:
  void index_outputs(const transaction& tx) {
    std::vector<uint64_t> indexes;
    for (const tx_out& out : tx.vout) indexes.push_back(m_next_index[out.amount]++);
    m_o_indexes[get_transaction_hash(tx)] = indexes;
  }

  // Empty reply with false: no answer, the connection is closed.
  bool answer(const std::string& path, const std::string& body, std::string& reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_calls[path];
    if (m_hook && m_hook(path, body, reply)) return !reply.empty();
    if (path == "/getblocks.bin") {
      COMMAND_RPC_GET_BLOCKS_FAST::request req;
      if (!from_binary(body, req)) return false;
      COMMAND_RPC_GET_BLOCKS_FAST::response res;
      size_t start = 0;
      for (const crypto::hash& id : req.block_ids) {
        bool found = false;
        for (size_t h = 0; h < m_ids.size(); ++h)
          if (m_ids[h] == id) {
            start = h;
            found = true;
            break;
          }
        if (found) break;
      }
      for (size_t h = start; h < m_ids.size() && h < start + m_batch; ++h) res.blocks.push_back(m_entries[h]);
      res.start_height = start;
      res.current_height = m_ids.size();
      res.status = CORE_RPC_STATUS_OK;
      reply = to_binary(res);
      return true;
    }
    if (path == "/get_o_indexes.bin") {
      COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
      if (!from_binary(body, req)) return false;
      COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
      auto it = m_o_indexes.find(req.txid);
      if (it != m_o_indexes.end()) res.o_indexes = it->second;
      res.status = it != m_o_indexes.end() ? CORE_RPC_STATUS_OK : "Failed";
      reply = to_binary(res);
      return true;
    }
    if (path == "/sendrawtransaction") {
      const size_t key = body.find("\"tx_as_hex\"");
      const size_t open = key == std::string::npos ? key : body.find('"', body.find(':', key));
      if (open != std::string::npos) m_sent.push_back(body.substr(open + 1, body.find('"', open + 1) - open - 1));
      reply = "{\"status\":\"" + send_status + "\"}";
      return true;
    }
    return false;
  }

  std::mutex m_lock;
  std::vector<block> m_blocks;
  std::vector<block_complete_entry> m_entries;
  std::vector<crypto::hash> m_ids;
  std::map<uint64_t, uint64_t> m_next_index;
  std::unordered_map<crypto::hash, std::vector<uint64_t>> m_o_indexes;
  std::map<std::string, int> m_calls;
  std::vector<std::string> m_sent;
  hook_t m_hook;
  uint32_t m_nonce = 0;
  uint64_t m_block_time = 0;
  std::atomic<size_t> m_batch{20};
  // Last: its threads end before the chain they serve goes.
  test::loopback_http_server m_server{[this](const std::string& path, const std::string& body, std::string& response) {
    std::string reply;
    if (!answer(path, body, reply)) return false;
    response = test::loopback_http_server::ok_response(reply);
    return true;
  }};
};

}  // namespace wallet_tests
