/*
 * Fixes the genesis block down to its serialized bytes and id, then checks the nonce search on
 * variants of that block. The search starts at the nonce already in the block, moves upward and
 * leaves the result there, so sample_block sets the starting point. Because the genesis block is
 * deterministic, the hashes tried are the same on each run.
 */
#include <gtest/gtest.h>

#include <string>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/difficulty.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/miner.h"
#include "dravenholt_core/tx_checks.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;

// Changing any of these forks the network.
const std::string genesis_id = "13ea1e16a912cf539b716b07663ee6d9626704383e84807152220b5a747811bc";

TEST(rules_genesis, block_is_fixed) {
  block bl;
  // Leftover hashes are put in first, so the empty check below proves that generation clears them.
  bl.tx_hashes.resize(2);
  ASSERT_TRUE(generate_genesis_block(bl));
  EXPECT_EQ(1, bl.major_version);
  EXPECT_EQ(0, bl.minor_version);
  EXPECT_EQ(0u, bl.timestamp);
  EXPECT_EQ(null_hash, bl.prev_id);
  EXPECT_EQ(70u, bl.nonce);
  EXPECT_TRUE(bl.tx_hashes.empty());

  EXPECT_TRUE(is_coinbase(bl.miner_tx));
  EXPECT_EQ(0u, get_block_height(bl));
  EXPECT_EQ(60u, bl.miner_tx.unlock_time);
  ASSERT_EQ(1u, bl.miner_tx.vout.size());
  EXPECT_EQ(8796093022207u, bl.miner_tx.vout[0].amount);
  EXPECT_EQ(GENESIS_COINBASE_TX_HEX, keel::string_tools::buff_to_hex_nodelimer(tx_to_blob(bl.miner_tx)));

  // The hashed bytes are version 1.0 and timestamp 0, a 32-byte zero previous id, the nonce as
  // four little-endian bytes (70 is 0x46), the root hash and the transaction count. With the
  // coinbase alone, the root is its own hash and the count is 1.
  EXPECT_EQ("010000" + std::string(64, '0') + "46000000" +
                keel::string_tools::pod_to_hex(get_transaction_hash(bl.miner_tx)) + "01",
            keel::string_tools::buff_to_hex_nodelimer(get_block_hashing_blob(bl)));
  EXPECT_EQ(genesis_id, keel::string_tools::pod_to_hex(get_block_hash(bl)));
  block again;
  ASSERT_TRUE(generate_genesis_block(again));
  EXPECT_TRUE(again == bl);
}

block sample_block(uint32_t nonce) {
  block bl;
  EXPECT_TRUE(generate_genesis_block(bl));
  bl.timestamp = 1234567;
  bl.nonce = nonce;
  return bl;
}

// Even the largest hash meets difficulty 1, so the starting nonce is accepted at once.
TEST(rules_nonce_search, difficulty_1_keeps_the_nonce) {
  block bl = sample_block(5);
  EXPECT_TRUE(miner::find_nonce_for_given_block(bl, 1, 0));
  EXPECT_EQ(5u, bl.nonce);
}

TEST(rules_nonce_search, finds_the_first_nonce_that_meets_the_difficulty) {
  const difficulty_type difficulty = 8;
  block bl = sample_block(100);
  ASSERT_TRUE(miner::find_nonce_for_given_block(bl, difficulty, 7));
  EXPECT_TRUE(check_hash(get_block_longhash(bl, 0), difficulty));
  // Rehashes the nonces that were passed over, to prove that none of them would have met the
  // difficulty. The loop is empty if nonce 100 itself passes.
  for (uint32_t nonce = 100; nonce < bl.nonce; ++nonce) {
    block tried = bl;
    tried.nonce = nonce;
    EXPECT_FALSE(check_hash(get_block_longhash(tried, 0), difficulty)) << nonce;
  }
}

// UINT32_MAX acts as the end marker: starting there fails even at difficulty 1.
TEST(rules_nonce_search, the_last_nonce_is_never_tried) {
  block bl = sample_block(UINT32_MAX);
  EXPECT_FALSE(miner::find_nonce_for_given_block(bl, 1, 0));
  EXPECT_EQ(UINT32_MAX, bl.nonce);

  bl = sample_block(UINT32_MAX - 1);
  // Guards the premise that the single nonce left to try misses; otherwise the search would
  // rightly succeed. After that miss the nonce advances to UINT32_MAX and the search stops.
  ASSERT_FALSE(check_hash(get_block_longhash(bl, 0), UINT64_MAX));
  EXPECT_FALSE(miner::find_nonce_for_given_block(bl, UINT64_MAX, 0));
  EXPECT_EQ(UINT32_MAX, bl.nonce);
}

}  // namespace
