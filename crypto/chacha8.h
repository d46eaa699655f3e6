// The ChaCha stream cipher (D. J. Bernstein) with a 64-bit IV and a 64-bit block counter; the
// wallet's keys file is enciphered with its 8-round form. Enciphering and deciphering are the
// same operation. Pure functions over caller buffers; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

constexpr size_t CHACHA8_KEY_SIZE = 32;
constexpr size_t CHACHA8_IV_SIZE = 8;

#pragma pack(push, 1)
struct chacha8_key {
  uint8_t data[CHACHA8_KEY_SIZE];
};
struct chacha8_iv {
  uint8_t data[CHACHA8_IV_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(chacha8_key) == 32 && sizeof(chacha8_iv) == 8, "plain byte arrays");

// XORs length bytes of data with the key stream of `rounds` rounds (an even number), starting at
// block `counter`, into cipher. The state is the constant "expand 32-byte k", the key, the
// counter (low word first) and the IV; each 64-byte block adds one to the counter. cipher may
// be data itself; a length of 0 writes nothing.
void chacha(unsigned rounds, const void* data, size_t length, const uint8_t* key, const uint8_t* iv,
            uint64_t counter, char* cipher);

// ChaCha with 8 rounds from block 0.
inline void chacha8(const void* data, size_t length, const uint8_t* key, const uint8_t* iv, char* cipher) {
  chacha(8, data, length, key, iv, 0, cipher);
}
inline void chacha8(const void* data, size_t length, const chacha8_key& key, const chacha8_iv& iv, char* cipher) {
  chacha8(data, length, key.data, iv.data, cipher);
}

}  // namespace crypto
