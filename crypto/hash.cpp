// The fast hash and the 200-byte state forms of the Keccak sponge.
#include "crypto/hash.h"

#include <cstring>

namespace crypto {

void hash_process(uint8_t state[200], const uint8_t* in, size_t inlen) { keccak1600(in, inlen, state); }

void hash_permutation(uint8_t state[200]) {
  // The byte view may be unaligned; lanes are little-endian as in the sponge.
  uint64_t lanes[25];
  for (int i = 0; i < 25; ++i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | state[8 * i + b];
    lanes[i] = v;
  }
  keccakf(lanes, KECCAK_ROUNDS);
  for (int i = 0; i < 25; ++i)
    for (int b = 0; b < 8; ++b) state[8 * i + b] = static_cast<uint8_t>(lanes[i] >> (8 * b));
}

void cn_fast_hash(const void* data, size_t length, hash& out) {
  uint8_t state[200];
  keccak1600(static_cast<const uint8_t*>(data), length, state);
  std::memcpy(out.data, state, HASH_SIZE);
}

}  // namespace crypto
