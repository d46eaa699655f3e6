// The miner's CryptoNight against the node's cn_slow_hash, and the nonce scan's bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "crypto/slow_hash.h"
#include "poolminer/cryptonight.h"
#include "poolminer/work.h"

namespace {

using namespace poolminer;

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

crypto::hash node_hash(const uint8_t* data, size_t n) {
  crypto::hash h;
  crypto::cn_slow_hash(data, n, h);
  return h;
}

uint32_t word7(const uint8_t* hash) {
  uint32_t w;
  std::memcpy(&w, hash + 28, 4);
  return w;
}

// Every job-blob length a pool may send. With this many random inputs each of the four final
// hashes is picked many times over.
TEST(cryptonight, both_variants_and_the_digest_equal_the_node_hash_for_every_blob_length) {
  std::mt19937 rng(20260101);
  cn_context_ptr ctx = cn_context_new();
  ASSERT_TRUE(ctx);
  const bool aesni = has_aes_instructions() && crypto::check_aes_hw();
#ifdef __SANITIZE_THREAD__
  // One thread gives ThreadSanitizer nothing to find, and each hash takes it seconds: there,
  // every fifth length and the ends.
  constexpr size_t step = 5;
#else
  constexpr size_t step = 1;
#endif
  for (size_t n = MIN_BLOB_SIZE; n <= WORK_DATA_SIZE; ++n) {
    if ((n - MIN_BLOB_SIZE) % step != 0 && n != 76 && n != WORK_DATA_SIZE) continue;
    const std::vector<uint8_t> blob = random_bytes(rng, n);
    const crypto::hash expected = node_hash(blob.data(), n);
    uint8_t soft[CN_HASH_SIZE], digest[CN_HASH_SIZE];
    ASSERT_TRUE(cryptonight_hash_soft_aes(soft, blob.data(), n, *ctx));
    EXPECT_EQ(0, std::memcmp(expected.data, soft, CN_HASH_SIZE)) << "soft, length " << n;
    if (n == MIN_BLOB_SIZE || n == 76 || n == WORK_DATA_SIZE) {  // the software variant again, in its own context
      ASSERT_TRUE(cryptonight_digest(digest, blob.data(), n));
      EXPECT_EQ(0, std::memcmp(expected.data, digest, CN_HASH_SIZE)) << "digest, length " << n;
    }
    if (aesni) {
      uint8_t hw[CN_HASH_SIZE];
      ASSERT_TRUE(cryptonight_hash_aesni(hw, blob.data(), n, *ctx));
      EXPECT_EQ(0, std::memcmp(expected.data, hw, CN_HASH_SIZE)) << "aesni, length " << n;
    }
  }
}

TEST(cryptonight, short_and_empty_inputs_and_a_reused_context) {
  cn_context_ptr ctx = cn_context_new();
  ASSERT_TRUE(ctx);
  const uint8_t text[] = "This is a test";
  for (size_t n : {size_t{0}, size_t{1}, size_t{14}, size_t{14}}) {
    const crypto::hash expected = node_hash(text, n);
    uint8_t out[CN_HASH_SIZE];
    ASSERT_TRUE(cryptonight_hash_soft_aes(out, text, n, *ctx));
    EXPECT_EQ(0, std::memcmp(expected.data, out, CN_HASH_SIZE)) << n;
    if (has_aes_instructions()) {
      ASSERT_TRUE(cryptonight_hash_aesni(out, text, n, *ctx));
      EXPECT_EQ(0, std::memcmp(expected.data, out, CN_HASH_SIZE)) << n;
    }
  }
}

TEST(cryptonight, wide_multiply) {
  uint64_t hi;
  EXPECT_EQ(1u, umul64_wide(~uint64_t{0}, ~uint64_t{0}, &hi));
  EXPECT_EQ(~uint64_t{0} - 1, hi);
  EXPECT_EQ(0u, umul64_wide(uint64_t{1} << 32, uint64_t{1} << 32, &hi));
  EXPECT_EQ(1u, hi);
}

class scan : public testing::Test {
protected:
  void SetUp() override {
    std::mt19937 rng(7);
    const auto b = random_bytes(rng, WORK_DATA_SIZE);
    std::memcpy(m_blob, b.data(), sizeof(m_blob));
  }
  // The node's hash of the blob with nonce n over its first size bytes.
  crypto::hash hash_at(uint32_t n, size_t size = 76) {
    uint8_t copy[WORK_DATA_SIZE];
    std::memcpy(copy, m_blob, sizeof(copy));
    set_work_nonce(copy, n);
    return node_hash(copy, size);
  }
  int run(uint32_t first, uint32_t max, uint32_t target7, size_t size = 76) {
    set_work_nonce(m_blob, first);
    m_target[7] = target7;
    return cryptonight_scan(m_restart, m_blob, size, m_target, max, m_hashes);
  }

  uint8_t m_blob[WORK_DATA_SIZE];
  uint32_t m_target[8] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  std::atomic<uint64_t> m_restart{0};
  uint64_t m_hashes = 0;
};

TEST_F(scan, a_share_at_the_first_nonce) {
  EXPECT_EQ(1, run(1000, 2000, 0xFFFFFFFF));
  EXPECT_EQ(1u, m_hashes);
  EXPECT_EQ(1000u, work_nonce(m_blob));
}

TEST_F(scan, a_range_without_share_hashes_one_past_the_maximum) {
  EXPECT_EQ(0, run(500, 502, 0));
  EXPECT_EQ(4u, m_hashes);  // 500, 501, 502 and 503
  EXPECT_EQ(503u, work_nonce(m_blob));
}

TEST_F(scan, a_first_nonce_above_the_maximum_gives_one_hash) {
  EXPECT_EQ(0, run(10, 5, 0));
  EXPECT_EQ(1u, m_hashes);
  EXPECT_EQ(10u, work_nonce(m_blob));
}

TEST_F(scan, a_raised_restart_flag_still_lets_one_hash_run) {
  m_restart = 1;
  EXPECT_EQ(0, run(0, 1000, 0));
  EXPECT_EQ(1u, m_hashes);
}

// Word 7 of the hash equal to the target is no share, one below it is; and the hash covers
// exactly the blob's length, for every size a job may have.
TEST_F(scan, the_share_rule_on_word7_over_the_blobs_own_length) {
  for (size_t size : {MIN_BLOB_SIZE, size_t{76}, size_t{77}, WORK_DATA_SIZE}) {
    const uint32_t w = word7(hash_at(42, size).data);
    ASSERT_LT(w, 0xFFFFFFFFu);
    EXPECT_EQ(0, run(42, 41, w, size)) << size;
    EXPECT_EQ(1, run(42, 41, w + 1, size)) << size;
    EXPECT_EQ(1u, m_hashes);
  }
}

TEST_F(scan, the_maximum_0xffffffff_never_ends_the_scan_and_the_nonce_wraps) {
  // The flag goes up after the time of a few hashes, however fast this host hashes today.
  const auto t0 = std::chrono::steady_clock::now();
  uint8_t out[CN_HASH_SIZE];
  ASSERT_TRUE(cryptonight_digest(out, m_blob, 76));
  const auto one_hash = std::chrono::steady_clock::now() - t0;
  std::thread stopper([this, one_hash] {
    std::this_thread::sleep_for(4 * one_hash + std::chrono::milliseconds(100));
    m_restart = 1;
  });
  EXPECT_EQ(0, run(0xFFFFFFFF, 0xFFFFFFFF, 0));
  stopper.join();
  ASSERT_GE(m_hashes, 2u);
  EXPECT_EQ(static_cast<uint32_t>(m_hashes - 2), work_nonce(m_blob));  // wrapped past 0
}

}  // namespace
