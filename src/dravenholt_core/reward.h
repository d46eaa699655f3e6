// The block reward with its size penalty, and the fixed blob size limits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravenholt {

// The largest block and transaction blobs the node parses.
size_t get_max_block_size();
size_t get_max_tx_size();
// For tests: replaces both limits; 0 gives back the fixed one. Set them only while no blob arrives.
void set_max_blob_sizes(size_t block, size_t tx);

// The reward a block may pay its miner (fees not included). The median is first raised to the
// full-reward zone; up to it the whole base reward is paid, above it the reward falls
// quadratically to 0 at twice the median. Fails, leaving reward untouched, when the block is
// bigger than twice the raised median, and when the median is 2^32 or more (never a real median:
// blocks are far smaller than that).
bool get_block_reward(size_t median_size, size_t current_block_size, uint64_t already_generated_coins,
                      uint64_t& reward);

// a to the power b in wrapping 64-bit arithmetic.
uint64_t power_integral(uint64_t a, uint64_t b);

}  // namespace dravenholt
