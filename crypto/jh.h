// JH as in the final round of the SHA-3 competition: 42 rounds of E8 on a 1024-bit state.
// Pure function; any thread may call it.
#pragma once

#include <cstdint>

namespace crypto {

// Writes the JH digest (hashbitlen / 8 bytes) of the first databitlen bits of data to hashval
// and returns 0. hashbitlen must be 224, 256, 384 or 512; any other value returns 2 and writes
// nothing. A trailing partial byte contributes its most significant bits.
int jh_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval);

}  // namespace crypto
