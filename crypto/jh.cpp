// JH: E8 groups the 1024-bit state into 256 four-bit elements and runs 42 rounds of S-boxes
// (chosen by the round constant's bits), the MDS map L and the permutation P8 over them.
#include "crypto/jh.h"

#include <cstring>

namespace crypto {

namespace {

constexpr int rounds = 42;
constexpr size_t block_size = 64;

constexpr uint8_t sbox[2][16] = {{9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14},
                                 {3, 12, 6, 13, 5, 7, 1, 9, 15, 2, 0, 4, 11, 10, 14, 8}};

// The linear map on two elements, bit 3 the most significant: D = B ^ f(A), C = A ^ f(D).
constexpr uint8_t mds(uint8_t x) { return static_cast<uint8_t>(((x << 1) ^ (x >> 3) ^ ((x >> 2) & 2)) & 0xF); }

// One round R_d on n = 2^d elements: S-boxes by constant bit, L on pairs, then P_d.
template <size_t n>
constexpr void round_function(uint8_t (&a)[n], const uint8_t* constant_bits) {
  uint8_t t[n] = {};
  for (size_t i = 0; i < n; ++i) t[i] = sbox[constant_bits ? constant_bits[i] : 0][a[i]];
  for (size_t i = 0; i < n; i += 2) {
    t[i + 1] ^= mds(t[i]);
    t[i] ^= mds(t[i + 1]);
  }
  for (size_t i = 0; i < n; i += 4) {  // pi
    const uint8_t s = t[i + 2];
    t[i + 2] = t[i + 3];
    t[i + 3] = s;
  }
  for (size_t i = 0; i < n / 2; ++i) {  // P'
    a[i] = t[2 * i];
    a[i + n / 2] = t[2 * i + 1];
  }
  for (size_t i = n / 2; i < n; i += 2) {  // phi
    const uint8_t s = a[i];
    a[i] = a[i + 1];
    a[i + 1] = s;
  }
}

// The round constants, one bit per element: C0 is the fraction of sqrt(2) - 1, and each next
// constant is R6 of the previous one with the zero constant.
struct round_constant_table {
  uint8_t bits[rounds][256];
  constexpr round_constant_table() : bits() {
    constexpr uint8_t c0[32] = {0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xb2, 0xfb, 0x13,
                                0x66, 0xea, 0x95, 0x7d, 0x3e, 0x3a, 0xde, 0xc1, 0x75, 0x12, 0x77,
                                0x50, 0x99, 0xda, 0x2f, 0x59, 0x0b, 0x06, 0x67, 0x32, 0x2a};
    uint8_t c[64] = {};  // the constant as 64 elements
    for (int i = 0; i < 32; ++i) {
      c[2 * i] = c0[i] >> 4;
      c[2 * i + 1] = c0[i] & 0xF;
    }
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < 256; ++i) bits[r][i] = (c[i / 4] >> (3 - i % 4)) & 1;
      round_function(c, nullptr);
    }
  }
};
constexpr round_constant_table round_constants;

inline unsigned get_bit(const uint8_t* h, size_t i) { return (h[i / 8] >> (7 - i % 8)) & 1; }

// E8 on the 128-byte state, bit 0 the most significant bit of byte 0.
void E8(uint8_t h[128]) {
  uint8_t a[256];
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t e = static_cast<uint8_t>(get_bit(h, i) << 3 | get_bit(h, i + 256) << 2 |
                                           get_bit(h, i + 512) << 1 | get_bit(h, i + 768));
    // Elements of the first and second half of each quarter alternate.
    a[i < 128 ? 2 * i : 2 * (i - 128) + 1] = e;
  }
  for (int r = 0; r < rounds; ++r) round_function(a, round_constants.bits[r]);
  std::memset(h, 0, 128);
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t e = a[i < 128 ? 2 * i : 2 * (i - 128) + 1];
    for (size_t q = 0; q < 4; ++q) {
      const size_t bit = i + 256 * q;
      h[bit / 8] |= static_cast<uint8_t>(((e >> (3 - q)) & 1) << (7 - bit % 8));
    }
  }
}

// The compression: the block goes into the first half before E8 and into the second after.
void F8(uint8_t h[128], const uint8_t* block) {
  for (size_t i = 0; i < block_size; ++i) h[i] ^= block[i];
  E8(h);
  for (size_t i = 0; i < block_size; ++i) h[block_size + i] ^= block[i];
}

}  // namespace

int jh_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
  if (hashbitlen != 224 && hashbitlen != 256 && hashbitlen != 384 && hashbitlen != 512) return 2;

  uint8_t h[128] = {};
  h[0] = static_cast<uint8_t>(hashbitlen >> 8);
  h[1] = static_cast<uint8_t>(hashbitlen);
  const uint8_t zero_block[block_size] = {};
  F8(h, zero_block);

  const uint64_t whole = databitlen / 8;
  const unsigned rem_bits = static_cast<unsigned>(databitlen % 8);
  const uint64_t full_blocks = whole / block_size;
  for (uint64_t b = 0; b < full_blocks; ++b) F8(h, data + b * block_size);

  // Padding: a 1 bit, zeros, and the 128-bit big-endian bit length at the end of the last
  // block; at least one block of padding follows any partial block.
  uint8_t tail[2 * block_size] = {};
  const size_t r = static_cast<size_t>(whole % block_size);
  const uint8_t* rest = data + full_blocks * block_size;
  if (r > 0) std::memcpy(tail, rest, r);
  if (rem_bits > 0)
    tail[r] = static_cast<uint8_t>((rest[r] & (0xFF << (8 - rem_bits))) | (0x80 >> rem_bits));
  else
    tail[r] = 0x80;
  const size_t tail_blocks = (r == 0 && rem_bits == 0) ? 1 : 2;
  for (int i = 0; i < 8; ++i) tail[tail_blocks * block_size - 1 - i] = static_cast<uint8_t>(databitlen >> (8 * i));
  for (size_t b = 0; b < tail_blocks; ++b) F8(h, tail + b * block_size);

  const size_t out_bytes = static_cast<size_t>(hashbitlen) / 8;
  std::memcpy(hashval, h + 128 - out_bytes, out_bytes);
  return 0;
}

}  // namespace crypto
