// Keccak-f[1600] with each round written out over 25 local lanes, and the sponge that absorbs
// whole blocks straight from the caller's buffer.
#include "crypto/keccak.h"

#include <cstring>

namespace crypto {

namespace {

constexpr uint64_t round_constants[KECCAK_ROUNDS] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Needs n from 1 to 63: n = 0 would shift right by 64, which is undefined. The lane with rotation
// 0, b00, is therefore written without this call.
inline uint64_t rotl64(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

// Lanes are little-endian whatever the host order; memcpy keeps unaligned input legal.
inline uint64_t load_lane(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void store_lane(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

// XORs rate bytes (a whole block) into the front of the state.
inline void absorb_block(uint64_t st[25], const uint8_t* in, size_t rate) {
  const size_t lanes = rate / 8;
  for (size_t i = 0; i < lanes; ++i) st[i] ^= load_lane(in + 8 * i);
  // Bytes past the last whole lane go to their little-endian place in the next one. With rate 198
  // (mdlen 1), lanes is 24 and bytes 192 to 197 land in the low 48 bits of st[24].
  for (size_t j = lanes * 8; j < rate; ++j) st[j / 8] ^= uint64_t{in[j]} << (8 * (j % 8));
}

}  // namespace

// Works on local copies of the lanes, so st changes only at the end. A rounds of 0 or less skips
// the loop and leaves the state as it was.
void keccakf(uint64_t st[25], int rounds) {
  if (rounds > KECCAK_ROUNDS) rounds = KECCAK_ROUNDS;
  uint64_t a00 = st[0], a01 = st[1], a02 = st[2], a03 = st[3], a04 = st[4];
  uint64_t a05 = st[5], a06 = st[6], a07 = st[7], a08 = st[8], a09 = st[9];
  uint64_t a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13], a14 = st[14];
  uint64_t a15 = st[15], a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19];
  uint64_t a20 = st[20], a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];
  uint64_t b00, b01, b02, b03, b04, b05, b06, b07, b08, b09, b10, b11, b12;
  uint64_t b13, b14, b15, b16, b17, b18, b19, b20, b21, b22, b23, b24;
  uint64_t c0, c1, c2, c3, c4, d0, d1, d2, d3, d4;
  for (int round = 0; round < rounds; ++round) {
    // theta, then rho and pi into b, then chi back into a
    c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    // Each d joins the parity of the column before with that of the column after, rotated by one.
    // Columns wrap modulo 5, so column 0 uses c4 and c1.
    d0 = c4 ^ rotl64(c1, 1);
    d1 = c0 ^ rotl64(c2, 1);
    d2 = c1 ^ rotl64(c3, 1);
    d3 = c2 ^ rotl64(c4, 1);
    d4 = c3 ^ rotl64(c0, 1);
    b00 = (a00 ^ d0);
    // Targets run in order while sources jump: lane 6 moves to position 1, rotated by 44. A
    // separate b set is needed because moving in place would overwrite lanes still to be read.
    b01 = rotl64(a06 ^ d1, 44);
    b02 = rotl64(a12 ^ d2, 43);
    b03 = rotl64(a18 ^ d3, 21);
    b04 = rotl64(a24 ^ d4, 14);
    b05 = rotl64(a03 ^ d3, 28);
    b06 = rotl64(a09 ^ d4, 20);
    b07 = rotl64(a10 ^ d0, 3);
    b08 = rotl64(a16 ^ d1, 45);
    b09 = rotl64(a22 ^ d2, 61);
    b10 = rotl64(a01 ^ d1, 1);
    b11 = rotl64(a07 ^ d2, 6);
    b12 = rotl64(a13 ^ d3, 25);
    b13 = rotl64(a19 ^ d4, 8);
    b14 = rotl64(a20 ^ d0, 18);
    b15 = rotl64(a04 ^ d4, 27);
    b16 = rotl64(a05 ^ d0, 36);
    b17 = rotl64(a11 ^ d1, 10);
    b18 = rotl64(a17 ^ d2, 15);
    b19 = rotl64(a23 ^ d3, 56);
    b20 = rotl64(a02 ^ d2, 62);
    b21 = rotl64(a08 ^ d3, 55);
    b22 = rotl64(a14 ^ d4, 39);
    b23 = rotl64(a15 ^ d0, 41);
    b24 = rotl64(a21 ^ d1, 2);
    // Each lane is combined with the next two of its row of five, wrapping at the end: a03 reads
    // b04 and b00.
    a00 = b00 ^ (~b01 & b02);
    a01 = b01 ^ (~b02 & b03);
    a02 = b02 ^ (~b03 & b04);
    a03 = b03 ^ (~b04 & b00);
    a04 = b04 ^ (~b00 & b01);
    a05 = b05 ^ (~b06 & b07);
    a06 = b06 ^ (~b07 & b08);
    a07 = b07 ^ (~b08 & b09);
    a08 = b08 ^ (~b09 & b05);
    a09 = b09 ^ (~b05 & b06);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
    // iota
    a00 ^= round_constants[round];
  }
  st[0] = a00, st[1] = a01, st[2] = a02, st[3] = a03, st[4] = a04;
  st[5] = a05, st[6] = a06, st[7] = a07, st[8] = a08, st[9] = a09;
  st[10] = a10, st[11] = a11, st[12] = a12, st[13] = a13, st[14] = a14;
  st[15] = a15, st[16] = a16, st[17] = a17, st[18] = a18, st[19] = a19;
  st[20] = a20, st[21] = a21, st[22] = a22, st[23] = a23, st[24] = a24;
}

int keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen) {
  // An mdlen of 100 would make the rate formula 0, and the absorbing loop below would never end.
  if (mdlen != 200 && (mdlen < 1 || mdlen > 99)) return -1;
  // mdlen 32 gives 200 - 64 = 136, the same rate as mdlen 200, so its digest equals the first 32
  // bytes of the 200-byte output.
  const size_t rate = mdlen == 200 ? 136 : 200 - 2 * static_cast<size_t>(mdlen);

  uint64_t st[25] = {};
  // Leaves inlen below rate, so the 0x01 byte has room in the last block. An input of exactly rate
  // bytes is absorbed here and followed by a block of padding alone.
  for (; inlen >= rate; inlen -= rate, in += rate) {
    absorb_block(st, in, rate);
    keccakf(st, KECCAK_ROUNDS);
  }

  // Original Keccak padding: 0x01 after the message, 0x80 in the last byte of the block.
  uint8_t last[200] = {};
  if (inlen > 0) std::memcpy(last, in, inlen);
  last[inlen] = 0x01;
  // OR, not assignment: when inlen is rate - 1 this byte already holds 0x01 and must become 0x81.
  last[rate - 1] |= 0x80;
  absorb_block(st, last, rate);
  keccakf(st, KECCAK_ROUNDS);

  const size_t outlen = static_cast<size_t>(mdlen);
  size_t i = 0;
  // Whole lanes first, then single bytes: mdlen 28 stores three lanes and takes bytes 24 to 27
  // from st[3].
  for (; i + 8 <= outlen; i += 8) store_lane(md + i, st[i / 8]);
  for (; i < outlen; ++i) md[i] = static_cast<uint8_t>(st[i / 8] >> (8 * (i % 8)));
  return 0;
}

void keccak1600(const uint8_t* in, size_t inlen, uint8_t* md) { keccak(in, inlen, md, 200); }

}  // namespace crypto
