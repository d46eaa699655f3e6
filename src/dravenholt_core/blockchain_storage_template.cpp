// Block templates: the coinbase is fitted to the block's size, which it is part of.
#include <ctime>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/coinbase.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

namespace {

// Passed as max_outs to both coinbase builds, so a reward with more digits has its largest amounts
// merged.
constexpr size_t TEMPLATE_MAX_COINBASE_OUTS = 11;
constexpr size_t TEMPLATE_FIT_TRIES = 10;

size_t blob_size(const transaction& tx) { return tx_to_blob(tx).size(); }

}  // namespace

// Finds a block size that agrees with itself: the reward depends on the block's size, the coinbase
// outputs depend on the reward, and the coinbase counts towards that size. Each try assumes a
// total, builds the coinbase for it and returns true only when transactions plus coinbase come to
// exactly that total.
bool blockchain_storage::create_block_template(block& b, const account_public_address& miner_address,
                                               difficulty_type& di, uint64_t& height, const blobdata& ex_nonce) {
  size_t median_size = 0;
  uint64_t already_generated_coins = 0;
  {
    // One hold of the lock makes the previous id, height, difficulty and coin total describe the
    // same chain tail.
    guard_type guard(m_blockchain_lock);
    b.major_version = 1;
    b.minor_version = 0;
    b.prev_id = get_tail_id();
    b.timestamp = get_adjusted_time();
    height = m_blocks.size();
    di = get_difficulty_for_next_block();
    CHECK_AND_ASSERT_MES(di, false, "difficulty owverhead.");
    median_size = static_cast<size_t>(m_current_block_cumul_sz_limit / 2);
    already_generated_coins = m_blocks.back().already_generated_coins;
  }
  // The pool takes its own lock and then the store's: the store's lock is not held here.
  size_t txs_size = 0;
  uint64_t fee = 0;
  if (!m_tx_pool.fill_block_template(b, median_size, already_generated_coins, txs_size, fee)) return false;

  // This build only yields a first size estimate: its reward is computed from the transactions
  // alone, without the coinbase's own bytes.
  CHECK_AND_ASSERT_MES(construct_miner_tx(height, median_size, already_generated_coins, txs_size, fee, miner_address,
                                          b.miner_tx, ex_nonce, TEMPLATE_MAX_COINBASE_OUTS),
                       false, "Failed to construc miner tx, first chance");
  size_t cumulative_size = txs_size + blob_size(b.miner_tx);
  for (size_t try_count = 0; try_count != TEMPLATE_FIT_TRIES; ++try_count) {
    CHECK_AND_ASSERT_MES(construct_miner_tx(height, median_size, already_generated_coins, cumulative_size, fee,
                                            miner_address, b.miner_tx, ex_nonce, TEMPLATE_MAX_COINBASE_OUTS),
                         false, "Failed to construc miner tx, second chance");
    const size_t coinbase_size = blob_size(b.miner_tx);
    // The subtraction cannot wrap, because cumulative_size starts at or above txs_size and only
    // grows. A coinbase larger than assumed raises the total, and the reward must then be computed
    // again.
    if (coinbase_size > cumulative_size - txs_size) {
      cumulative_size = txs_size + coinbase_size;
      continue;
    }
    const size_t delta = cumulative_size - txs_size - coinbase_size;
    if (delta == 0) return true;
    // Zero bytes are padding in the extra field; the count in front of it may grow a byte.
    b.miner_tx.extra.insert(b.miner_tx.extra.end(), delta, 0);
    if (txs_size + blob_size(b.miner_tx) == cumulative_size) return true;
    CHECK_AND_ASSERT_MES(txs_size + blob_size(b.miner_tx) == cumulative_size + 1, false,
                         "unexpected case: cumulative_size=" << cumulative_size
                                                             << " + 1 is not equal txs_cumulative_size=" << txs_size
                                                             << " + get_object_blobsize(b.miner_tx)="
                                                             << blob_size(b.miner_tx));
    // One padding byte makes room for the longer count. If the count takes a second byte from 128
    // up, an extra of 33 with delta 128 becomes 161, one byte over; 160 still has the long count
    // and fits.
    b.miner_tx.extra.pop_back();
    if (txs_size + blob_size(b.miner_tx) == cumulative_size) {
      LOG_PRINT_GREEN("Setting extra for block: " << b.miner_tx.extra.size() << ", try_count=" << try_count, 1);
      return true;
    }
    LOG_PRINT_RED("Miner tx creation have no luck with delta_extra size = " << delta << " and " << delta - 1, 2);
    // Neither padding fits when dropping the byte also shortens the count: extra 33 with delta 95
    // gives 128, one over, then 127, one short. The larger total moves the next padding past that
    // boundary.
    cumulative_size += delta - 1;
  }
  LOG_ERROR("Failed to create_block_template with " << TEMPLATE_FIT_TRIES << " tries");
  return false;
}

}  // namespace dravenholt
