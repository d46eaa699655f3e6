// Skein version 1.3 (Threefish with the final-round rotation constants), in its plain hashing
// mode. Pure function; any thread may call it.
#pragma once

#include <cstdint>

namespace crypto {

// Writes the Skein digest, (hashbitlen + 7) / 8 bytes, of the first databitlen bits of data to
// hashval and returns 0. A hashbitlen up to 512 uses the Skein-512 state (so 256 gives
// Skein-512-256), a larger one the Skein-1024 state. A hashbitlen of 0 or less returns 2 and
// writes nothing. A trailing partial byte is padded by the Skein bit-padding rule.
int skein_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval);

}  // namespace crypto
