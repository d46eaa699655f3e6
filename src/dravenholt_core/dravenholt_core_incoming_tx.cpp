// Transactions that reach the node as bytes: from peers, alone or with a block, and from RPC.
#include <mutex>
#include <unordered_set>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_core/reward.h"
#include "dravenholt_core/tx_checks.h"
#include "misc_log.h"

namespace dravenholt {

// Takes a transaction as bytes through size, parse and semantic checks and offers it to the pool
// unless the pool or the chain already has it. The steps run under m_incoming_tx_lock, and the
// first check that refuses marks tvc as failed and ends the call. A transaction already known
// gives true with no flag set, so tvc.m_added_to_pool, not the result, tells whether the pool took
// it. kept_by_block lifts the limit derived from the block size, but not the one on the raw blob,
// and is passed on to the pool.
bool core::handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, bool kept_by_block) {
  tvc = tx_verification_context();
  std::lock_guard<std::recursive_mutex> guard(m_incoming_tx_lock);
  // Before anything is parsed: an oversized blob costs nothing.
  if (tx_blob.size() > get_max_tx_size()) {
    LOG_PRINT_L0("WRONG TRANSACTION BLOB, too big size " << tx_blob.size() << ", rejected");
    tvc.m_verification_failed = true;
    return false;
  }
  crypto::hash tx_hash = null_hash;
  crypto::hash tx_prefix_hash = null_hash;
  transaction tx;
  if (!parse_tx_from_blob(tx, tx_hash, tx_prefix_hash, tx_blob)) {
    LOG_PRINT_L0("WRONG TRANSACTION BLOB, Failed to parse, rejected");
    tvc.m_verification_failed = true;
    return false;
  }
  check_tx_syntax(tx);
  if (!check_tx_semantic(tx, kept_by_block)) {
    LOG_PRINT_L0("WRONG TRANSACTION BLOB, Failed to check tx " << tx_hash << " semantic, rejected");
    tvc.m_verification_failed = true;
    return false;
  }
  const bool added = add_new_tx(tx, tx_hash, tx_prefix_hash, tx_blob.size(), tvc, kept_by_block);
  if (tvc.m_verification_failed)
    LOG_PRINT_RED_L0("Transaction verification failed: " << tx_hash);
  else if (tvc.m_verification_impossible)
    LOG_PRINT_RED_L0("Transaction verification impossible: " << tx_hash);
  if (tvc.m_added_to_pool) LOG_PRINT_L1("tx added: " << tx_hash);
  return added;
}

bool core::parse_tx_from_blob(transaction& tx, crypto::hash& tx_hash, crypto::hash& tx_prefix_hash,
                              const blobdata& blob) {
  return parse_and_validate_tx_from_blob(blob, tx, tx_hash, tx_prefix_hash);
}

bool core::check_tx_syntax(const transaction& /*tx*/) { return true; }

// The order matters: input types are settled before amounts are read from them, and overflow is
// ruled out before the sums are compared.
bool core::check_tx_semantic(const transaction& tx, bool kept_by_block) {
  if (tx.vin.empty()) {
    LOG_PRINT_RED_L0("tx with empty inputs, rejected for tx id= " << get_transaction_hash(tx));
    return false;
  }
  if (!check_inputs_types_supported(tx)) {
    LOG_PRINT_RED_L0("unsupported input types for tx id= " << get_transaction_hash(tx));
    return false;
  }
  if (!check_outs_valid(tx)) {
    LOG_PRINT_RED_L0("tx with invalid outputs, rejected for tx id= " << get_transaction_hash(tx));
    return false;
  }
  // Without this test a 64-bit sum could wrap: outputs of 2^64 - 1 and 2 would add up to 1 and
  // look covered by a small input.
  if (!check_money_overflow(tx)) {
    LOG_PRINT_RED_L0("tx have money overflow, rejected for tx id= " << get_transaction_hash(tx));
    return false;
  }
  uint64_t amount_in = 0;
  get_inputs_money_amount(tx, amount_in);
  uint64_t amount_out = 0;
  get_outs_money_amount(tx, amount_out);
  // Equal sums are refused too, so at least one unit is left over: 100 in and 99 out passes, 100
  // in and 100 out does not.
  if (amount_in <= amount_out) {
    LOG_PRINT_RED_L0("tx with wrong amounts: ins " << amount_in << ", outs " << amount_out
                                                   << ", rejected for tx id= " << get_transaction_hash(tx));
    return false;
  }
  if (!kept_by_block) {
    const uint64_t size = tx_to_blob(tx).size();
    const uint64_t limit = m_blockchain_storage.get_current_comulative_blocksize_limit() - 600;
    // With a block size limit of 20000 the bound is 19400: a transaction of 19399 bytes passes and
    // one of 19400 is refused.
    if (size >= limit) {
      LOG_PRINT_RED_L0("tx have to big size " << size << ", expected not bigger than " << limit);
      return false;
    }
  }
  return check_tx_inputs_keyimages_diff(tx);
}

// Refuses a transaction that carries the same key image twice, which would spend one output twice.
// Only inputs of this transaction are compared with each other.
bool core::check_tx_inputs_keyimages_diff(const transaction& tx) {
  std::unordered_set<crypto::key_image> images;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    // The pointer form of boost::get gives null for another input kind instead of throwing.
    CHECK_AND_ASSERT_MES(key_in != nullptr, false, wrong_input_kind_text(in));
    if (!images.insert(key_in->k_image).second) return false;
  }
  return true;
}

bool core::add_new_tx(const transaction& tx, const crypto::hash& tx_hash, const crypto::hash& /*tx_prefix_hash*/,
                      size_t blob_size, tx_verification_context& tvc, bool kept_by_block) {
  if (m_tx_pool.have_tx(tx_hash)) {
    LOG_PRINT_L2("tx " << tx_hash << "already have transaction in tx_pool");
    return true;
  }
  if (m_blockchain_storage.have_tx(tx_hash)) {
    LOG_PRINT_L2("tx " << tx_hash << " already have transaction in blockchain");
    return true;
  }
  return m_tx_pool.add_tx(tx, tx_hash, blob_size, tvc, kept_by_block);
}

// For a transaction that is already parsed: hash and size are worked out here. It neither resets
// tvc nor runs check_tx_semantic nor takes m_incoming_tx_lock, so those are up to the caller.
bool core::add_new_tx(const transaction& tx, tx_verification_context& tvc, bool kept_by_block) {
  crypto::hash tx_hash = null_hash;
  size_t blob_size = 0;
  get_transaction_hash(tx, tx_hash, blob_size);
  return add_new_tx(tx, tx_hash, get_transaction_prefix_hash(tx), blob_size, tvc, kept_by_block);
}

// Shares the lock with handle_incoming_tx, so a removal cannot fall in the middle of an arrival.
// What take_tx hands out is dropped.
bool core::remove_tx_from_pool(const crypto::hash& id) {
  std::lock_guard<std::recursive_mutex> guard(m_incoming_tx_lock);
  transaction tx;
  size_t blob_size = 0;
  uint64_t fee = 0;
  return m_tx_pool.take_tx(id, tx, blob_size, fee);
}

}  // namespace dravenholt
