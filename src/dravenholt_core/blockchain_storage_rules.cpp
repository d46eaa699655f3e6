// The moving quantities of the consensus: next difficulty, block-size limit, timestamp median.
#include <algorithm>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"

namespace dravenholt {

// Derives the limits for the next block from recent entries of m_blocks: timestamps and cumulative
// difficulties feed next_difficulty, block sizes feed the size limit, and timestamps feed the
// median test. Each window is clipped to the chain's length, so a short chain yields fewer samples
// rather than an error. Only the size limit is stored in the object; the rest is worked out on
// each call.
difficulty_type blockchain_storage::get_difficulty_for_next_block() const {
  guard_type guard(m_blockchain_lock);
  const size_t n = m_blocks.size();
  // Taking the smaller of n and the window keeps the subtraction from wrapping. With a window of
  // 10, n = 25 starts at 15 and takes 10 blocks, while n = 6 starts at 0, is moved to 1 and takes
  // 5.
  size_t start = n - std::min(n, DIFFICULTY_BLOCKS_COUNT);
  if (start == 0) start = 1;  // the genesis block never counts
  std::vector<uint64_t> timestamps;
  std::vector<difficulty_type> cumulative_difficulties;
  // On an empty chain start is 1 and n is 0, so n - start would wrap to an enormous reservation.
  if (n > start) {
    timestamps.reserve(n - start);
    cumulative_difficulties.reserve(n - start);
  }
  for (size_t i = start; i < n; ++i) {
    timestamps.push_back(m_blocks[i].block.timestamp);
    cumulative_difficulties.push_back(m_blocks[i].cumulative_difficulty);
  }
  return next_difficulty(std::move(timestamps), std::move(cumulative_difficulties));
}

// Turns running totals back into one block's share: totals of 940 and 1000 give 60 for the second
// block. An index past the top gives 0.
difficulty_type blockchain_storage::block_difficulty(size_t index) const {
  guard_type guard(m_blockchain_lock);
  CHECK_AND_ASSERT_MES(index < m_blocks.size(), 0,
                       "wrong block index i = " << index << " at blockchain_storage::block_difficulty()");
  if (index == 0) return m_blocks[0].cumulative_difficulty;
  return m_blocks[index].cumulative_difficulty - m_blocks[index - 1].cumulative_difficulty;
}

bool blockchain_storage::get_backward_blocks_sizes(size_t from_height, std::vector<uint64_t>& sz,
                                                   size_t count) const {
  guard_type guard(m_blockchain_lock);
  CHECK_AND_ASSERT_MES(from_height < m_blocks.size(), false,
                       "Internal error: get_backward_blocks_sizes called with from_height="
                           << from_height << ", blockchain height = " << m_blocks.size());
  // The window ends at from_height inclusive and is appended oldest first. Height 9 with a count
  // of 4 gives blocks 6 to 9; height 2 with a count of 100 gives blocks 0 to 2.
  const size_t k = std::min(count, from_height + 1);
  for (size_t i = from_height + 1 - k; i < from_height + 1; ++i) sz.push_back(m_blocks[i].block_cumulative_size);
  return true;
}

bool blockchain_storage::get_last_n_blocks_sizes(std::vector<uint64_t>& sz, size_t count) const {
  guard_type guard(m_blockchain_lock);
  // Without this return, the size minus one would wrap on an empty chain.
  if (m_blocks.empty()) return true;
  return get_backward_blocks_sizes(m_blocks.size() - 1, sz, count);
}

bool blockchain_storage::update_next_comulative_size_limit() {
  guard_type guard(m_blockchain_lock);
  std::vector<uint64_t> sizes;
  get_last_n_blocks_sizes(sizes, REWARD_BLOCKS_WINDOW);
  // The floor keeps a run of small blocks from shrinking the limit: it never falls below twice
  // BLOCK_GRANTED_FULL_REWARD_ZONE.
  const uint64_t median = std::max<uint64_t>(median_value(std::move(sizes)), BLOCK_GRANTED_FULL_REWARD_ZONE);
  m_current_block_cumul_sz_limit = median * 2;
  return true;
}

bool blockchain_storage::check_block_timestamp(std::vector<uint64_t> timestamps, const block& b) const {
  // Too few samples means no median rule, so early blocks pass. Beyond that, a timestamp equal to
  // the median is still accepted.
  if (timestamps.size() < BLOCKCHAIN_TIMESTAMP_CHECK_WINDOW) return true;
  const uint64_t median = median_value(std::move(timestamps));
  if (b.timestamp < median) {
    LOG_PRINT_L0("Timestamp of block with id: " << get_block_hash(b) << ", " << b.timestamp
                                                << ", less than median of last " << BLOCKCHAIN_TIMESTAMP_CHECK_WINDOW
                                                << " blocks, " << median);
    return false;
  }
  return true;
}

bool blockchain_storage::check_block_future_time(const block& b) const {
  const uint64_t now = get_adjusted_time();
  // The times are unsigned, so the first comparison must come before the subtraction, or a block
  // from the past would wrap to a huge lead. A lead of exactly the limit passes.
  if (b.timestamp > now && b.timestamp - now > BLOCK_FUTURE_TIME_LIMIT) {
    LOG_PRINT_L0("Timestamp of block with id: " << get_block_hash(b) << ", " << b.timestamp
                                                << ", bigger than adjusted time + 2 hours");
    return false;
  }
  return true;
}

bool blockchain_storage::check_block_timestamp_median_main(const block& b) const {
  guard_type guard(m_blockchain_lock);
  std::vector<uint64_t> timestamps;
  const size_t count = std::min(m_blocks.size(), BLOCKCHAIN_TIMESTAMP_CHECK_WINDOW);
  timestamps.reserve(count);
  for (size_t i = m_blocks.size() - count; i < m_blocks.size(); ++i) timestamps.push_back(m_blocks[i].block.timestamp);
  return check_block_timestamp(std::move(timestamps), b);
}

bool blockchain_storage::check_block_timestamp_main(const block& b) const {
  return check_block_future_time(b) && check_block_timestamp_median_main(b);
}

}  // namespace dravenholt
