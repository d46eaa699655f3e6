// The transaction, key-image and per-amount output indexes of the main chain. Transactions join
// them coinbase first and leave them in reverse, so a leaving transaction's outputs are always
// the last ones of their amounts' lists.
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/money.h"
#include "dravenholt_core/tx_checks.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

// Keeps three indexes in step as transactions join and leave the main chain: the spent key images,
// the stored transactions, and a list of outputs for each amount. Adding marks the images, stores
// the entry, then appends its outputs and writes their positions back into that entry. Removal
// works from the stored copy: it releases the images, offers the transaction to the pool, pops its
// outputs and erases the entry last. Popping touches only the newest entries, so transactions must
// leave in the exact reverse of the order they joined.
bool blockchain_storage::add_transaction_from_block(const transaction& tx, const crypto::hash& tx_id,
                                                    const crypto::hash& bl_id, uint64_t bl_height) {
  guard_type guard(m_blockchain_lock);
  // Only the images this call marked are released on failure: an image that was already spent
  // belongs to an earlier transaction and must stay.
  std::vector<crypto::key_image> marked;
  auto release_marked = [&] {
    for (const crypto::key_image& image : marked) m_spent_keys.erase(image);
  };
  for (const txin_variant& in : tx.vin) {
    if (boost::get<txin_gen>(&in) != nullptr) continue;
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    bool ok = key_in != nullptr;
    // One insert both tests and marks, so the same image used twice within this transaction is
    // refused too, at its second appearance.
    if (ok && !m_spent_keys.insert(key_in->k_image).second) {
      LOG_PRINT_L0("tx with id: " << tx_id << " in block id: " << bl_id
                                  << " have input marked as spent with key image: " << key_in->k_image
                                  << ", block declined");
      ok = false;
    }
    if (!ok) {
      LOG_ERROR("critical internal error: add_transaction_input_visitor failed. but here key_images should be shecked");
      release_marked();
      return false;
    }
    marked.push_back(key_in->k_image);
  }

  transaction_chain_entry entry;
  entry.tx = tx;
  entry.keeper_block_height = bl_height;
  const auto inserted = m_transactions.emplace(tx_id, std::move(entry));
  if (!inserted.second) {
    LOG_PRINT_L0("tx with id: " << tx_id << " in block id: " << bl_id << " already in blockchain");
    // The images just marked belong to this refused copy, not to the entry already stored.
    release_marked();
    return false;
  }
  // The positions are written straight into the stored entry, since the local one has been moved
  // from.
  push_transaction_to_global_outs_index(tx, tx_id, inserted.first->second.global_output_indexes);

  uint64_t outs_amount = 0;
  get_outs_money_amount(tx, outs_amount);
  LOG_PRINT_L2("Added transaction to blockchain history:\ntx_id: "
               << tx_id << "\ninputs: " << tx.vin.size() << ", outs: " << tx.vout.size()
               << ", spend money: " << print_money(outs_amount) << "(fee: "
               << (is_coinbase(tx) ? std::string("0[coinbase]") : print_money(get_tx_fee(tx))) << ")");
  return true;
}

bool blockchain_storage::push_transaction_to_global_outs_index(const transaction& tx, const crypto::hash& tx_id,
                                                               std::vector<uint64_t>& global_indexes) {
  guard_type guard(m_blockchain_lock);
  for (size_t i = 0; i < tx.vout.size(); ++i) {
    auto& outputs = m_outputs[tx.vout[i].amount];
    outputs.emplace_back(tx_id, i);
    // The global index is the output's position in its amount's list. If amount 5 already has 7
    // entries, two new outputs of 5 get 7 and 8; an output of another amount counts in its own
    // list.
    global_indexes.push_back(outputs.size() - 1);
  }
  return true;
}

bool blockchain_storage::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<uint64_t>& indexs) const {
  guard_type guard(m_blockchain_lock);
  const auto it = m_transactions.find(tx_id);
  if (it == m_transactions.end()) {
    LOG_PRINT_RED_L0("warning: get_tx_outputs_gindexs failed to find transaction with id = " << tx_id);
    return false;
  }
  CHECK_AND_ASSERT_MES(!it->second.global_output_indexes.empty(), false,
                       "internal error: global indexes for transaction " << tx_id << " is empty");
  // Position k answers for vout[k], as the indexes were pushed in output order. The caller's
  // vector is replaced only on success.
  indexs = it->second.global_output_indexes;
  return true;
}

// Undoes a block from the end: with a count of 2 it removes tx_hashes[1], tx_hashes[0] and then
// the coinbase, which joined first. The count lets a half-entered block be undone; 0 removes the
// coinbase alone.
bool blockchain_storage::purge_block_data_from_blockchain(const block& b, size_t processed_tx_count) {
  pool_and_chain_guard guard(*this);
  CHECK_AND_ASSERT_MES(processed_tx_count <= b.tx_hashes.size(), false,
                       "wrong processed_tx_count in purge_block_data_from_blockchain");
  bool res = true;
  // The call stands left of && so that an earlier failure does not stop the remaining removals.
  for (size_t i = processed_tx_count; i != 0; --i) res = purge_transaction_from_blockchain(b.tx_hashes[i - 1]) && res;
  res = purge_transaction_from_blockchain(get_transaction_hash(b.miner_tx)) && res;
  return res;
}

bool blockchain_storage::purge_transaction_from_blockchain(const crypto::hash& tx_id) {
  pool_and_chain_guard guard(*this);
  const auto it = m_transactions.find(tx_id);
  CHECK_AND_ASSERT_MES(it != m_transactions.end(), false,
                       "purge_block_data_from_blockchain: transaction not found in blockchain index!!");
  const transaction& tx = it->second.tx;
  // Images go first, so a lookup of them during add_tx below no longer finds them spent by this
  // very transaction.
  purge_transaction_keyimages_from_blockchain(tx, true);

  bool res = true;
  if (!is_coinbase(tx)) {
    tx_verification_context tvc;
    if (!m_tx_pool.add_tx(tx, tvc, true)) {
      // The transaction leaves the chain all the same: an entry without its key images and
      // outputs would leave the indexes half-removed.
      LOG_ERROR("purge_block_data_from_blockchain: failed to add transaction to transaction pool");
      res = false;
    }
  }
  res = pop_transaction_from_global_index(tx, tx_id) && res;
  // tx refers into this entry, so nothing may read it after the erase.
  m_transactions.erase(it);
  LOG_PRINT_L1("Removed transaction from blockchain history:\n" << tx_id);
  return res;
}

// With strict set, the first input of an unknown kind or with an absent image ends the walk with
// false. Without it such inputs are passed over and the result is true.
bool blockchain_storage::purge_transaction_keyimages_from_blockchain(const transaction& tx, bool strict) {
  guard_type guard(m_blockchain_lock);
  for (const txin_variant& in : tx.vin) {
    if (boost::get<txin_gen>(&in) != nullptr) continue;
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    bool ok = key_in != nullptr;
    if (ok && m_spent_keys.erase(key_in->k_image) == 0 && strict) {
      LOG_ERROR("purge_block_data_from_blockchain: key image in transaction not found");
      ok = false;
    }
    if (!ok && strict) {
      LOG_ERROR("failed to process purge_transaction_visitor");
      return false;
    }
  }
  return true;
}

bool blockchain_storage::pop_transaction_from_global_index(const transaction& tx, const crypto::hash& tx_id) {
  guard_type guard(m_blockchain_lock);
  // Every output is checked before any is removed, so a mismatch leaves the lists whole.
  std::map<uint64_t, size_t> depth;
  for (size_t i = tx.vout.size(); i != 0; --i) {
    const size_t out_index = i - 1;
    const uint64_t amount = tx.vout[out_index].amount;
    const auto it = m_outputs.find(amount);
    CHECK_AND_ASSERT_MES(it != m_outputs.end(), false, "transactions outs global index consistency broken");
    const auto& outputs = it->second;
    // Counts how many of this transaction's outputs share the amount so far, walking backwards.
    // For amounts 5, 5, 7 and ten entries under 5, vout[1] must be entry 9 and vout[0] entry 8.
    const size_t from_end = ++depth[amount];
    CHECK_AND_ASSERT_MES(outputs.size() >= from_end, false,
                         "transactions outs global index: empty index for amount: " << amount);
    const auto& pair = outputs[outputs.size() - from_end];
    CHECK_AND_ASSERT_MES(pair.first == tx_id, false,
                         "transactions outs global index consistency broken: tx id missmatch");
    CHECK_AND_ASSERT_MES(pair.second == out_index, false,
                         "transactions outs global index consistency broken: in transaction index missmatch");
  }
  // Emptied lists stay in the map, so finding an amount there does not mean it has outputs.
  for (size_t i = tx.vout.size(); i != 0; --i) m_outputs[tx.vout[i - 1].amount].pop_back();
  return true;
}

}  // namespace dravenholt
