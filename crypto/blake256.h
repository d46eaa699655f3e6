// BLAKE-256 as in the final round of the SHA-3 competition: 14 rounds, zero salt.
// Pure function; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// Writes the 32-byte BLAKE-256 digest of inlen bytes (a length in bytes, unlike the other
// finalising hashes) to out.
void blake256_hash(uint8_t* out, const uint8_t* in, size_t inlen);

}  // namespace crypto
