// Random outputs for rings: which outputs are eligible, how many come back, and that the picks
// are distinct and spread evenly over the eligible range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"

namespace {

using namespace chain_test;

typedef COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS rpc;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

rpc::request request(std::list<uint64_t> amounts, uint64_t outs_count) {
  rpc::request req;
  req.amounts = std::move(amounts);
  req.outs_count = outs_count;
  return req;
}

std::vector<uint64_t> indexes_of(const rpc::outs_for_amount& outs) {
  std::vector<uint64_t> out;
  for (const rpc::out_entry& e : outs.outs) out.push_back(e.global_index);
  return out;
}

std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

// Every entry names the key of the output at its global index.
void expect_keys_match(const test_chain& chain, const rpc::outs_for_amount& outs) {
  if (outs.outs.empty()) return;
  const auto& list = chain.outputs().at(outs.amount);
  for (const rpc::out_entry& e : outs.outs) {
    ASSERT_LT(e.global_index, list.size());
    const auto& pair = list[e.global_index];
    const transaction& tx = chain.transactions().at(pair.first).tx;
    const crypto::public_key key = e.key;
    EXPECT_EQ(boost::get<txout_to_key>(tx.vout.at(pair.second).target).key, key) << "amount " << outs.amount;
  }
}

// Amounts of the outputs made for these tests; each transaction spends one RING_AMOUNT output
// and pays all but FEE in equal outputs.
constexpr uint64_t FEE = 1000000;
constexpr uint64_t AMOUNT_THREE = (RING_AMOUNT - FEE) / 3;  // three outputs, all open
constexpr uint64_t AMOUNT_TEN = (RING_AMOUNT - FEE) / 10;   // ten outputs, all open
constexpr uint64_t AMOUNT_MIXED = (RING_AMOUNT - FEE) / 4;  // four open, four height-, four time-locked
constexpr uint64_t UNKNOWN_AMOUNT = 12345;

// A chain of 122 blocks whose block 61 holds those transactions (eligible: 61 + 60 <= 122), and
// an amount whose list was emptied again by taking a block off.
class random_outs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_f = std::make_unique<chain_fixture>();
    chain_fixture& f = *s_f;
    f.grow(60);
    auto paying = [&](uint64_t real, uint64_t amount, size_t count, uint64_t unlock_time) {
      std::vector<tx_destination_entry> dests(count, tx_destination_entry(amount, f.m_miner.m_account_address));
      const transaction tx = f.spend({real}, 3, RING_AMOUNT - amount * count, unlock_time, dests);
      if (!f.to_pool(tx)) throw std::runtime_error("pool refused a test transaction");
      return tx;
    };
    const uint64_t far_time = f.m_chain.m_now + 365 * 24 * 3600;
    std::vector<transaction> txs = {paying(0, AMOUNT_THREE, 3, 0), paying(1, AMOUNT_TEN, 10, 0),
                                    paying(2, AMOUNT_MIXED, 4, 0), paying(3, AMOUNT_MIXED, 4, 1000000),
                                    paying(4, AMOUNT_MIXED, 4, far_time)};
    if (!f.add(f.make_block(txs))) throw std::runtime_error("block refused");
    for (size_t i = 3; i < txs.size(); ++i) {
      std::vector<uint64_t> g;
      f.m_chain.get_tx_outputs_gindexs(get_transaction_hash(txs[i]), g);
      s_locked.insert(g.begin(), g.end());
    }
    f.grow(60);
    // The remainder output of a block that is taken off again leaves an empty list behind.
    const block extra = f.make_block();
    if (!f.add(extra)) throw std::runtime_error("block refused");
    s_emptied_amount = extra.miner_tx.vout.back().amount;
    std::lock_guard<tx_memory_pool> pool_guard(f.m_pool);
    if (!f.m_chain.pop_block_from_blockchain()) throw std::runtime_error("pop refused");
  }
  static void TearDownTestSuite() { s_f.reset(); }

  test_chain& chain() { return s_f->m_chain; }
  rpc::response ask(const rpc::request& req, bool expect_ok = true) {
    rpc::response res;
    EXPECT_EQ(expect_ok, chain().get_random_outs_for_amounts(req, res));
    return res;
  }

  static inline std::unique_ptr<chain_fixture> s_f;
  static inline std::set<uint64_t> s_locked;  // global indexes of AMOUNT_MIXED whose outputs are locked
  static inline uint64_t s_emptied_amount = 0;
};

TEST_F(random_outs, the_setup_is_what_the_tests_assume) {
  ASSERT_EQ(122u, chain().get_current_blockchain_height());
  EXPECT_EQ(3u, chain().outputs().at(AMOUNT_THREE).size());
  EXPECT_EQ(10u, chain().outputs().at(AMOUNT_TEN).size());
  EXPECT_EQ(12u, chain().outputs().at(AMOUNT_MIXED).size());
  EXPECT_EQ((std::set<uint64_t>{4, 5, 6, 7, 8, 9, 10, 11}), s_locked) << "the open outputs come first";
  EXPECT_TRUE(chain().outputs().at(s_emptied_amount).empty());
  EXPECT_EQ(0u, chain().outputs().count(UNKNOWN_AMOUNT));
}

TEST_F(random_outs, lists_that_need_no_drawing) {
  struct row {
    const char* name;
    uint64_t amount;
    uint64_t outs_count;
    std::vector<uint64_t> expected;  // in this order
    bool error_line;
  };
  const row rows[] = {
      {"three outputs, five wanted: all, in index order", AMOUNT_THREE, 5, {0, 1, 2}, false},
      {"three outputs, three wanted", AMOUNT_THREE, 3, {0, 1, 2}, false},
      {"none wanted", AMOUNT_TEN, 0, {}, false},
      {"a list emptied by a block taken off", s_emptied_amount, 2, {}, false},
      {"an amount that never had outputs", UNKNOWN_AMOUNT, 2, {}, true},
      {"take-all leaves the locked outputs out", AMOUNT_MIXED, 12, {0, 1, 2, 3}, false},
  };
  for (const row& r : rows) {
    log_capture log(0);
    const rpc::response res = ask(request({r.amount}, r.outs_count));
    ASSERT_EQ(1u, res.outs.size()) << r.name;
    EXPECT_EQ(r.amount, res.outs[0].amount) << r.name;
    EXPECT_EQ(r.expected, indexes_of(res.outs[0])) << r.name;
    expect_keys_match(chain(), res.outs[0]);
    EXPECT_EQ(r.error_line, has(log.text(), "ERROR")) << r.name << "\n" << log.text();
    EXPECT_EQ(r.error_line,
              has(log.text(), "COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: not outs for amount 12345, wallet should "
                              "use some real outs when it lookup for some mix, so, at least one out for this amount "
                              "should exist"))
        << r.name;
  }
}

TEST_F(random_outs, every_requested_amount_gets_its_entry_in_order) {
  EXPECT_TRUE(ask(request({}, 5)).outs.empty());

  log_capture log(0);
  const rpc::response res = ask(request({UNKNOWN_AMOUNT, AMOUNT_THREE, AMOUNT_TEN, AMOUNT_THREE}, 3));
  ASSERT_EQ(4u, res.outs.size());
  const uint64_t amounts[] = {UNKNOWN_AMOUNT, AMOUNT_THREE, AMOUNT_TEN, AMOUNT_THREE};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(amounts[i], res.outs[i].amount);
  EXPECT_TRUE(res.outs[0].outs.empty()) << "the missing amount does not stop the request";
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 2}), indexes_of(res.outs[1]));
  EXPECT_EQ(3u, res.outs[2].outs.size());
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 2}), indexes_of(res.outs[3])) << "a repeated amount is served again";
  size_t error_lines = 0;
  for (const std::string& line : log.lines()) error_lines += has(line, "ERROR") ? 1 : 0;
  EXPECT_EQ(1u, error_lines);
}

TEST_F(random_outs, drawn_lists_are_distinct_eligible_and_unlocked) {
  struct row {
    const char* name;
    uint64_t amount;
    uint64_t outs_count;
    size_t expected_count;
    std::set<uint64_t> allowed;
  };
  std::set<uint64_t> open_mixed;
  for (uint64_t g = 0; g < 12; ++g)
    if (s_locked.count(g) == 0) open_mixed.insert(g);
  const std::set<uint64_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const row rows[] = {
      {"four of ten", AMOUNT_TEN, 4, 4, ten},
      {"nine of ten", AMOUNT_TEN, 9, 9, ten},
      {"three of the four open ones", AMOUNT_MIXED, 3, 3, open_mixed},
      // Locked outputs use up tries: every index is tried once, and only the open ones come back.
      {"five wanted, only four open", AMOUNT_MIXED, 5, 4, open_mixed},
      {"eleven wanted, only four open", AMOUNT_MIXED, 11, 4, open_mixed},
  };
  for (const row& r : rows) {
    for (int round = 0; round < 50; ++round) {
      const rpc::response res = ask(request({r.amount}, r.outs_count));
      ASSERT_EQ(1u, res.outs.size());
      const std::vector<uint64_t> got = indexes_of(res.outs[0]);
      ASSERT_EQ(r.expected_count, got.size()) << r.name;
      EXPECT_EQ(got.size(), std::set<uint64_t>(got.begin(), got.end()).size()) << r.name << ": repeated index";
      for (uint64_t g : got) EXPECT_EQ(1u, r.allowed.count(g)) << r.name << ": index " << g;
      expect_keys_match(chain(), res.outs[0]);
    }
  }
}

TEST_F(random_outs, requests_over_the_caps_are_refused_untouched) {
  struct row {
    const char* name;
    size_t amounts;
    uint64_t outs_count;
    bool ok;
    const char* message;
  };
  const row rows[] = {
      {"500 amounts", 500, 3, true, ""},
      {"501 amounts", 501, 3, false, "501 amounts requested, more than 500"},
      {"outs_count 200", 1, 200, true, ""},
      {"outs_count 201", 1, 201, false, "outs_count=201, more than 200"},
  };
  for (const row& r : rows) {
    const rpc::request req = request(std::list<uint64_t>(r.amounts, AMOUNT_THREE), r.outs_count);
    rpc::response res;
    res.outs.resize(1);
    res.outs[0].amount = 77;
    res.status = "untouched";
    log_capture log(0);
    EXPECT_EQ(r.ok, chain().get_random_outs_for_amounts(req, res)) << r.name;
    if (r.ok) {
      EXPECT_EQ(r.amounts + 1, res.outs.size()) << r.name << ": appended after what was there";
      EXPECT_EQ(3u, res.outs.back().outs.size()) << r.name;
    } else {
      EXPECT_TRUE(has(log.text(), r.message)) << r.name << "\n" << log.text();
      ASSERT_EQ(1u, res.outs.size()) << r.name;
      EXPECT_EQ(77u, res.outs[0].amount);
      EXPECT_TRUE(res.outs[0].outs.empty());
    }
    EXPECT_EQ("untouched", res.status) << "the chain store never sets the status";
  }
}

TEST_F(random_outs, the_helpers_refuse_entries_the_chain_does_not_back) {
  const auto& three = chain().outputs().at(AMOUNT_THREE);
  const auto& mixed = chain().outputs().at(AMOUNT_MIXED);
  const crypto::hash unknown_tx = crypto::cn_fast_hash("no such transaction", 19);
  typedef std::vector<std::pair<crypto::hash, size_t>> list;
  struct row {
    const char* name;
    list outs;
    size_t i;
    bool ok;
    const char* message;  // empty: no error line
  };
  const row rows[] = {
      {"an open output", three, 1, true, ""},
      {"an unknown transaction", {{unknown_tx, 0}}, 0, false, "internal error: transaction with id <"},
      {"an output index past the transaction's outputs",
       {{three[0].first, 3}},
       0,
       false,
       "internal error: in global outs index, transaction out index=3 more than transaction outputs = 3, for tx id = "
       "<"},
      {"a locked output", mixed, *s_locked.begin(), false, ""},
      {"an index past the list", three, 3, false, "internal error: global index 3 beyond the 3 outputs"},
  };
  for (const row& r : rows) {
    rpc::outs_for_amount result;
    log_capture log(0);
    EXPECT_EQ(r.ok, chain().add_out_to_get_random_outs(r.outs, result, AMOUNT_THREE, r.i)) << r.name;
    EXPECT_EQ(r.ok ? 1u : 0u, result.outs.size()) << r.name;
    if (*r.message == 0)
      EXPECT_FALSE(has(log.text(), "ERROR")) << r.name << "\n" << log.text();
    else
      EXPECT_TRUE(has(log.text(), r.message)) << r.name << "\n" << log.text();
  }
  log_capture log(0);
  EXPECT_EQ(0u, chain().find_end_of_allowed_index({}));
  EXPECT_FALSE(has(log.text(), "ERROR"));
  EXPECT_EQ(0u, chain().find_end_of_allowed_index({three[0], three[1], {unknown_tx, 0}}))
      << "the newest entry unknown: nothing is handed out";
  EXPECT_TRUE(has(log.text(), "internal error: failed to find transaction from outputs index with tx_id=<"));
}

// A chain of height 100: block 40 is the newest one deep enough (40 + 60 <= 100). Its
// RING_AMOUNT outputs end at global index 199 (five per block from block 1 on).
class random_outs_at_height_100 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_f = std::make_unique<chain_fixture>();
    s_f->grow(99);
  }
  static void TearDownTestSuite() { s_f.reset(); }
  test_chain& chain() { return s_f->m_chain; }
  uint64_t height_of(uint64_t amount, size_t index) {
    return chain().transactions().at(chain().outputs().at(amount).at(index).first).keeper_block_height;
  }
  static inline std::unique_ptr<chain_fixture> s_f;
};

TEST_F(random_outs_at_height_100, an_output_of_block_40_is_eligible_one_of_block_41_is_not) {
  ASSERT_EQ(100u, chain().get_current_blockchain_height());
  const auto& ring = chain().outputs().at(RING_AMOUNT);
  ASSERT_EQ(40u, height_of(RING_AMOUNT, 199));
  ASSERT_EQ(41u, height_of(RING_AMOUNT, 200));
  EXPECT_EQ(200u, chain().find_end_of_allowed_index(ring));

  // Each block's remainder output is the only one of its amount, so take-all answers it.
  struct row {
    uint64_t height;
    size_t expected;
  };
  for (const row& r : {row{40, 1}, row{41, 0}, row{1, 1}, row{99, 0}}) {
    const uint64_t amount = chain().blocks().at(r.height).block.miner_tx.vout.back().amount;
    ASSERT_EQ(1u, chain().outputs().at(amount).size());
    rpc::response res;
    ASSERT_TRUE(chain().get_random_outs_for_amounts(request({amount}, 1), res));
    EXPECT_EQ(r.expected, res.outs.at(0).outs.size()) << "remainder of block " << r.height;
  }

  // 200 wanted of 495, 200 eligible: every eligible output once, none after them.
  rpc::response res;
  ASSERT_TRUE(chain().get_random_outs_for_amounts(request({RING_AMOUNT}, 200), res));
  std::vector<uint64_t> got = indexes_of(res.outs.at(0));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(range(0, 200), got);
  expect_keys_match(chain(), res.outs[0]);
}

TEST_F(random_outs_at_height_100, picks_spread_evenly_over_the_eligible_range) {
  // 2000 requests of 10 outputs each over 200 eligible: 100 expected per index. Within a request
  // the picks are without repetition, which only narrows the spread, so the chi-square bound of
  // 199 degrees of freedom holds; 345 is exceeded by chance about once in 10^9 runs.
  constexpr size_t eligible = 200;
  constexpr size_t requests = 2000;
  constexpr size_t per_request = 10;
  std::vector<size_t> counts(eligible, 0);
  // Where the picks fall within a request must not matter either: the first pick alone.
  std::vector<size_t> first_halves(2, 0);
  for (size_t n = 0; n < requests; ++n) {
    rpc::response res;
    ASSERT_TRUE(chain().get_random_outs_for_amounts(request({RING_AMOUNT}, per_request), res));
    const std::vector<uint64_t> got = indexes_of(res.outs.at(0));
    ASSERT_EQ(per_request, got.size());
    for (uint64_t g : got) {
      ASSERT_LT(g, eligible);
      ++counts[g];
    }
    ++first_halves[got[0] < eligible / 2 ? 0 : 1];
  }
  const double expected = static_cast<double>(requests * per_request) / eligible;
  double chi_square = 0;
  for (size_t c : counts) chi_square += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi_square, 345.0);
  // The first pick lands in the lower half about 1000 times in 2000 (sd 22); 6 sd apart is a fault.
  EXPECT_LT(std::abs(static_cast<double>(first_halves[0]) - 1000.0), 6 * 22.4) << first_halves[0];
}

// The draws a test hands the store, in order.
std::vector<uint64_t> g_draws;
size_t g_next_draw = 0;
uint64_t scripted_draw() { return g_draws.at(g_next_draw++); }

// 2^64 is 16 more than a multiple of 200, so of 200 eligible outputs a draw in the last 16
// values would favour the first 16 outputs: such draws are thrown away, not reduced.
TEST_F(random_outs_at_height_100, draws_in_the_uneven_top_of_the_range_are_thrown_away) {
  struct row {
    std::vector<uint64_t> draws;
    uint64_t pick;
  };
  const row rows[] = {
      {{5}, 5},
      {{UINT64_MAX - 16}, 199},
      {{UINT64_MAX - 15, 7}, 7},
      {{UINT64_MAX, UINT64_MAX - 3, 205}, 5},
  };
  for (const row& r : rows) {
    g_draws = r.draws;
    g_next_draw = 0;
    const auto old = blockchain_storage::set_random_outs_generator(&scripted_draw);
    rpc::response res;
    const bool ok = chain().get_random_outs_for_amounts(request({RING_AMOUNT}, 1), res);
    blockchain_storage::set_random_outs_generator(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<uint64_t>{r.pick}, indexes_of(res.outs.at(0))) << r.draws.size() << " draws";
    EXPECT_EQ(r.draws.size(), g_next_draw);
  }
}

// The picks come from the generator seeded afresh in every process, never from one fixed
// sequence: two requests differ, and so do two runs of the program. The test runs itself twice
// for that, each run writing its picks to the file named by DRAVENHOLT_PICKS_FILE.
TEST_F(random_outs_at_height_100, each_request_and_each_run_draws_afresh) {
  auto picks = [&] {
    rpc::response res;
    EXPECT_TRUE(chain().get_random_outs_for_amounts(request({RING_AMOUNT}, 20), res));
    std::string text;
    for (uint64_t g : indexes_of(res.outs.at(0))) text += std::to_string(g) + " ";
    return text;
  };
  const std::string first = picks();
  if (const char* file = std::getenv("DRAVENHOLT_PICKS_FILE")) {
    std::ofstream(file) << first;
    return;
  }
  EXPECT_NE(first, picks());

  const ::testing::TestInfo* me = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
  temp_dir dir;
  std::vector<std::string> runs;
  for (int run = 0; run < 2; ++run) {
    const std::string file = dir / ("picks" + std::to_string(run));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("DRAVENHOLT_PICKS_FILE", file.c_str(), 1);
      ::unsetenv("GTEST_OUTPUT");
      const int null_out = ::open("/dev/null", O_WRONLY);
      ::dup2(null_out, 1);
      ::dup2(null_out, 2);
      ::execl("/proc/self/exe", "chain_tests", filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;
    std::ifstream in(file);
    runs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(runs.back().empty()) << "run " << run;
  }
  EXPECT_NE(runs[0], runs[1]);
}

}  // namespace
