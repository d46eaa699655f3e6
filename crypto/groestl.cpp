// Grøstl-256: the wide-pipe compression h = P(h ^ m) ^ Q(m) ^ h on a 512-bit state, with the
// AES S-box and the MixBytes circulant circ(2, 2, 3, 4, 5, 3, 5, 7) over GF(2^8).
#include "crypto/groestl.h"

#include <cstring>

namespace crypto {

namespace {

constexpr int rounds = 10;
constexpr size_t block_size = 64;

constexpr uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00)); }

// The AES S-box: the inverse in GF(2^8), through powers of the generator 3, then the affine map.
struct sbox_table {
  uint8_t v[256];
  constexpr sbox_table() : v() {
    uint8_t exp[255] = {}, log[256] = {};
    uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = p;
      log[p] = static_cast<uint8_t>(i);
      p = static_cast<uint8_t>(p ^ xtime(p));
    }
    for (int x = 0; x < 256; ++x) {
      const uint8_t inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
      uint8_t s = inv;
      for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
      v[x] = static_cast<uint8_t>(s ^ 0x63);
    }
  }
};
constexpr sbox_table sbox;
static_assert(sbox.v[0x00] == 0x63 && sbox.v[0x01] == 0x7C && sbox.v[0x53] == 0xED, "AES S-box");

// The state is 8 rows by 8 columns; byte 8 * column + row, as the block's bytes map onto it.
using state = uint8_t[64];

void sub_shift_mix(state x, const int shift[8]) {
  state t;
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) t[8 * col + row] = sbox.v[x[8 * ((col + shift[row]) % 8) + row]];
  constexpr uint8_t circ[8] = {2, 2, 3, 4, 5, 3, 5, 7};
  for (int col = 0; col < 8; ++col) {
    const uint8_t* c = t + 8 * col;
    uint8_t m[8][8];  // m[k][f]: byte k of the column times factor f
    for (int k = 0; k < 8; ++k) {
      const uint8_t a1 = c[k], a2 = xtime(a1), a4 = xtime(a2);
      m[k][2] = a2, m[k][3] = a2 ^ a1, m[k][4] = a4, m[k][5] = a4 ^ a1, m[k][7] = a4 ^ a2 ^ a1;
    }
    for (int row = 0; row < 8; ++row) {
      uint8_t acc = 0;
      for (int k = 0; k < 8; ++k) acc ^= m[k][circ[(k - row + 8) % 8]];
      x[8 * col + row] = acc;
    }
  }
}

void RND512P(state x, uint8_t r) {
  static constexpr int shift[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int col = 0; col < 8; ++col) x[8 * col] ^= static_cast<uint8_t>((col << 4) ^ r);
  sub_shift_mix(x, shift);
}

void RND512Q(state x, uint8_t r) {
  static constexpr int shift[8] = {1, 3, 5, 7, 0, 2, 4, 6};
  for (int i = 0; i < 64; ++i) x[i] ^= 0xFF;
  for (int col = 0; col < 8; ++col) x[8 * col + 7] ^= static_cast<uint8_t>((col << 4) ^ r);
  sub_shift_mix(x, shift);
}

void permute_p(state x) {
  for (int r = 0; r < rounds; ++r) RND512P(x, static_cast<uint8_t>(r));
}

void permute_q(state x) {
  for (int r = 0; r < rounds; ++r) RND512Q(x, static_cast<uint8_t>(r));
}

// Compresses the blocks of msg into h: h = P(h ^ m) ^ Q(m) ^ h.
void Transform(state h, const uint8_t* msg, size_t blocks) {
  for (; blocks > 0; --blocks, msg += block_size) {
    state p, q;
    for (int i = 0; i < 64; ++i) p[i] = h[i] ^ msg[i];
    std::memcpy(q, msg, block_size);
    permute_p(p);
    permute_q(q);
    for (int i = 0; i < 64; ++i) h[i] ^= p[i] ^ q[i];
  }
}

}  // namespace

void groestl(const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
  state h = {};
  h[62] = 0x01;  // the digest size, 256, big-endian

  const uint64_t whole = databitlen / 8;
  const unsigned rem_bits = static_cast<unsigned>(databitlen % 8);
  const uint64_t full_blocks = whole / block_size;
  Transform(h, data, static_cast<size_t>(full_blocks));

  // Padding: a 1 bit right after the message, zeros, then the block count as 64 bits.
  uint8_t tail[2 * block_size] = {};
  const size_t r = static_cast<size_t>(whole % block_size);
  const uint8_t* rest = data + full_blocks * block_size;
  if (r > 0) std::memcpy(tail, rest, r);
  if (rem_bits > 0)
    tail[r] = static_cast<uint8_t>((rest[r] & (0xFF << (8 - rem_bits))) | (0x80 >> rem_bits));
  else
    tail[r] = 0x80;
  const size_t tail_blocks = r <= 55 ? 1 : 2;
  const uint64_t count = full_blocks + tail_blocks;
  for (int i = 0; i < 8; ++i) tail[tail_blocks * block_size - 1 - i] = static_cast<uint8_t>(count >> (8 * i));
  Transform(h, tail, tail_blocks);

  // Output transformation: the last 256 bits of P(h) ^ h.
  state p;
  std::memcpy(p, h, sizeof(p));
  permute_p(p);
  for (int i = 0; i < 32; ++i) hashval[i] = p[32 + i] ^ h[32 + i];
}

}  // namespace crypto
