/*
 * Checks the AES routines against published FIPS-197 values, against each other and, on x86,
 * against the processor's own round instruction. Results are compared as hex text, so a failure
 * prints both values in readable form. The encryption and context tests build on key expansion, so
 * a fault there shows in several tests at once. The random tests use fixed seeds and repeat
 * exactly. The last test walks a single key context through allocation, imports and release, and
 * its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "string_tools.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::string bin;
  EXPECT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(hex, bin)) << hex;
  return std::vector<uint8_t>(bin.begin(), bin.end());
}

std::string to_hex(const uint8_t* p, size_t n) {
  return keel::string_tools::buff_to_hex_nodelimer(std::string(reinterpret_cast<const char*>(p), n));
}

// One expected round key. The round counts 16-byte blocks from the start of the expanded key,
// which begins with the cipher key itself, so round 1 of a 32-byte key is still its second half.
struct expansion_case {
  const char* name;
  const char* key;
  size_t round;
  const char* round_key;
};

// FIPS-197 Appendix A.
const expansion_case expansion_cases[] = {
    {"aes128_first", "2b7e151628aed2a6abf7158809cf4f3c", 1, "a0fafe1788542cb123a339392a6c7605"},
    {"aes128_last", "2b7e151628aed2a6abf7158809cf4f3c", 10, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
    {"aes192_last", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12, "e98ba06f448c773c8ecc720401002202"},
    {"aes256_key", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 1,
     "1f352c073b6108d72d9810a30914dff4"},
    {"aes256_second", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 2,
     "9ba354118e6925afa51a8b5f2067fcde"},
    {"aes256_last", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
     "fe4890d1e6188d0b046df344706c631e"},
};

TEST(aes, key_expansion_matches_fips197) {
  for (const auto& c : expansion_cases) {
    const auto key = from_hex(c.key);
    uint8_t expanded[crypto::AES_MAX_EXPANDED_KEY] = {};
    ASSERT_TRUE(crypto::aes_expand_key(key.data(), key.size(), expanded)) << c.name;
    EXPECT_EQ(to_hex(expanded + 16 * c.round, 16), c.round_key) << c.name;
  }
}

TEST(aes, key_expansion_refuses_other_lengths) {
  // 33 bytes, so that the longest refused length still lies inside the array.
  uint8_t key[33] = {};
  uint8_t expanded[crypto::AES_MAX_EXPANDED_KEY];
  // The fill pattern makes a write visible: after a refusal the first byte must still be 0xa5.
  std::memset(expanded, 0xa5, sizeof(expanded));
  for (size_t length : {0, 15, 17, 31, 33}) {
    EXPECT_FALSE(crypto::aes_expand_key(key, length, expanded)) << length;
    EXPECT_EQ(expanded[0], 0xa5) << length;
  }
}

// A whole FIPS-197 encryption built from the full rounds: initial key addition, the full rounds,
// then a last round without MixColumns done here by hand.
std::string encrypt(const std::string& key_hex, const std::string& plain_hex) {
  const auto key = from_hex(key_hex);
  const auto plain = from_hex(plain_hex);
  uint8_t expanded[crypto::AES_MAX_EXPANDED_KEY];
  EXPECT_TRUE(crypto::aes_expand_key(key.data(), key.size(), expanded));
  // Key words plus six: 16 bytes give 10 rounds, 24 give 12 and 32 give 14.
  const size_t rounds = key.size() / 4 + 6;
  uint8_t block[16];
  for (size_t i = 0; i < 16; ++i) block[i] = plain[i] ^ expanded[i];
  // Stops before the last round, since aesb_single_round includes MixColumns, which the final AES
  // round leaves out.
  for (size_t r = 1; r < rounds; ++r) crypto::aesb_single_round(block, block, expanded + 16 * r);
  uint8_t out[16];
  // ShiftRows, SubBytes and the last key addition in one step: each row is taken from that many
  // columns further on. For c = 3 and row = 2 the source column is 5 mod 4 = 1, so block[6] goes
  // through the S-box into out[14]. The output is separate because block is still being read.
  for (size_t c = 0; c < 4; ++c)
    for (size_t row = 0; row < 4; ++row)
      out[4 * c + row] = crypto::aes_sbox[block[4 * ((c + row) % 4) + row]] ^ expanded[16 * rounds + 4 * c + row];
  return to_hex(out, 16);
}

TEST(aes, full_rounds_give_fips197_ciphertexts) {
  const std::string plain = "00112233445566778899aabbccddeeff";
  // FIPS-197 Appendix C.1 to C.3.
  EXPECT_EQ(encrypt("000102030405060708090a0b0c0d0e0f", plain), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(encrypt("000102030405060708090a0b0c0d0e0f1011121314151617", plain), "dda97ca4864cdfe06eaf70a0ec0d7191");
  EXPECT_EQ(encrypt("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", plain),
            "8ea2b7ca516745bfeafc49904b496089");
}

TEST(aes, pseudo_round_is_ten_single_rounds_in_place) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    uint8_t expanded[crypto::AES_MAX_EXPANDED_KEY];
    uint8_t block[16];
    for (auto& b : expanded) b = static_cast<uint8_t>(rng());
    for (auto& b : block) b = static_cast<uint8_t>(rng());
    uint8_t expected[16];
    std::memcpy(expected, block, 16);
    // Uses blocks 0 to 9 as round keys, with no key addition beforehand. The expected value is
    // worked out on a copy first, because the call under test overwrites block.
    for (size_t r = 0; r < 10; ++r) crypto::aesb_single_round(expected, expected, expanded + 16 * r);
    crypto::aesb_pseudo_round(block, block, expanded);
    EXPECT_EQ(to_hex(block, 16), to_hex(expected, 16));
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The target attribute allows the AES intrinsic in this one function without enabling it for the
// whole build, so a caller must check the processor first. Byte arrays need not be 16-byte
// aligned, hence the unaligned loads and store.
__attribute__((target("aes,sse2"))) void aesenc(const uint8_t* in, uint8_t* out, const uint8_t* key) {
  const __m128i r = _mm_aesenc_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(key)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

TEST(aes, single_round_equals_the_aesenc_instruction) {
  if (!__builtin_cpu_supports("aes")) GTEST_SKIP() << "no AES instructions on this processor";
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 1000; ++trial) {
    uint8_t in[16], key[16], soft[16], hard[16];
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    crypto::aesb_single_round(in, soft, key);
    aesenc(in, hard, key);
    ASSERT_EQ(to_hex(soft, 16), to_hex(hard, 16)) << "trial " << trial;
  }
}
#endif

TEST(aes, key_context_results) {
  const auto key32 = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto key16 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");

  EXPECT_EQ(crypto::oaes_key_import_data(nullptr, key32.data(), 32), crypto::OAES_NO_CONTEXT);
  EXPECT_EQ(crypto::oaes_key_expand(nullptr), crypto::OAES_NO_CONTEXT);
  EXPECT_EQ(crypto::oaes_free(nullptr), crypto::OAES_NO_CONTEXT);

  crypto::oaes_ctx* ctx = crypto::oaes_alloc();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(crypto::oaes_key_expand(ctx), crypto::OAES_NO_KEY);

  ASSERT_EQ(crypto::oaes_key_import_data(ctx, key32.data(), 32), crypto::OAES_SUCCESS);
  ASSERT_TRUE(ctx->key);
  // A 32-byte key has 14 rounds, so 15 round keys of 16 bytes make 240 bytes; key_base is the key
  // length in 4-byte words.
  EXPECT_EQ(ctx->key->num_keys, 15u);
  EXPECT_EQ(ctx->key->key_base, 8u);
  ASSERT_EQ(ctx->key->exp_data.size(), 240u);
  EXPECT_EQ(to_hex(ctx->key->exp_data.data() + 16 * 14, 16), "fe4890d1e6188d0b046df344706c631e");

  // Refused imports keep the previous key.
  EXPECT_EQ(crypto::oaes_key_import_data(ctx, nullptr, 32), crypto::OAES_NO_KEY_DATA);
  EXPECT_EQ(crypto::oaes_key_import_data(ctx, key32.data(), 20), crypto::OAES_BAD_KEY_LENGTH);
  ASSERT_TRUE(ctx->key);
  EXPECT_EQ(ctx->key->data, key32);

  // A second import replaces the first key.
  ASSERT_EQ(crypto::oaes_key_import_data(ctx, key16.data(), 16), crypto::OAES_SUCCESS);
  // Ten rounds plus the initial key make 11 blocks or 176 bytes, so nothing of the longer schedule
  // remains at the end.
  EXPECT_EQ(ctx->key->num_keys, 11u);
  ASSERT_EQ(ctx->key->exp_data.size(), 176u);
  EXPECT_EQ(to_hex(ctx->key->exp_data.data() + 16 * 10, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");

  // Takes the address of the pointer and clears it, so a second call finds a null context and
  // still succeeds. A null address, as tested above, gives OAES_NO_CONTEXT instead.
  EXPECT_EQ(crypto::oaes_free(&ctx), crypto::OAES_SUCCESS);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(crypto::oaes_free(&ctx), crypto::OAES_SUCCESS);
}

}  // namespace
