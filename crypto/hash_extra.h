// The four finalising hashes of CryptoNight in one calling form: the permuted Keccak state and
// its length in bytes in, a 32-byte digest out. Each turns the byte length into the form its
// hash takes (bytes for BLAKE-256, bits for the others).
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

void hash_extra_blake(const void* data, size_t length, uint8_t* hash);
void hash_extra_groestl(const void* data, size_t length, uint8_t* hash);
void hash_extra_jh(const void* data, size_t length, uint8_t* hash);
void hash_extra_skein(const void* data, size_t length, uint8_t* hash);

using hash_extra_function = void (*)(const void* data, size_t length, uint8_t* hash);

// Indexed by the low two bits of state byte 0: BLAKE-256, Groestl-256, JH-256, Skein-512-256.
inline constexpr hash_extra_function extra_hashes[4] = {hash_extra_blake, hash_extra_groestl, hash_extra_jh,
                                                        hash_extra_skein};

}  // namespace crypto
