// BLAKE-256: a HAIFA chain over 64-byte blocks with a ChaCha-like compression function.
#include "crypto/blake256.h"

#include <cstring>

namespace crypto {

namespace {

// Each row is an order of the 16 message words; a round reads its row in pairs, one pair for each
// call of g.
constexpr uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

// The leading digits of pi.
constexpr uint32_t cst[16] = {0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0,
                              0x082EFA98, 0xEC4E6C89, 0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C,
                              0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917};

// The SHA-256 initial value.
constexpr uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                            0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// There are more rounds than rows in sigma, so rounds 10 to 13 use rows 0 to 3 again.
constexpr int rounds = 14;

// Running state of one hash. Between updates buf holds the buflen bytes not yet compressed, 0 to
// 63 of them, and t leaves those bytes out.
struct blake256_state {
  uint32_t h[8];
  uint32_t s[4];   // salt, always zero here
  uint64_t t;      // message bits compressed so far
  uint8_t buf[64];
  size_t buflen;
};

inline uint32_t rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
  store_be32(p, static_cast<uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<uint32_t>(v));
}

// Compresses one block; counter is the block's bit count, 0 for a block of padding only.
void blake256_compress(blake256_state& S, const uint8_t* block, uint64_t counter) {
  uint32_t m[16];
  // Message words are big-endian, whatever the host's byte order.
  for (int i = 0; i < 16; ++i) m[i] = load_be32(block + 4 * i);

  uint32_t v[16];
  for (int i = 0; i < 8; ++i) v[i] = S.h[i];
  // The lower half of the work state is salt and constants, then the counter: its low word goes
  // into v[12] and v[13], its high word into v[14] and v[15].
  for (int i = 0; i < 4; ++i) v[8 + i] = S.s[i] ^ cst[i];
  const uint32_t t0 = static_cast<uint32_t>(counter), t1 = static_cast<uint32_t>(counter >> 32);
  v[12] = t0 ^ cst[4];
  v[13] = t0 ^ cst[5];
  v[14] = t1 ^ cst[6];
  v[15] = t1 ^ cst[7];

  // Mixes four state words with two message words, each XORed with the constant that belongs to
  // the other. In round 0 the call with i = 0 adds m[0] ^ cst[1] first and m[1] ^ cst[0] second.
  auto g = [&](const uint8_t* sg, int a, int b, int c, int d, int i) {
    v[a] += v[b] + (m[sg[2 * i]] ^ cst[sg[2 * i + 1]]);
    v[d] = rotr32(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = rotr32(v[b] ^ v[c], 12);
    v[a] += v[b] + (m[sg[2 * i + 1]] ^ cst[sg[2 * i]]);
    v[d] = rotr32(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = rotr32(v[b] ^ v[c], 7);
  };
  for (int r = 0; r < rounds; ++r) {
    const uint8_t* sg = sigma[r % 10];
    // Four calls mix the columns of the 4x4 state, the next four its diagonals. Calls within a
    // group touch separate words, but the diagonals need the finished columns.
    g(sg, 0, 4, 8, 12, 0);
    g(sg, 1, 5, 9, 13, 1);
    g(sg, 2, 6, 10, 14, 2);
    g(sg, 3, 7, 11, 15, 3);
    g(sg, 0, 5, 10, 15, 4);
    g(sg, 1, 6, 11, 12, 5);
    g(sg, 2, 7, 8, 13, 6);
    g(sg, 3, 4, 9, 14, 7);
  }
  // Both halves of the work state are folded into the old chaining value, so the next block
  // depends on all blocks before it.
  for (int i = 0; i < 8; ++i) S.h[i] ^= S.s[i % 4] ^ v[i] ^ v[i + 8];
}

void blake256_init(blake256_state& S) {
  std::memcpy(S.h, iv, sizeof(S.h));
  std::memset(S.s, 0, sizeof(S.s));
  S.t = 0;
  S.buflen = 0;
}

// Absorbs bytes; each full block is compressed at once with the bits counted up to its end.
void blake256_update(blake256_state& S, const uint8_t* in, size_t inlen) {
  if (S.buflen > 0) {
    // Tops up a partly filled buffer first. With 60 bytes held and 10 coming in, 4 complete the
    // block and the other 6 end up in the buffer again.
    const size_t take = inlen < 64 - S.buflen ? inlen : 64 - S.buflen;
    if (take > 0) std::memcpy(S.buf + S.buflen, in, take);
    S.buflen += take;
    in += take;
    inlen -= take;
    if (S.buflen < 64) return;
    // The count must include this block before it is compressed.
    S.t += 512;
    blake256_compress(S, S.buf, S.t);
    S.buflen = 0;
  }
  // Whole blocks are compressed straight from the input without passing through the buffer.
  for (; inlen >= 64; in += 64, inlen -= 64) {
    S.t += 512;
    blake256_compress(S, in, S.t);
  }
  if (inlen > 0) std::memcpy(S.buf, in, inlen);
  S.buflen = inlen;
}

// Pads with a 1 bit, zeros, a 1 bit and the 64-bit big-endian bit length, then writes the
// chaining value big-endian.
void blake256_final_h(blake256_state& S, uint8_t* out) {
  const uint64_t total_bits = S.t + 8 * uint64_t{S.buflen};
  uint8_t block[64] = {};
  std::memcpy(block, S.buf, S.buflen);
  block[S.buflen] = 0x80;
  // The 0x80 byte, the closing 1 bit in byte 55 and the 8-byte length fit only behind at most 55
  // bytes. With exactly 55, both bits share byte 55 as 0x81, hence the OR.
  if (S.buflen <= 55) {
    block[55] |= 0x01;
    store_be64(block + 56, total_bits);
    // An empty buffer means that this block holds no message bits. A 64-byte message is compressed
    // with counter 512, then its padding block with counter 0, though the stored length is still
    // 512.
    blake256_compress(S, block, S.buflen > 0 ? total_bits : 0);
  } else {
    // With 56 to 63 bytes left the length needs a second block. The message's last bits are all in
    // this one, so it gets the real count.
    blake256_compress(S, block, total_bits);
    uint8_t tail[64] = {};
    tail[55] = 0x01;
    store_be64(tail + 56, total_bits);
    blake256_compress(S, tail, 0);
  }
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, S.h[i]);
}

}  // namespace

void blake256_hash(uint8_t* out, const uint8_t* in, size_t inlen) {
  blake256_state S;
  blake256_init(S);
  blake256_update(S, in, inlen);
  blake256_final_h(S, out);
}

}  // namespace crypto
