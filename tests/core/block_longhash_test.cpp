#include <gtest/gtest.h>

#include <functional>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/genesis.h"
#include "string_tools.h"
#include "test_support.h"

namespace {

using namespace dravenholt;

struct longhash_case {
  const char* name;
  std::function<block()> make;
  const char* header;    // versions, timestamp, previous id and nonce in their binary form
  const char* coinbase;  // the binary form of the coinbase transaction
  const char* longhash;
};

// The proof-of-work hashes were computed once by a separate CryptoNight, which gives the published
// vectors, from hashing blobs put together by hand as below.
const longhash_case cases[] = {
    {"genesis",
     [] {
       block b;
       EXPECT_TRUE(generate_genesis_block(b));
       return b;
     },
     "010000" "0000000000000000000000000000000000000000000000000000000000000000" "46000000",
     GENESIS_COINBASE_TX_HEX, "edff22895c013bc4fd01d00f33822e293f46eaf03a9dbb584e7f2ed5c8f664f9"},
    {"bare coinbase",
     [] {
       block b;
       b.major_version = 1;
       b.timestamp = 1425168608;
       b.miner_tx.version = 1;
       b.miner_tx.vin.push_back(txin_gen());
       return b;
     },
     "0100e0b1c9a705" "0000000000000000000000000000000000000000000000000000000000000000" "00000000",
     "010001ff000000", "8856ba436a2b42a14553d81044a53bbed166ce336aa0a758fe34d0e91c05f443"},
};

TEST(block_longhash, slow_hash_of_the_hashing_blob) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    block b = c.make();
    ASSERT_EQ(test::to_hex(tx_to_blob(b.miner_tx)), c.coinbase);
    // With the coinbase alone the tree root is its id, the fast hash of its binary form; one
    // transaction follows.
    const std::string coinbase = test::from_hex(c.coinbase);
    const crypto::hash coinbase_id = crypto::cn_fast_hash(coinbase.data(), coinbase.size());
    const std::string blob = test::from_hex(c.header) +
                             std::string(reinterpret_cast<const char*>(coinbase_id.data), sizeof(coinbase_id)) + "\x01";
    EXPECT_EQ(test::to_hex(get_block_hashing_blob(b)), test::to_hex(blob));

    crypto::hash h;
    ASSERT_TRUE(get_block_longhash(b, h, 0));
    EXPECT_EQ(keel::string_tools::pod_to_hex(h), c.longhash);
    EXPECT_EQ(get_block_longhash(b, 1000000), h);  // the height has no effect
    EXPECT_NE(h, get_block_hash(b));

    b.major_version = 2;
    crypto::hash untouched = null_hash;
    EXPECT_FALSE(get_block_longhash(b, untouched, 0));
    EXPECT_EQ(untouched, null_hash);
  }
}

}  // namespace
