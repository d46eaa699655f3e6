// Block templates: the pool's choice of transactions and the coinbase fitted to the block.
#include <gtest/gtest.h>

#include <list>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/tx_extra.h"
#include "foundation/log_capture.h"

namespace {

using namespace chain_test;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

constexpr uint64_t FLOOR = tx_memory_pool::TEMPLATE_MIN_FEE;

// Each test starts from a fresh chain that SetUp grows by 80 blocks, whose miner outputs the tests
// spend. Transactions go in through pool(); fill() asks the pool alone for its choice, while
// make_template() asks the chain for a whole block, which accepted() then feeds back to the same
// chain.
class block_template : public ::testing::Test {
public:
  void SetUp() override { f.grow(80); }
  // The transactions are listed into a local copy first, so removing them does not disturb the
  // loop.
  void empty_pool() {
    std::list<transaction> txs;
    f.m_pool.get_transactions(txs);
    for (const transaction& tx : txs) f.take_from_pool(get_transaction_hash(tx));
  }
  // With kept_by_block set, the pool also takes transactions that conflict with a pooled one or
  // whose inputs fail their check, which some tests need in order to see the fill pass them over.
  bool pool(const transaction& tx, bool kept_by_block = false) {
    tx_verification_context tvc;
    return f.m_pool.add_tx(tx, tvc, kept_by_block);
  }
  // The ids a fill with median 20000 chooses, and their total size.
  std::vector<crypto::hash> fill(size_t* total = nullptr) {
    block b;
    size_t size = 0;
    uint64_t fee = 0;
    EXPECT_TRUE(f.m_pool.fill_block_template(b, 20000, 0, size, fee));
    if (total != nullptr) *total = size;
    return b.tx_hashes;
  }
  bool chosen(const transaction& tx, const std::vector<crypto::hash>& ids) {
    return std::find(ids.begin(), ids.end(), get_transaction_hash(tx)) != ids.end();
  }
  block make_template(const blobdata& nonce = {}) {
    block b;
    b.nonce = 77;
    difficulty_type di = 0;
    uint64_t height = 0;
    EXPECT_TRUE(f.m_chain.create_block_template(b, f.m_miner.m_account_address, di, height, nonce));
    EXPECT_EQ(f.m_chain.get_current_blockchain_height(), height);
    EXPECT_EQ(f.m_chain.get_difficulty_for_next_block(), di);
    return b;
  }
  bool accepted(const block& b) {
    block_verification_context bvc;
    // The return value of intake() is not enough, because it is also true for a block that is only
    // kept as an alternative.
    return f.intake(b, bvc) && bvc.m_added_to_main;
  }
  chain_fixture f;
};

TEST_F(block_template, an_empty_pool_gives_a_coinbase_only_block_on_the_top) {
  const crypto::hash top = f.m_chain.get_tail_id();
  const block b = make_template();
  EXPECT_EQ(1, b.major_version);
  EXPECT_EQ(0, b.minor_version);
  EXPECT_EQ(top, b.prev_id);
  EXPECT_EQ(77u, b.nonce) << "the nonce is the miner's";
  EXPECT_TRUE(b.tx_hashes.empty());
  EXPECT_EQ(f.m_chain.get_current_blockchain_height(), get_block_height(b));
  EXPECT_TRUE(accepted(b));
  EXPECT_EQ(tx_to_blob(b.miner_tx).size(), f.m_chain.blocks().back().block_cumulative_size);
}

TEST_F(block_template, the_reserved_nonce_starts_where_its_length_ends) {
  // The lengths sit on both sides of the varint boundary: 127 still has a one-byte length and 128
  // needs two. 255 is the longest reserve accepted here, and 256 is refused below.
  for (size_t reserve : {0u, 1u, 127u, 128u, 255u}) {
    const blobdata nonce(reserve, '\xab');
    const block b = make_template(nonce);
    std::vector<tx_extra_field_variant> fields;
    ASSERT_TRUE(parse_tx_extra(b.miner_tx.extra, fields)) << reserve;
    if (reserve == 0) {
      EXPECT_EQ(1u, fields.size()) << "no nonce field for an empty reserve";
    } else {
      ASSERT_EQ(2u, fields.size()) << reserve;
      EXPECT_EQ(nonce, boost::get<tx_extra_nonce>(fields[1]).nonce) << reserve;
      // In the block's blob the reserve follows the key, the nonce tag and its varint length.
      const blobdata blob = block_to_blob(b);
      const crypto::public_key key = get_tx_pub_key_from_extra(b.miner_tx.extra);
      const size_t key_at = blob.find(std::string(reinterpret_cast<const char*>(&key), sizeof(key)));
      ASSERT_NE(std::string::npos, key_at);
      // A varint holds seven bits in each byte, so lengths up to 127 take one byte and 128 to 255
      // take two.
      const size_t length_bytes = reserve < 128 ? 1 : 2;
      EXPECT_EQ(nonce, blob.substr(key_at + sizeof(key) + 1 + length_bytes, reserve)) << reserve;
    }
    // Adding the block also moves the top, so the next length is tried on a new parent.
    ASSERT_TRUE(accepted(b)) << reserve;
  }

  block too_long;
  difficulty_type di = 0;
  uint64_t height = 0;
  log_capture log(0);
  EXPECT_FALSE(f.m_chain.create_block_template(too_long, f.m_miner.m_account_address, di, height, blobdata(256, 'x')));
  EXPECT_TRUE(has(log.text(), "Failed to construc miner tx, first chance"));
}

TEST_F(block_template, the_fill_keeps_to_the_fee_floor_and_the_size_limits) {
  struct row {
    const char* name;
    std::vector<std::pair<size_t, uint64_t>> txs;  // blob size (0: natural), fee
    std::vector<bool> chosen;
  };
  // Each limit is paired with its nearest failing neighbour, such as 24400 bytes chosen and 24401
  // not. Two of 13000 bytes come to exactly 26000, the total that the loop allows.
  const row rows[] = {
      {"fee one unit below the floor", {{0, FLOOR - 1}}, {false}},
      {"fee at the floor", {{0, FLOOR}}, {true}},
      {"the largest transaction", {{24400, FLOOR}}, {true}},
      {"one byte over it", {{24401, FLOOR}}, {false}},
      {"two that fill the cap", {{13000, FLOOR}, {13000, FLOOR}}, {true, true}},
  };
  // The counter runs on across the rows and past the loop, so no two transactions spend the same
  // output and no key image conflict can hide the limit being tested.
  uint64_t next_output = 0;
  for (const row& r : rows) {
    std::vector<transaction> txs;
    for (const auto& t : r.txs) {
      txs.push_back(t.first == 0 ? f.spend({next_output}, 2, t.second) : f.spend_sized(next_output, t.first, t.second));
      ++next_output;
      // The pool must take even the transactions that are not to be chosen; otherwise their
      // absence from the fill would prove nothing about the fill.
      ASSERT_TRUE(pool(txs.back())) << r.name;
    }
    size_t total = 0;
    const auto ids = fill(&total);
    for (size_t i = 0; i < txs.size(); ++i) EXPECT_EQ(r.chosen[i], chosen(txs[i], ids)) << r.name << " " << i;
    EXPECT_LE(total, 26000u);
    empty_pool();
  }

  // Two over the cap together: whichever comes first is chosen, the other not.
  const transaction x = f.spend_sized(next_output++, 13001, FLOOR);
  // Together the two would take 26002 bytes, two over the cap. The total of 13001 shows that the
  // one passed over is not counted.
  const transaction y = f.spend_sized(next_output++, 13001, FLOOR);
  ASSERT_TRUE(pool(x));
  ASSERT_TRUE(pool(y));
  size_t total = 0;
  EXPECT_EQ(1u, fill(&total).size());
  EXPECT_EQ(13001u, total);
}

TEST_F(block_template, the_fill_takes_one_of_two_rivals_and_none_that_fails_its_inputs) {
  const transaction first = f.spend({0}, 2, FLOOR);
  // Both spend output 0, so they share a key image. The test fixes only how many are chosen, not
  // which.
  const transaction rival = f.spend({1, 0}, 2, FLOOR + 1);
  ASSERT_TRUE(pool(first, true));
  ASSERT_TRUE(pool(rival, true));
  const auto ids = fill();
  EXPECT_EQ(1u, ids.size()) << "two transactions spending one key image never share a block";

  empty_pool();
  transaction failing = f.spend({2}, 2, FLOOR);
  failing.signatures[0][0].c.data[0] ^= 1;
  ASSERT_TRUE(pool(failing, true));
  EXPECT_TRUE(fill().empty());
  // The height counts blocks from zero, so height - 1 is the current top, the block that the
  // failed check is recorded against.
  const uint64_t height = f.m_chain.get_current_blockchain_height();
  EXPECT_TRUE(has(f.m_pool.print_pool(true), "last_failed_height: " + std::to_string(height - 1) + "\n"));
  // The chain grows; the block the check failed on is still there, so it is not checked again.
  ASSERT_TRUE(f.add(f.make_block()));
  EXPECT_TRUE(fill().empty());
  EXPECT_TRUE(has(f.m_pool.print_pool(true), "last_failed_height: " + std::to_string(height - 1) + "\n"));
  // A reorganisation replaces that block: now the check runs again (and fails again).
  empty_pool();
  ASSERT_TRUE(pool(failing, true));
  EXPECT_TRUE(fill().empty());
  // The replaced block sits at the saved height. Block a takes the same height and a2 the next
  // one, which makes their branch the main chain. The renewed failure is therefore recorded at
  // height + 1.
  const block replaced = f.m_chain.blocks().back().block;
  const block a = f.make_block_on(replaced.prev_id);
  ASSERT_TRUE(f.intake(a));
  const block a2 = f.make_block_on(get_block_hash(a));
  ASSERT_TRUE(f.intake(a2));
  ASSERT_EQ(get_block_hash(a2), f.m_chain.get_tail_id());
  EXPECT_TRUE(fill().empty());
  EXPECT_TRUE(has(f.m_pool.print_pool(true), "last_failed_height: " + std::to_string(height + 1) + "\n"));
  empty_pool();

  // A transaction whose key image the chain has spent meanwhile is passed over.
  const transaction pooled = f.spend({3}, 2, FLOOR);
  ASSERT_TRUE(pool(pooled));
  EXPECT_EQ(1u, fill().size());
  // The spender also uses output 3. Mining it spends that key image on the chain while the pooled
  // transaction is left waiting.
  const transaction spender = f.spend({4, 3}, 2, FLOOR);
  ASSERT_TRUE(pool(spender, true));
  ASSERT_TRUE(f.add(f.make_block({spender})));
  EXPECT_TRUE(fill().empty());
}

// Three transactions of 8000 bytes make 24000, and the coinbase blob adds its own length. The
// reward depends on that total, while the amounts written into the coinbase affect its length, so
// both must agree in the finished template. The chain refuses a coinbase that is one unit off,
// which makes acceptance the proof.
TEST_F(block_template, a_template_above_the_median_pays_the_reduced_reward_for_its_exact_size) {
  std::vector<transaction> txs;
  for (uint64_t i = 0; i < 3; ++i) {
    txs.push_back(f.spend_sized(10 + i, 8000, FLOOR));
    ASSERT_TRUE(pool(txs.back()));
  }
  const block b = make_template();
  EXPECT_EQ(3u, b.tx_hashes.size());
  ASSERT_TRUE(accepted(b)) << "the coinbase pays exactly what a block of its size may";
  EXPECT_EQ(24000 + tx_to_blob(b.miner_tx).size(), f.m_chain.blocks().back().block_cumulative_size);
  EXPECT_EQ(0u, f.m_pool.get_transactions_count());
}

}  // namespace
