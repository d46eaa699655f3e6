// The one door through which every block enters the chain store.
#include <mutex>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

bool blockchain_storage::add_new_block(const block& bl, block_verification_context& bvc) {
  return add_new_block(bl, bvc, nullptr);
}

bool blockchain_storage::add_new_block(const block& bl, block_verification_context& bvc,
                                       const precomputed_pow& pow) {
  return add_new_block(bl, bvc, &pow);
}

bool blockchain_storage::add_new_block(const block& bl_, block_verification_context& bvc,
                                       const precomputed_pow* precomputed) {
  const block bl = bl_;
  const crypto::hash id = get_block_hash(bl);
  auto refuse_known = [&] {
    LOG_PRINT_L3("block with id = " << id << " already exists");
    bvc.m_already_known = true;
    return false;
  };
  auto refuse_damaged = [&] {
    LOG_ERROR("Block " << id << " refused: the main chain is damaged");
    return false;
  };
  if (m_damaged) return refuse_damaged();
  // A known block costs no hashing, however often a peer sends it.
  if (have_block(id)) return refuse_known();

  // The proof of work reads only the block, so it is computed before the locks are taken and a
  // block's hash never stalls the node. A checkpointed block is spared it.
  known_pow pow;
  const uint64_t claimed_height = get_block_height(bl);
  if (!m_checkpoints.is_checkpoint(claimed_height, id)) {
    pow.height = precomputed != nullptr ? precomputed->height : claimed_height;
    pow.hash = precomputed != nullptr ? precomputed->hash : get_proof_of_work(bl, claimed_height);
    pow.computed = true;
  }

  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  if (m_damaged) return refuse_damaged();
  if (have_block(id)) return refuse_known();

  bool added = false;
  if (bl.prev_id == get_tail_id()) {
    block_failure why = block_failure::none;
    added = handle_block_to_main_chain(bl, id, bvc, pow, why);
  } else {
    bvc.m_added_to_main = false;
    added = handle_alternative_block(bl, id, bvc, pow);
  }
  trim_side_blocks();
  return added;
}

}  // namespace dravenholt
