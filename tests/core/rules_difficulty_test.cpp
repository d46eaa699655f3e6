/*
 * Checks the proof-of-work rule and the difficulty adjustment at their exact edges. check_hash is
 * held to hash times difficulty staying below 2^256, with the hash read as a little-endian number.
 * next_difficulty takes parallel timestamps and cumulative difficulties, sorts the timestamps,
 * keeps at most 600 of the first 720 entries and returns work times target over time span, rounded
 * up. The longer series come from make_series, whose steady pace makes the expected value easy to
 * work out; tests then disturb chosen entries to show which ones count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dravenholt_core/difficulty.h"
#include "string_tools.h"

namespace {

using dravenholt::check_hash;
using dravenholt::difficulty_type;
using dravenholt::next_difficulty;

// The first hex pair becomes byte 0, the least significant one, so the last passing and first
// failing hashes in the table below differ in their leading pair. EXPECT is used because the
// ASSERT macros need a function that returns void.
crypto::hash hash_from_hex(const std::string& hex) {
  crypto::hash h;
  EXPECT_TRUE(keel::string_tools::hex_to_pod(hex, h)) << hex;
  return h;
}

// The hash whose 256-bit little-endian value is 2^bit.
crypto::hash power_of_two(unsigned bit) {
  // The braces zero the other bytes, and bit must stay below 256. For bit 193 the byte is 193 / 8
  // = 24 and its value is 1 << 1 = 2.
  crypto::hash h{};
  h.data[bit / 8] = static_cast<unsigned char>(1u << (bit % 8));
  return h;
}

struct check_case {
  const char* name;
  crypto::hash hash;
  difficulty_type difficulty;
  bool ok;
};

// A product of exactly 2^256 already fails: 2^193 times (2^63 - 1) is 2^256 - 2^193 and passes,
// while 2^193 times 2^63 does not. Difficulty 0 makes the product 0, so even the largest hash is
// accepted.
TEST(rules_check_hash, boundaries) {
  const crypto::hash zero{};
  crypto::hash all_ones;
  std::fill(std::begin(all_ones.data), std::end(all_ones.data), 0xff);
  const check_case cases[] = {
      {"zero hash, difficulty 0", zero, 0, true},
      {"zero hash, largest difficulty", zero, UINT64_MAX, true},
      {"largest hash, difficulty 0", all_ones, 0, true},
      {"largest hash, difficulty 1", all_ones, 1, true},
      {"largest hash, difficulty 2", all_ones, 2, false},
      {"2^192, largest difficulty", power_of_two(192), UINT64_MAX, true},
      {"2^193, 2^63 - 1", power_of_two(193), (uint64_t(1) << 63) - 1, true},
      {"2^193, 2^63", power_of_two(193), uint64_t(1) << 63, false},
      {"2^255, 2", power_of_two(255), 2, false},
      {"2^254, 3", power_of_two(254), 3, true},
      // floor((2^256 - 1) / d) passes and one more fails: carries through every column.
      {"d = 3, last passing",
       hash_from_hex("5555555555555555555555555555555555555555555555555555555555555555"), 3, true},
      {"d = 3, first failing",
       hash_from_hex("5655555555555555555555555555555555555555555555555555555555555555"), 3, false},
      {"d = 1000, last passing",
       hash_from_hex("a7c64b37894160e5d022dbf97e6abc74931804560e2db29defa7c64b37894100"), 1000, true},
      {"d = 1000, first failing",
       hash_from_hex("a8c64b37894160e5d022dbf97e6abc74931804560e2db29defa7c64b37894100"), 1000, false},
      {"d = 2^32 + 15, last passing",
       hash_from_hex("91e4d0f5a0cead00b169f4ffc0c50000d1f2ffffe0000000f1ffffff00000000"), 4294967311u, true},
      {"d = 2^32 + 15, first failing",
       hash_from_hex("92e4d0f5a0cead00b169f4ffc0c50000d1f2ffffe0000000f1ffffff00000000"), 4294967311u, false},
      {"large d, last passing",
       hash_from_hex("b9e0469f05b7250a9d63faf625d7ce1c2c4647b364b54e260100000000000000"),
       0xdeadbeefcafebabeu, true},
      {"large d, first failing",
       hash_from_hex("bae0469f05b7250a9d63faf625d7ce1c2c4647b364b54e260100000000000000"),
       0xdeadbeefcafebabeu, false},
  };
  for (const check_case& c : cases) EXPECT_EQ(c.ok, check_hash(c.hash, c.difficulty)) << c.name;
}

// n blocks spaced `spacing` seconds apart, each adding `work` to the cumulative difficulty.
void make_series(size_t n, uint64_t spacing, difficulty_type work, std::vector<uint64_t>& timestamps,
                 std::vector<difficulty_type>& cumulative) {
  // Clearing first lets a test refill the same vectors for several series.
  timestamps.clear();
  cumulative.clear();
  for (size_t i = 0; i < n; ++i) {
    timestamps.push_back(1000000 + i * spacing);
    // Starts at 5 so that using the last cumulative value in place of a difference shows up: two
    // entries with work 1000 would then give 1005 instead of 1000.
    cumulative.push_back(5 + i * work);
  }
}

// A rate needs two points, so with fewer usable entries the result falls back to 1.
TEST(rules_next_difficulty, too_few_entries_give_1) {
  EXPECT_EQ(1u, next_difficulty({}, {}));
  EXPECT_EQ(1u, next_difficulty({1000}, {500}));
  EXPECT_EQ(1u, next_difficulty({1000, 2000}, {500}));  // cut to the shorter sequence
}

// The sizes lie on both sides of the 600-entry window. With 720 entries 60 go at each end, which
// leaves 599 intervals: 599 * 1000 * 120 / (599 * 120) = 1000. Counting 600 intervals for the work
// but 599 for the time would give more than 1000.
TEST(rules_next_difficulty, constant_rate_keeps_the_difficulty) {
  std::vector<uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
  for (size_t n : {2, 10, 600, 601, 602, 720}) {
    make_series(n, 120, 1000, timestamps, cumulative);
    EXPECT_EQ(1000u, next_difficulty(timestamps, cumulative)) << n;
  }
}

// The calls with two arguments rely on a default target of 120: spacing 60 gives 1000 * 120 / 60 =
// 2000 and spacing 240 gives 500. The last call passes its own target, 1000 * 60 / 120 = 500.
TEST(rules_next_difficulty, doubling_and_halving_rate) {
  std::vector<uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
  make_series(720, 60, 1000, timestamps, cumulative);
  EXPECT_EQ(2000u, next_difficulty(timestamps, cumulative));
  make_series(720, 240, 1000, timestamps, cumulative);
  EXPECT_EQ(500u, next_difficulty(timestamps, cumulative));
  make_series(720, 120, 1000, timestamps, cumulative);
  EXPECT_EQ(500u, next_difficulty(timestamps, cumulative, 60));
}

TEST(rules_next_difficulty, only_the_first_720_entries_count) {
  std::vector<uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
  make_series(720, 120, 1000, timestamps, cumulative);
  for (int i = 0; i < 15; ++i) {
    // These extremes would shift the window if they took part in the sort, so the cut to 720
    // entries has to come before sorting.
    timestamps.push_back(i % 2 ? 1 : UINT64_MAX);
    // From i = 4 on this product wraps, which is well defined for unsigned values.
    cumulative.push_back(UINT64_MAX / 3 * static_cast<uint64_t>(i));
    EXPECT_EQ(1000u, next_difficulty(timestamps, cumulative)) << timestamps.size();
  }
}

TEST(rules_next_difficulty, outliers_are_cut_from_the_sorted_timestamps) {
  std::vector<uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
  make_series(720, 120, 1000, timestamps, cumulative);
  // Sixty lying timestamps at each end are ignored; the work of the kept indexes still counts.
  for (size_t i = 0; i < 60; ++i) {
    // Sorting leaves the zeros in front and the UINT64_MAX values at the back, so dropping 60 per
    // end keeps the honest timestamps 60 to 659. The work is cumulative[659] - cumulative[60] =
    // 599000 over 599 * 120 seconds. One more false value at either end would reach into the
    // window.
    timestamps[i] = 0;
    timestamps[719 - i] = UINT64_MAX;
  }
  EXPECT_EQ(1000u, next_difficulty(timestamps, cumulative));
}

TEST(rules_next_difficulty, odd_excess_drops_the_low_end) {
  std::vector<uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
  // 601 entries: index 0 is out, index 600 is in.
  make_series(601, 120, 1000, timestamps, cumulative);
  // make_series put 5 here. If the window ran from index 0 to 599, the work would be 599005 over
  // 599 intervals, about 1000.01, and rounding up would give 1001.
  cumulative[0] = 0;
  EXPECT_EQ(1000u, next_difficulty(timestamps, cumulative));
  // Index 600 stays the largest timestamp, so the sort order is unchanged. If it were the entry
  // left out, this change would not show in the result.
  timestamps[600] += 120 * 599;  // doubles the kept time span
  EXPECT_EQ(500u, next_difficulty(timestamps, cumulative));

  // 602 entries: one out at each end.
  make_series(602, 120, 1000, timestamps, cumulative);
  // Both altered values sit just outside the window of indexes 1 to 600; taking in either one
  // would change the work.
  cumulative[0] = 0;
  cumulative[601] = UINT64_MAX;
  EXPECT_EQ(1000u, next_difficulty(timestamps, cumulative));
}

// With two or three entries nothing is trimmed, so the arithmetic itself is tested. 1 * 120 / 7 is
// 17.1 and gives 18; {240, 0, 120} spans 240 once sorted, so 20 * 120 / 240 = 10. In the row with
// a surplus timestamp, the 5 has to go before sorting, or the span would be 5 instead of 120.
TEST(rules_next_difficulty, small_series_edge_cases) {
  struct row {
    const char* name;
    std::vector<uint64_t> timestamps;
    std::vector<difficulty_type> cumulative;
    size_t target;
    difficulty_type result;
  };
  // The row that divides back writes the work as 100q + r, so its expected value 120q + ceil(120r
  // / 100) can be computed without overflow. For work UINT64_MAX, target 1 and span 2, rounding up
  // adds 1 and reaches 2^64 before the division yields 2^63, so the intermediate needs more than
  // 64 bits.
  const row rows[] = {
      {"equal timestamps count as one second", {100, 100}, {0, 50}, 120, 6000},
      {"rounds up", {0, 7}, {0, 1}, 120, 18},
      {"timestamps are sorted, work keeps its order", {240, 0, 120}, {0, 10, 20}, 120, 10},
      {"longer timestamps cut to the difficulties", {0, 120, 5}, {0, 1000}, 120, 1000},
      {"work times target beyond 64 bits, divided back", {0, 100}, {0, UINT64_MAX / 100}, 120,
       (UINT64_MAX / 100) / 100 * 120 + ((UINT64_MAX / 100) % 100 * 120 + 99) / 100},
      {"result beyond 64 bits saturates", {0, 1}, {0, UINT64_MAX / 100}, 120, UINT64_MAX},
      {"largest work that fits", {0, 1}, {0, UINT64_MAX / 120}, 120, UINT64_MAX / 120 * 120},
      {"rounding up past 64 bits still divides", {0, 2}, {0, UINT64_MAX}, 1, UINT64_MAX / 2 + 1},
      {"largest work and target", {0, 1}, {0, UINT64_MAX}, 120, UINT64_MAX},
  };
  for (const row& r : rows) EXPECT_EQ(r.result, next_difficulty(r.timestamps, r.cumulative, r.target)) << r.name;
}

}  // namespace
