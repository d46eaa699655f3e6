#include "dravenholt_core/difficulty.h"

#include <algorithm>
#include <utility>

#include "dravenholt_core/consensus_config.h"

namespace dravenholt {

namespace {

__extension__ typedef unsigned __int128 uint128;

void mul(uint64_t a, uint64_t b, uint64_t& low, uint64_t& high) {
  const uint128 product = static_cast<uint128>(a) * b;
  low = static_cast<uint64_t>(product);
  high = static_cast<uint64_t>(product >> 64);
}

// Adds b into a and reports whether a carry left the word.
bool add_carry(uint64_t& a, uint64_t b) {
  a += b;
  return a < b;
}

uint64_t read_word(const crypto::hash& hash, int index) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | hash.data[index * 8 + i];
  return word;
}

}  // namespace

bool check_hash(const crypto::hash& hash, difficulty_type difficulty) {
  uint64_t top_low, top_high;
  mul(read_word(hash, 3), difficulty, top_low, top_high);
  if (top_high != 0) return false;

  uint64_t low0, high0, low1, high1, low2, high2;
  mul(read_word(hash, 0), difficulty, low0, high0);
  mul(read_word(hash, 1), difficulty, low1, high1);
  mul(read_word(hash, 2), difficulty, low2, high2);

  // Column 0 is low0 alone; only the carries into the top column matter.
  uint64_t column1 = high0;
  const uint64_t carry1 = add_carry(column1, low1);
  uint64_t column2 = high1;
  uint64_t carry2 = add_carry(column2, low2);
  carry2 += add_carry(column2, carry1);
  uint64_t column3 = high2;
  if (add_carry(column3, top_low)) return false;
  return !add_carry(column3, carry2);
}

difficulty_type next_difficulty(std::vector<uint64_t> timestamps,
                                std::vector<difficulty_type> cumulative_difficulties, size_t target_seconds) {
  const size_t count = std::min({timestamps.size(), cumulative_difficulties.size(), DIFFICULTY_WINDOW});
  timestamps.resize(count);
  cumulative_difficulties.resize(count);
  if (count < 2) return 1;

  std::sort(timestamps.begin(), timestamps.end());

  const size_t kept = DIFFICULTY_WINDOW - 2 * DIFFICULTY_CUT;
  size_t first = 0;
  size_t last = count - 1;
  if (count > kept) {
    // An odd excess drops the extra entry at the low end.
    first = (count - kept + 1) / 2;
    last = first + kept - 1;
  }

  uint64_t time_span = timestamps[last] - timestamps[first];
  if (time_span == 0) time_span = 1;
  const difficulty_type total_work = cumulative_difficulties[last] - cumulative_difficulties[first];

  // Work times target fits in 128 bits for any 64-bit inputs; a result beyond 64 bits saturates,
  // so the next block is never given the difficulty 0 that accepts every hash.
  const uint128 product = static_cast<uint128>(total_work) * target_seconds;
  const uint128 result = (product + (time_span - 1)) / time_span;
  return result > UINT64_MAX ? UINT64_MAX : static_cast<difficulty_type>(result);
}

difficulty_type next_difficulty(std::vector<uint64_t> timestamps,
                                std::vector<difficulty_type> cumulative_difficulties) {
  return next_difficulty(std::move(timestamps), std::move(cumulative_difficulties), DIFFICULTY_TARGET);
}

}  // namespace dravenholt
