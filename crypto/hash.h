// The hash type and the hash functions: Keccak, the fast hash, the tree hash and CryptoNight.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/generic_ops.h"

namespace crypto {

#pragma pack(push, 1)
struct hash {
  unsigned char data[32];
};
#pragma pack(pop)
static_assert(sizeof(hash) == 32, "hash is 32 bytes");

constexpr size_t HASH_SIZE = 32;
constexpr size_t HASH_DATA_AREA = 136;  // the Keccak rate in bytes

// Keccak-f[1600] over 25 little-endian lanes, rounds 0 to rounds-1 (callers pass 24).
void keccakf(uint64_t st[25], int rounds);
// Keccak sponge with the original padding (0x01 ... 0x80); writes mdlen bytes of the final state.
int keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen);
// The whole 200-byte final state of the sponge over the input.
void keccak1600(const uint8_t* in, size_t inlen, uint8_t* md);

// The 200-byte state form: overwritten with the sponge state after absorbing the input.
void hash_process(uint8_t state[200], const uint8_t* in, size_t inlen);
void hash_permutation(uint8_t state[200]);

// Keccak-256 (pre-standard padding, not SHA3-256).
void cn_fast_hash(const void* data, size_t length, hash& out);
inline hash cn_fast_hash(const void* data, size_t length) {
  hash h;
  cn_fast_hash(data, length, h);
  return h;
}

// Merkle root of count hashes (count >= 1); every hash reaches the root.
void tree_hash(const hash* hashes, size_t count, hash& root);

// CryptoNight in its original form, on a per-thread 2 MiB scratchpad.
void cn_slow_hash(const void* data, size_t length, hash& out);

}  // namespace crypto

CRYPTO_MAKE_HASHABLE(hash)
