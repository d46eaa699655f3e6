// Grøstl-256 as in the final round of the SHA-3 competition (the tweaked Grøstl, not Grøstl-0).
// Pure function; any thread may call it.
#pragma once

#include <cstdint>

namespace crypto {

// Writes the 32-byte Grøstl-256 digest of the first databitlen bits of data to hashval. A
// trailing partial byte contributes its most significant bits.
void groestl(const uint8_t* data, uint64_t databitlen, uint8_t* hashval);

}  // namespace crypto
