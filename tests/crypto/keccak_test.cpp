// Keccak-f[1600], the original-padding sponge and the fast hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "string_tools.h"

namespace {

// Checks Keccak from the bottom up: first the bare permutation on 25 lanes, then the sponge
// through the fast hash, the full-state forms and other digest lengths. Fixed digests anchor the
// results, and further tests tie the interfaces to each other, so a fault in one shows up as a
// disagreement. Several checks rebuild a state by hand from 64-bit lanes to pin down byte order
// and padding. Buffers prefilled with a pattern show whether a call wrote where it should not.
std::string hex(const void* p, size_t n) {
  return keel::string_tools::buff_to_hex_nodelimer(std::string(static_cast<const char*>(p), n));
}

std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

TEST(keccak, permutation_of_zero_state) {
  // Published Keccak-f[1600] output for the all-zero state.
  const uint64_t expected[25] = {
      0xF1258F7940E1DDE7ULL, 0x84D5CCF933C0478AULL, 0xD598261EA65AA9EEULL, 0xBD1547306F80494DULL,
      0x8B284E056253D057ULL, 0xFF97A42D7F8E6FD4ULL, 0x90FEE5A0A44647C4ULL, 0x8C5BDA0CD6192E76ULL,
      0xAD30A6F71B19059CULL, 0x30935AB7D08FFC64ULL, 0xEB5AA93F2317D635ULL, 0xA9A6E6260D712103ULL,
      0x81A57C16DBCF555FULL, 0x43B831CD0347C826ULL, 0x01F22F1A11A5569FULL, 0x05E5635A21D9AE61ULL,
      0x64BEFEF28CC970F2ULL, 0x613670957BC46611ULL, 0xB87C5A554FD00ECBULL, 0x8C3EE88A1CCF32C8ULL,
      0x940C7922AE3A2614ULL, 0x1841F924A2C509E4ULL, 0x16F53526E70465C2ULL, 0x75F644E97F30A13BULL,
      0xEAF1FF7B5CECA249ULL};
  uint64_t st[25] = {};
  // The state is permuted in place. Lanes are compared as integers, so this check does not depend
  // on the byte order of the machine.
  crypto::keccakf(st, 24);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(st[i], expected[i]) << "lane " << i;

  // More than 24 rounds is the full permutation, not a read past the round constants.
  uint64_t st2[25] = {};
  // Starts from the same zero state, so a match means the request for 30 rounds was cut to 24.
  crypto::keccakf(st2, 30);
  EXPECT_EQ(0, std::memcmp(st, st2, sizeof(st)));
}

struct text_case {
  const char* text;
  const char* digest;
};

TEST(keccak, fast_hash_published_vectors) {
  const text_case cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {"hello", "1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8"},
      {"The quick brown fox jumps over the lazy dog",
       "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
      {"The quick brown fox jumps over the lazy dog.",
       "578951e24efd62a3d63a86f7cd19aaa53c898fe287d2552133220370240b572d"},
  };
  for (const auto& c : cases) {
    // strlen is enough because none of these texts holds a zero byte; the empty one gives length
    // 0.
    const crypto::hash h = crypto::cn_fast_hash(c.text, std::strlen(c.text));
    EXPECT_EQ(hex(h.data, 32), c.digest) << '"' << c.text << '"';
  }
}

struct length_case {
  size_t length;
  const char* digest;
};

// Lengths around the 136-byte rate: 135 ends in the single pad byte 0x81, 136 and 272 take a
// whole extra padding block. Input byte i is i mod 256.
TEST(keccak, fast_hash_around_the_rate) {
  // 271, 272 and 273 repeat the same three positions one block later, as 272 = 2 * 136, which
  // shows that state carries over correctly between blocks.
  const length_case cases[] = {
      {1, "bc36789e7a1e281436464229828f817d6612f7b477d66591ff96a9e064bcc98a"},
      {135, "cbdfd9dee5faad3818d6b06f95a219fd290b0e1706f6a82e5a595b9ce9faca62"},
      {136, "7ce759f1ab7f9ce437719970c26b0a66ff11fe3e38e17df89cf5d29c7d7f807e"},
      {137, "ac73d4fae68b8453f764007c1a20ce95994187861f0c3227a3a8e99a73a3b1db"},
      {200, "bfb0aa97863e797943cf7c33bb7e880bb4543f3d2703c0923c6901c2af57b890"},
      {271, "7c974895b2a88303ff2dc6b58f438ceb0b298cac91099ac0539cc0f477506191"},
      {272, "fdf2ec49e749960d3c8521a0219af8d03e30e2b3bf19bd16150ee0eaf133d66e"},
      {273, "4f707289a9c3ccd0c4a51f2f17339f5dd171d371c04ff7783b735b5b22682eaf"},
      {1000, "aca79e4146e30eb1c733f6d6060d72471c36ea4e01ebf45d7f4916249c2bbd82"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> msg = counting_bytes(c.length);
    EXPECT_EQ(hex(crypto::cn_fast_hash(msg.data(), msg.size()).data, 32), c.digest) << c.length << " bytes";

    // Unaligned input gives the same digest.
    std::vector<uint8_t> shifted(c.length + 3);
    // Three bytes past the start of an allocation is not a multiple of 8, so input cannot be read
    // as aligned 64-bit lanes.
    std::memcpy(shifted.data() + 3, msg.data(), c.length);
    EXPECT_EQ(crypto::cn_fast_hash(shifted.data() + 3, c.length), crypto::cn_fast_hash(msg.data(), c.length));
  }
}

TEST(keccak, state_forms_agree_with_the_fast_hash) {
  // Covers no input, each side of the 136-byte rate, and 500 = 3 * 136 + 92, a longer message with
  // a partial tail.
  for (size_t n : {0, 135, 136, 137, 500}) {
    const std::vector<uint8_t> msg = counting_bytes(n);
    uint8_t state[200];
    std::memset(state, 0xAB, sizeof(state));  // overwritten, never continued
    crypto::hash_process(state, msg.data(), n);
    const crypto::hash h = crypto::cn_fast_hash(msg.data(), n);
    // The digest is the first 32 bytes of the final state.
    EXPECT_EQ(0, std::memcmp(state, h.data, 32)) << n;

    uint8_t full[200];
    crypto::keccak1600(msg.data(), n, full);
    // Here all 200 bytes must match, including the part the digest never exposes.
    EXPECT_EQ(0, std::memcmp(state, full, 200)) << n;
  }

  // The empty message is one permutation of the block 0x01, zeros, 0x80; bytes are lanes in
  // little-endian order.
  uint64_t lanes[25] = {};
  lanes[0] = 0x01;
  // Lane 16 covers bytes 128 to 135, and its top byte is byte 135, the last of the rate. That is
  // where the closing 0x80 goes.
  lanes[16] = 0x8000000000000000ULL;
  crypto::keccakf(lanes, 24);
  uint8_t state[200];
  // A null pointer is accepted when the length is 0.
  crypto::hash_process(state, nullptr, 0);
  // Takes bytes out by shifting, so it holds on a machine of either byte order. Byte 10, for
  // example, is lane 1 shifted right by 16.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(state[i], static_cast<uint8_t>(lanes[i / 8] >> (8 * (i % 8)))) << i;

  // hash_permutation is keccakf on the byte view, at any alignment.
  uint8_t buf[201];
  // The extra byte in buf lets the state sit at offset 1. At this point state and lanes hold the
  // same value, so one more permutation on each side must keep them equal.
  std::memcpy(buf + 1, state, 200);
  crypto::hash_permutation(buf + 1);
  crypto::keccakf(lanes, 24);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(buf[1 + i], static_cast<uint8_t>(lanes[i / 8] >> (8 * (i % 8)))) << i;
}

// Other output lengths use the rate 200 - 2 * mdlen: published Keccak-224/384/512 digests.
TEST(keccak, other_digest_lengths) {
  struct md_case {
    int mdlen;
    size_t length;
    const char* digest;
  };
  // The rates are 144, 104 and 72 bytes, so 200 bytes of input is one full block plus 56, one plus
  // 96, and two plus 56. The empty message tests the padding alone.
  const md_case cases[] = {
      {28, 0, "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
      {28, 200, "1922a6155bf6bb5ade5100c99771912596e45d8273347d5daca1f3c9"},
      {48, 0, "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"},
      {48, 200, "bdb00a13330573e75652bec64443b6ca9512b487fb7e1693540d04d55d68ff98b25cd30abd53bbbc27ba1c12195c479d"},
      {64, 0,
       "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb1"
       "60cdab33d3670680e"},
      {64, 200,
       "f452d81b62b961f8023f8228cbe780379b36c49ddcef29e0dffb01a930c2cc53a694ed6ae3f0d224a2f1be55814a81841b90d56bcdf4a48"
       "a633f258a32dc14fc"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> msg = counting_bytes(c.length);
    // Fits the longest digest in the table; for shorter ones only the first mdlen bytes are
    // written and read.
    uint8_t md[64];
    ASSERT_EQ(0, crypto::keccak(msg.data(), msg.size(), md, c.mdlen));
    EXPECT_EQ(hex(md, static_cast<size_t>(c.mdlen)), c.digest) << c.mdlen << "/" << c.length;
  }

  // Lengths with no positive rate are refused without writing.
  for (int mdlen : {0, -1, 100, 150, 201}) {
    // Larger than the biggest mdlen tried, 201, so a stray digest would land inside the buffer and
    // be noticed. 100 gives a rate of exactly 0, while 150 and 201 make it negative; 0 and -1 are
    // refused too, although the formula gives 200 and 202 for them.
    uint8_t md[256];
    std::memset(md, 0x5A, sizeof(md));
    EXPECT_EQ(-1, crypto::keccak(nullptr, 0, md, mdlen)) << mdlen;
    for (uint8_t b : md) ASSERT_EQ(b, 0x5A);
  }
}

TEST(keccak, output_may_overlap_input) {
  crypto::hash h = crypto::cn_fast_hash("abc", 3);
  // Has to be computed before the next call, which overwrites h, the input of both.
  const crypto::hash expected = crypto::cn_fast_hash(h.data, sizeof(h.data));
  // Input and output are the same 32 bytes, so the digest may be stored only after the input has
  // been absorbed.
  crypto::cn_fast_hash(h.data, sizeof(h.data), h);
  EXPECT_EQ(h, expected);
}

}  // namespace
