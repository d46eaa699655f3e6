#include "dravenholt_core/reward.h"

#include <atomic>

#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"

namespace dravenholt {

namespace {
std::atomic<size_t> g_max_block_size{MAX_BLOCK_BLOB_SIZE};
std::atomic<size_t> g_max_tx_size{MAX_TX_BLOB_SIZE};
}  // namespace

size_t get_max_block_size() { return g_max_block_size.load(); }

size_t get_max_tx_size() { return g_max_tx_size.load(); }

void set_max_blob_sizes(size_t block, size_t tx) {
  g_max_block_size = block != 0 ? block : MAX_BLOCK_BLOB_SIZE;
  g_max_tx_size = tx != 0 ? tx : MAX_TX_BLOB_SIZE;
}

bool get_block_reward(size_t median_size, size_t current_block_size, uint64_t already_generated_coins,
                      uint64_t& reward) {
  const uint64_t base_reward = (MONEY_SUPPLY - already_generated_coins) >> EMISSION_SPEED_FACTOR;

  if (median_size < BLOCK_GRANTED_FULL_REWARD_ZONE) median_size = BLOCK_GRANTED_FULL_REWARD_ZONE;

  if (current_block_size <= median_size) {
    reward = base_reward;
    return true;
  }

  // The penalty divides by the median twice as a 32-bit divisor; nothing near this size is a block.
  if (median_size > UINT32_MAX) {
    LOG_PRINT_L4("Block median size is too big: " << median_size);
    return false;
  }

  if (current_block_size > 2 * median_size) {
    LOG_PRINT_L4("Block cumulative size is too big: " << current_block_size << ", expected less than "
                                                      << 2 * median_size);
    return false;
  }

  // size * (2m - size) <= m^2 < 2^64, and the product with the base fits in 128 bits.
  const uint64_t multiplier = static_cast<uint64_t>(current_block_size) * (2 * median_size - current_block_size);
  __extension__ typedef unsigned __int128 uint128;
  uint128 product = static_cast<uint128>(base_reward) * multiplier;
  product /= static_cast<uint32_t>(median_size);
  product /= static_cast<uint32_t>(median_size);
  reward = static_cast<uint64_t>(product);
  return true;
}

uint64_t power_integral(uint64_t a, uint64_t b) {
  // Square and multiply: the same wrapping result as b multiplications, in log b steps.
  uint64_t result = 1;
  for (; b != 0; b >>= 1) {
    if (b & 1) result *= a;
    a *= a;
  }
  return result;
}

}  // namespace dravenholt
