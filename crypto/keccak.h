// Keccak-f[1600] and the Keccak sponge with the original submission padding (0x01 ... 0x80),
// which differs from the SHA3 padding. The state is 25 lanes of 64 bits; as bytes, lane i is
// bytes 8i to 8i+7, little-endian. Pure functions: no shared state, any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

constexpr size_t KECCAK_STATE_SIZE = 200;
constexpr int KECCAK_ROUNDS = 24;

// Applies rounds 0 to rounds-1 of Keccak-f[1600] in place; rounds above 24 count as 24.
void keccakf(uint64_t st[25], int rounds);

// Sponge hash of inlen bytes (any alignment). The rate is 136 bytes when mdlen is 200 (the whole
// state is returned), otherwise 200 - 2 * mdlen, which needs 1 <= mdlen <= 99. Writes the first
// mdlen bytes of the final state to md and returns 0; returns -1 and writes nothing for any other
// mdlen. md is written only after all input is read, so it may overlap in.
int keccak(const uint8_t* in, size_t inlen, uint8_t* md, int mdlen);

// keccak with mdlen 200: md receives the whole 200-byte final state.
void keccak1600(const uint8_t* in, size_t inlen, uint8_t* md);

}  // namespace crypto
