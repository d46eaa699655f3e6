/*
 * Adapts four hash functions with differing argument orders and length units to one signature, so
 * that a table can select among them.
 */
#include "crypto/hash_extra.h"

#include "crypto/blake256.h"
#include "crypto/groestl.h"
#include "crypto/jh.h"
#include "crypto/skein.h"

namespace crypto {

namespace {
const uint8_t* bytes(const void* data) { return static_cast<const uint8_t*>(data); }
}  // namespace

void hash_extra_blake(const void* data, size_t length, uint8_t* hash) { blake256_hash(hash, bytes(data), length); }

// Widening before the multiplication keeps the bit count from wrapping where size_t has 32 bits;
// 200 bytes give 1600.
void hash_extra_groestl(const void* data, size_t length, uint8_t* hash) { groestl(bytes(data), 8 * uint64_t{length}, hash); }

// The dropped status is 0 here, since jh_hash rejects only sizes other than 224, 256, 384 and 512.
void hash_extra_jh(const void* data, size_t length, uint8_t* hash) { jh_hash(256, bytes(data), 8 * uint64_t{length}, hash); }

void hash_extra_skein(const void* data, size_t length, uint8_t* hash) {
  skein_hash(256, bytes(data), 8 * uint64_t{length}, hash);
}

}  // namespace crypto
