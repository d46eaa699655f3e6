#include <gtest/gtest.h>

#include "dravenholt_core/blob_hashing.h"
#include "test_support.h"

namespace {

TEST(block_longhash, slow_hash_of_the_hashing_blob) {
  dravenholt::block b;
  b.major_version = 1;
  b.timestamp = 1425168608;
  b.miner_tx.version = 1;
  b.miner_tx.vin.push_back(dravenholt::txin_gen());
  const dravenholt::blobdata blob = dravenholt::get_block_hashing_blob(b);
  crypto::hash expected;
  crypto::cn_slow_hash(blob.data(), blob.size(), expected);
  crypto::hash h;
  ASSERT_TRUE(dravenholt::get_block_longhash(b, h, 0));
  EXPECT_EQ(h, expected);
  EXPECT_EQ(dravenholt::get_block_longhash(b, 1000000), expected);  // the height has no effect
  EXPECT_NE(h, dravenholt::get_block_hash(b));

  b.major_version = 2;
  crypto::hash untouched = dravenholt::null_hash;
  EXPECT_FALSE(dravenholt::get_block_longhash(b, untouched, 0));
  EXPECT_EQ(untouched, dravenholt::null_hash);
}

}  // namespace
