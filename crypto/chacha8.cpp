/*
 * XORs data with a ChaCha keystream, so the same call encrypts and decrypts. The input state is
 * set up once from constants, key and iv; for each 64 bytes the counter is put in, a keystream
 * block is made from a copy of the state, and the counter goes up by one. State and keystream are
 * wiped at the end.
 */
#include "crypto/chacha8.h"

#include <cstring>

namespace crypto {

namespace {

uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 7);
}

void block(unsigned rounds, const uint32_t input[16], uint8_t out[64]) {
  uint32_t x[16];
  std::memcpy(x, input, sizeof(x));
  // One pass does two rounds, columns and then diagonals, so the round count should be even.
  for (unsigned i = 0; i < rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Adding the input back keeps the rounds from being run backwards to recover the state.
  for (int i = 0; i < 16; ++i) store32(out + 4 * i, x[i] + input[i]);
  // The working copy held key material.
  volatile uint32_t* wipe = x;
  // Writing through a volatile pointer keeps the compiler from dropping stores to an array that is
  // not read again.
  for (int i = 0; i < 16; ++i) wipe[i] = 0;
}

}  // namespace

void chacha(unsigned rounds, const void* data, size_t length, const uint8_t* key, const uint8_t* iv,
            uint64_t counter, char* cipher) {
  static const uint8_t sigma[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3', '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};
  uint32_t state[16];
  // Words 0 to 3 are the constant, 4 to 11 the 32-byte key, 12 and 13 the counter, 14 and 15 the
  // 8-byte iv.
  for (int i = 0; i < 4; ++i) state[i] = load32(sigma + 4 * i);
  for (int i = 0; i < 8; ++i) state[4 + i] = load32(key + 4 * i);
  state[14] = load32(iv);
  state[15] = load32(iv + 4);

  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t* out = reinterpret_cast<uint8_t*>(cipher);
  uint8_t stream[64];
  while (length > 0) {
    state[12] = uint32_t(counter);
    state[13] = uint32_t(counter >> 32);
    block(rounds, state, stream);
    // A last short piece uses only the front of its block: 100 bytes take 64 and then 36.
    const size_t n = length < 64 ? length : 64;
    for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ stream[i];
    in += n;
    out += n;
    length -= n;
    ++counter;
  }
  volatile uint8_t* wipe_stream = stream;
  for (size_t i = 0; i < sizeof(stream); ++i) wipe_stream[i] = 0;
  volatile uint32_t* wipe_state = state;
  for (int i = 0; i < 16; ++i) wipe_state[i] = 0;
}

}  // namespace crypto
