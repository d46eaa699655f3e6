// Difficulty window, block-size median and limit, timestamp rules, on chains whose elements the
// test writes directly.
#include <gtest/gtest.h>

#include "chain/chain_fixture.h"
#include "dravenholt_core/consensus_config.h"
#include "foundation/log_capture.h"

namespace {

using namespace chain_test;

// A store whose main chain is n synthetic elements: timestamps and difficulties from functions.
struct synthetic_chain {
  // Each of the two members is built from the other. They are initialised in declaration order, so
  // the pool receives a chain whose constructor has not run yet and may do no more than keep a
  // reference to it, while the chain receives a finished pool.
  tx_memory_pool pool{chain};
  test_chain chain{pool};

  template <class Time, class Difficulty>
  void fill(size_t n, Time time_of, Difficulty difficulty_of) {
    auto& blocks = chain.blocks();
    blocks.clear();
    difficulty_type cumulative = 0;
    for (size_t i = 0; i < n; ++i) {
      blockchain_storage::block_extended_info bei;
      bei.block.timestamp = time_of(i);
      bei.height = i;
      // The block's own difficulty goes in before the total is stored: difficulties 10, 20, 30, 40
      // give 10, 30, 60, 100, and the one at height 3 comes back as 100 - 60 = 40.
      cumulative += difficulty_of(i);
      bei.cumulative_difficulty = cumulative;
      blocks.push_back(bei);
    }
  }
  void sizes(const std::vector<uint64_t>& s) {
    auto& blocks = chain.blocks();
    blocks.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) blocks[i].block_cumulative_size = s[i];
  }
};

TEST(chain_difficulty, follows_block_times) {
  struct row {
    const char* name;
    size_t blocks;
    uint64_t spacing;
    difficulty_type difficulty;
    difficulty_type expected;
  };
  // The expected value is work * 120 / time span, with the genesis block left out. At 240 seconds
  // per block that is 1000 * 120 / 240 = 500. In the last row only heights 1 and 2 count, so a
  // work of 1 in 1 second gives 120. With fewer than two entries there is no span and the result
  // is 1.
  const row rows[] = {
      {"empty chain", 0, 120, 1, 1},
      {"genesis only", 1, 120, 1, 1},
      {"two blocks: one entry", 2, 120, 1, 1},
      {"on target, short chain", 50, 120, 1000, 1000},
      {"on target, full window", 900, 120, 1000, 1000},
      {"twice as slow halves it", 900, 240, 1000, 500},
      {"twice as fast doubles it", 900, 60, 1000, 2000},
      {"one second apart", 3, 1, 1, 120},
  };
  for (const row& r : rows) {
    synthetic_chain s;
    s.fill(r.blocks, [&](size_t i) { return i * r.spacing; }, [&](size_t) { return r.difficulty; });
    EXPECT_EQ(r.expected, s.chain.get_difficulty_for_next_block()) << r.name;
  }
}

TEST(chain_difficulty, window_is_the_last_735_blocks_without_genesis) {
  // An outlier timestamp inside the window changes nothing (it is sorted away), so mark blocks
  // through their own difficulty instead: a huge difficulty at one height moves the result only
  // when that height is inside the window.
  auto result = [](size_t n, size_t marked) {
    synthetic_chain s;
    // Steady 120-second spacing keeps the plain result at 100, so only the mark can move it. The
    // mark is part of every cumulative value from its height on and cancels out when both ends of
    // the subtraction contain it.
    s.fill(n, [](size_t i) { return i * 120; }, [&](size_t i) { return i == marked ? 1000000 : 100; });
    return s.chain.get_difficulty_for_next_block();
  };
  const difficulty_type plain = 100;
  // Up to 735 blocks the window is everything but the genesis block.
  EXPECT_EQ(plain, result(400, 0));
  EXPECT_NE(plain, result(400, 200));
  // 736 blocks: window 1..735, whose oldest 720 (1..720) count, the middle 600 of them after sorting.
  EXPECT_EQ(plain, result(736, 0));
  EXPECT_NE(plain, result(736, 400));
  EXPECT_EQ(plain, result(736, 735));  // among the 15 newest, which lag
  EXPECT_EQ(plain, result(736, 721));
  // 737 blocks: window 2..736.
  EXPECT_EQ(plain, result(737, 1));
  EXPECT_NE(plain, result(737, 400));
  // The 600 counted entries of those 720 start at position (720 - 599) / 2 = 60: the work is the
  // cumulative difficulty at height 660 minus that at height 61, so heights 62..660 count.
  EXPECT_EQ(plain, result(736, 60));
  // Height 61 is the lower end of the subtraction: its own difficulty is in both totals and
  // cancels. Height 62 is the first that only the upper total contains.
  EXPECT_EQ(plain, result(736, 61));
  EXPECT_NE(plain, result(736, 62));
  EXPECT_NE(plain, result(736, 660));
  EXPECT_EQ(plain, result(736, 661));
}

TEST(chain_difficulty, huge_work_saturates_instead_of_reaching_zero) {
  synthetic_chain s;
  // The nine large blocks sum to 9/20 of the 64-bit range, so the stored totals do not overflow.
  // Heights 1 to 9 give a work of 8/20 of the range in 8 seconds; times 120 / 8 that is six times
  // the range, which has to be capped and not wrapped.
  s.fill(10, [](size_t i) { return i; }, [](size_t i) { return i == 0 ? 1 : UINT64_MAX / 20; });
  EXPECT_EQ(UINT64_MAX, s.chain.get_difficulty_for_next_block());
}

TEST(chain_difficulty, block_difficulty_of_stored_blocks) {
  synthetic_chain s;
  s.fill(4, [](size_t i) { return i * 120; }, [](size_t i) { return 10 * (i + 1); });
  EXPECT_EQ(10u, s.chain.block_difficulty(0));
  EXPECT_EQ(40u, s.chain.block_difficulty(3));
  log_capture log(0);
  EXPECT_EQ(0u, s.chain.block_difficulty(4));
  EXPECT_NE(std::string::npos, log.text().find("wrong block index i = 4 at blockchain_storage::block_difficulty()"));
}

TEST(chain_sizes, median_of_a_list) {
  struct row {
    std::vector<uint64_t> values;
    uint64_t median;
  };
  // An even count averages the two middle values and rounds down: 1, 2, 3, 4 gives (2 + 3) / 2 =
  // 2. For two values of UINT64_MAX a plain 64-bit sum would wrap and halve to a far smaller
  // number.
  const row rows[] = {
      {{}, 0},
      {{7}, 7},
      {{10000, 50000}, 30000},
      {{3, 1, 2}, 2},
      {{4, 1, 3, 2}, 2},
      {{UINT64_MAX, UINT64_MAX}, UINT64_MAX},
      {{UINT64_MAX, UINT64_MAX - 1}, UINT64_MAX - 1},
      {{1, 2}, 1},
  };
  for (const row& r : rows) EXPECT_EQ(r.median, median_value(r.values));
}

TEST(chain_sizes, size_limit_is_twice_the_median_of_the_last_100_at_least_40000) {
  struct row {
    std::vector<uint64_t> sizes;
    uint64_t limit;
  };
  std::vector<uint64_t> old_big(150, 15000);
  for (size_t i = 0; i < 50; ++i) old_big[i] = 90000;  // older than the last 100: ignored
  std::vector<uint64_t> half_big(100, 15000);
  for (size_t i = 0; i < 50; ++i) half_big[i] = 25000;  // two middle values 15000 and 25000
  const row rows[] = {
      {{}, 40000},
      {{10000, 50000}, 60000},
      {std::vector<uint64_t>(100, 15000), 40000},
      {std::vector<uint64_t>(100, 20000), 40000},
      {std::vector<uint64_t>(100, 20001), 40002},
      {old_big, 40000},
      {half_big, 40000},
  };
  for (const row& r : rows) {
    synthetic_chain s;
    s.sizes(r.sizes);
    // The sizes were written straight into the chain, so the limit is recomputed by hand before it
    // is read. A median of 20000 lands exactly on the floor of 40000; 20001 is the first to rise
    // above it.
    ASSERT_TRUE(s.chain.update_next_comulative_size_limit());
    EXPECT_EQ(r.limit, s.chain.get_current_comulative_blocksize_limit()) << r.sizes.size();
  }
}

TEST(chain_sizes, backward_sizes_append_oldest_first) {
  synthetic_chain s;
  s.sizes({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  std::vector<uint64_t> out = {99};
  // The start height is inclusive and the count is cut at the genesis block: of the 100 asked for
  // only heights 0 to 4 exist, and their sizes follow the 99 already in the list.
  ASSERT_TRUE(s.chain.get_backward_blocks_sizes(4, out, 100));
  EXPECT_EQ((std::vector<uint64_t>{99, 10, 11, 12, 13, 14}), out);
  out.clear();
  ASSERT_TRUE(s.chain.get_backward_blocks_sizes(9, out, 3));
  EXPECT_EQ((std::vector<uint64_t>{17, 18, 19}), out);
  out.clear();
  ASSERT_TRUE(s.chain.get_backward_blocks_sizes(9, out, 0));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(s.chain.get_last_n_blocks_sizes(out, 2));
  EXPECT_EQ((std::vector<uint64_t>{18, 19}), out);
  log_capture log(0);
  EXPECT_FALSE(s.chain.get_backward_blocks_sizes(10, out, 1));
  EXPECT_NE(std::string::npos, log.text().find("get_backward_blocks_sizes called with from_height=10, blockchain height = 10"));

  synthetic_chain empty;
  out.clear();
  // An empty chain has no valid start height, yet asking for its last sizes succeeds and appends
  // nothing.
  EXPECT_TRUE(empty.chain.get_last_n_blocks_sizes(out, 100));
  EXPECT_TRUE(out.empty());
}

TEST(chain_timestamps, median_of_the_last_60) {
  synthetic_chain s;
  block b;
  // 59 timestamps: no check at all.
  s.fill(59, [](size_t i) { return 1000 + i; }, [](size_t) { return 1; });
  // None of the block timestamps tried here is ahead of this clock, which leaves the median rule
  // as the only one that can refuse.
  s.chain.m_now = 5000;
  b.timestamp = 0;
  EXPECT_TRUE(s.chain.check_block_timestamp_main(b));
  // 60 timestamps 1000..1059: median (1029 + 1030) / 2 = 1029.
  s.fill(60, [](size_t i) { return 1000 + i; }, [](size_t) { return 1; });
  b.timestamp = 1029;
  EXPECT_TRUE(s.chain.check_block_timestamp_main(b));
  b.timestamp = 1028;
  log_capture log(0);
  EXPECT_FALSE(s.chain.check_block_timestamp_main(b));
  EXPECT_NE(std::string::npos, log.text().find(", 1028, less than median of last 60 blocks, 1029"));
  // Only the last 60 count: older, larger timestamps do not raise the median.
  s.fill(100, [](size_t i) { return i < 40 ? 900000 : 1000 + (i - 40); }, [](size_t) { return 1; });
  // Heights 40 to 99 carry 1000 to 1059 again. If all 100 counted, the median would be (1049 +
  // 1050) / 2 = 1049 and this block would be refused.
  b.timestamp = 1029;
  EXPECT_TRUE(s.chain.check_block_timestamp_main(b));
  b.timestamp = 1028;
  EXPECT_FALSE(s.chain.check_block_timestamp_main(b));
}

TEST(chain_timestamps, no_more_than_two_hours_ahead_of_the_clock) {
  synthetic_chain s;
  s.fill(10, [](size_t i) { return i; }, [](size_t) { return 1; });
  s.chain.m_now = 1000000;
  block b;
  b.timestamp = 1000000 + 7200;
  EXPECT_TRUE(s.chain.check_block_timestamp_main(b));
  b.timestamp = 1000000 + 7201;
  log_capture log(0);
  EXPECT_FALSE(s.chain.check_block_timestamp_main(b));
  EXPECT_NE(std::string::npos, log.text().find(", 1007201, bigger than adjusted time + 2 hours"));
  // Read as a signed number this would be -1 and look long past, so the comparison has to hold
  // over the whole unsigned range.
  b.timestamp = UINT64_MAX;
  EXPECT_FALSE(s.chain.check_block_timestamp_main(b));
}

TEST(chain_timestamps, list_form_takes_every_timestamp_handed_in) {
  synthetic_chain s;
  std::vector<uint64_t> times(61);
  for (size_t i = 0; i < times.size(); ++i) times[i] = i;  // median 30
  block b;
  b.timestamp = 30;
  EXPECT_TRUE(s.chain.check_block_timestamp(times, b));
  b.timestamp = 29;
  EXPECT_FALSE(s.chain.check_block_timestamp(times, b));
  times.resize(59);
  b.timestamp = 0;
  EXPECT_TRUE(s.chain.check_block_timestamp(times, b));
}

}  // namespace
