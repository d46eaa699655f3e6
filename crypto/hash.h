// The hash type and the hash functions: Keccak, the fast hash, the tree hash and CryptoNight.
// All of them are pure functions over buffers the caller owns; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/generic_ops.h"
#include "crypto/keccak.h"

namespace crypto {

#pragma pack(push, 1)
struct hash {
  unsigned char data[32];
};
#pragma pack(pop)
static_assert(sizeof(hash) == 32, "hash is 32 bytes");

constexpr size_t HASH_SIZE = 32;
constexpr size_t HASH_DATA_AREA = 136;  // the Keccak rate in bytes

// Overwrites the 200-byte state with the Keccak sponge state after absorbing and padding the
// input (never continues an earlier state). Bytes 0 to 31 are then cn_fast_hash of the input.
void hash_process(uint8_t state[200], const uint8_t* in, size_t inlen);
// Keccak-f[1600], 24 rounds, on a 200-byte state of any alignment.
void hash_permutation(uint8_t state[200]);

// Keccak-256 with the original padding (not SHA3-256). out may overlap data.
void cn_fast_hash(const void* data, size_t length, hash& out);
inline hash cn_fast_hash(const void* data, size_t length) {
  hash h;
  cn_fast_hash(data, length, h);
  return h;
}

// Merkle root of count hashes: count 1 gives hashes[0], count 2 the fast hash of both, a larger
// count pairs the last hashes so that a full binary tree remains. Every hash reaches the root.
// count 0 gives 32 zero bytes. Allocates a working array of fewer than count hashes.
void tree_hash(const hash* hashes, size_t count, hash& root);

// CryptoNight in its original form, on a per-thread 2 MiB scratchpad.
void cn_slow_hash(const void* data, size_t length, hash& out);

}  // namespace crypto

CRYPTO_MAKE_HASHABLE(hash)
