/*
 * Checks the block reward rule against fixed numbers, along with the size limits and the integer
 * power. Table rows hand get_block_reward a median, a block size and the coins already generated,
 * then compare the success flag and the reward that comes back through the reference argument.
 * Further tests sweep the size to see the reward fall to nothing and look at the log line of a
 * refused block.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "dravenholt_core/reward.h"
#include "foundation/log_capture.h"

namespace {

using dravenholt::get_block_reward;

// Equals UINT64_MAX >> 21, or 2^43 - 1: the base reward is the number of coins left, shifted right
// by 21 bits.
constexpr uint64_t first_base = 8796093022207;  // nothing generated yet

struct reward_case {
  const char* name;
  size_t median;
  size_t size;
  uint64_t generated;
  bool ok;
  uint64_t reward;
};

// Penalised rows follow base * size * (2 * median - size) / median^2, rounded down, with a median
// under 20000 counted as 20000. Median 20000 and size 30000 give 30000 * 10000 / 20000^2, three
// quarters of the base.
const reward_case reward_cases[] = {
    {"median 0 is raised to the zone", 0, 20000, 0, true, first_base},
    {"median below the zone is raised", 19999, 20000, 0, true, first_base},
    {"small block, small median", 100, 500, 0, true, first_base},
    {"block of exactly the median", 100000, 100000, 0, true, first_base},
    {"one byte over the median", 100000, 100001, 0, true, 8796093021327},
    {"one and a half medians: three quarters", 20000, 30000, 0, true, 6597069766655},
    {"raised median penalises too", 0, 30000, 0, true, 6597069766655},
    {"uneven sizes round down", 25000, 37123, 0, true, 6727714561581},
    {"twice the median earns nothing", 20000, 40000, 0, true, 0},
    {"over twice the median fails", 20000, 40001, 0, false, 0},
    {"over twice the raised median fails", 19999, 40001, 0, false, 0},
    {"all coins generated", 20000, 1000, UINT64_MAX, true, 0},
    {"less than 2^21 units left", 20000, 1000, UINT64_MAX - ((uint64_t(1) << 21) - 1), true, 0},
    {"exactly 2^21 units left", 20000, 1000, UINT64_MAX - (uint64_t(1) << 21), true, 1},
    {"half generated", 20000, 1000, uint64_t(1) << 63, true, (UINT64_MAX - (uint64_t(1) << 63)) >> 21},
    {"huge median, small block", size_t(1) << 32, 1000, 0, true, first_base},
    {"huge median is refused above it", size_t(1) << 32, (size_t(1) << 32) + 1, 0, false, 0},
    {"largest 32-bit median", UINT32_MAX, size_t(UINT32_MAX) * 2, 0, true, 0},
};

TEST(rules_reward, table) {
  for (const reward_case& c : reward_cases) {
    // A refused block must leave the argument alone, so this marker has to survive the call.
    uint64_t reward = 12345;
    EXPECT_EQ(c.ok, get_block_reward(c.median, c.size, c.generated, reward)) << c.name;
    EXPECT_EQ(c.ok ? c.reward : 12345u, reward) << c.name;
  }
}

TEST(rules_reward, penalty_never_exceeds_base_and_falls_with_size) {
  uint64_t previous = first_base;
  for (size_t size = 20000; size <= 40000; size += 250) {
    uint64_t reward = 0;
    ASSERT_TRUE(get_block_reward(20000, size, 0, reward)) << size;
    EXPECT_LE(reward, previous) << size;
    previous = reward;
  }
  // The last size of the sweep, 40000, is exactly twice the median, where the reward reaches 0.
  EXPECT_EQ(0u, previous);
}

TEST(rules_reward, too_big_logs_the_sizes_at_level_4) {
  uint64_t reward = 0;
  {
    log_capture log(3);
    EXPECT_FALSE(get_block_reward(20000, 40001, 0, reward));
    EXPECT_EQ("", log.text());
  }
  log_capture log(4);
  EXPECT_FALSE(get_block_reward(20000, 40001, 0, reward));
  EXPECT_EQ("Block cumulative size is too big: 40001, expected less than 40000\n", log.text());
}

TEST(rules_reward, size_limits) {
  EXPECT_EQ(500000000u, dravenholt::get_max_block_size());
  EXPECT_EQ(1000000000u, dravenholt::get_max_tx_size());
}

TEST(rules_reward, power_integral_wraps) {
  struct row {
    uint64_t a, b, result;
  };
  // Results are taken modulo 2^64: 2^64 itself becomes 0, and 3^41 = 36472996377170786403 less
  // 2^64 gives the value listed.
  const row rows[] = {
      {5, 0, 1},
      {0, 0, 1},
      {7, 1, 7},
      {2, 10, 1024},
      {2, 64, 0},
      {3, 41, 18026252303461234787u},
      {0xfffffffffffffffbu, 1000001, 7408490508000267515u},
  };
  for (const row& r : rows) EXPECT_EQ(r.result, dravenholt::power_integral(r.a, r.b)) << r.a << "^" << r.b;
}

}  // namespace
