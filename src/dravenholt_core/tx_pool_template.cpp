// Choosing the pool's transactions for a block template.
#include <algorithm>

#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

// Fills a block template from the pool in hash-map order, not by fee, passing over entries that do
// not fit or qualify. Each candidate that meets the size and fee limits goes through
// is_transaction_ready_to_go, which keeps what it learnt in the entry so that later templates can
// skip the costly input check. The pool lock is held for the whole selection.
bool tx_memory_pool::fill_block_template(block& bl, size_t median_size, uint64_t /*already_generated_coins*/,
                                         size_t& total_size, uint64_t& fee) {
  guard_type guard(m_transactions_lock);
  total_size = 0;
  fee = 0;
  const uint64_t m = median_size;
  // Blocks above the median pay a penalty; these bounds keep a template near it.
  const uint64_t total_budget = 2 * m > 600 ? 2 * m - 600 : 0;
  const uint64_t per_transaction = std::max<uint64_t>(24400, m * 125 / 100 > 600 ? m * 125 / 100 - 600 : 0);
  // For a median of 10000 the budget is 19400, the per-transaction limit 24400 and this cap 13000,
  // so the cap decides; selection ends once the total has passed 10000.
  const uint64_t total_cap = m * 130 / 100;
  const uint64_t stop_mark = m;

  std::unordered_set<crypto::key_image> k_images;
  for (auto& entry : m_transactions) {
    tx_details& d = entry.second;
    if (total_size + d.blob_size > total_budget) continue;
    if (d.fee < TEMPLATE_MIN_FEE) continue;
    if (d.blob_size > per_transaction) continue;
    if (total_size + d.blob_size > total_cap) continue;
    if (total_size > stop_mark) break;
    if (!is_transaction_ready_to_go(d)) continue;
    // Pooled transactions that came with blocks may share a key image, so the first one chosen
    // shuts out the others.
    if (have_key_images(k_images, d.tx)) continue;
    bl.tx_hashes.push_back(entry.first);
    total_size += d.blob_size;
    fee += d.fee;
    append_key_images(k_images, d.tx);
  }
  return true;
}

bool tx_memory_pool::is_transaction_ready_to_go(tx_details& txd) const {
  const uint64_t height = m_blockchain.get_current_blockchain_height();
  auto inputs_hold = [&] {
    if (m_blockchain.check_tx_inputs(txd.tx, txd.max_used_block_height, txd.max_used_block_id)) return true;
    // Remember the tip the check failed on: it is not tried again until that block is replaced.
    txd.last_failed_height = height - 1;
    txd.last_failed_id = m_blockchain.get_block_id_by_height(txd.last_failed_height);
    return false;
  };

  if (txd.max_used_block_id != null_hash) {
    // The chain is too short to contain the remembered block. No failure is recorded, so the entry
    // can qualify again once the chain grows.
    if (txd.max_used_block_height >= height) return false;
    if (m_blockchain.get_block_id_by_height(txd.max_used_block_height) != txd.max_used_block_id) {
      if (txd.last_failed_id == m_blockchain.get_block_id_by_height(txd.last_failed_height)) return false;
      if (!inputs_hold()) return false;
    }
  } else {
    if (txd.last_failed_id != null_hash && height > txd.last_failed_height &&
        txd.last_failed_id == m_blockchain.get_block_id_by_height(txd.last_failed_height))
      return false;
    if (!inputs_hold()) return false;
  }
  // Asked on every successful pass, because a new block can spend a key image without replacing
  // the block remembered above.
  return !m_blockchain.have_tx_keyimges_as_spent(txd.tx);
}

}  // namespace dravenholt
