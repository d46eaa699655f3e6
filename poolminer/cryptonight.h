// The miner's CryptoNight: one hash in a caller's context, in an AES-instruction and a software
// variant that give the same 32 bytes as crypto::cn_slow_hash for every input, and the nonce
// scan that the hashing threads run.
//
// A context is the 2 MiB working memory of one thread's hashes; it serves any number of hashes
// in a row and must not be shared between threads running at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace poolminer {

constexpr size_t CN_HASH_SIZE = 32;

struct cn_context;
struct cn_context_deleter {
  void operator()(cn_context* c) const noexcept;
};
using cn_context_ptr = std::unique_ptr<cn_context, cn_context_deleter>;

// A new context, or none when the memory cannot be had.
cn_context_ptr cn_context_new();

// One hash of length bytes. The instruction variant only where has_aes_instructions() is true.
// Both return false, leaving out untouched, when the AES key context cannot be allocated.
bool cryptonight_hash_soft_aes(uint8_t out[CN_HASH_SIZE], const uint8_t* in, size_t length, cn_context& ctx);
bool cryptonight_hash_aesni(uint8_t out[CN_HASH_SIZE], const uint8_t* in, size_t length, cn_context& ctx);

// CPUID leaf 1, ECX bit 25, asked on every call.
bool has_aes_instructions();

// One hash with the software variant in a context of its own. False when memory runs out.
bool cryptonight_digest(uint8_t out[CN_HASH_SIZE], const uint8_t* in, size_t length);

// Tries nonces n = first, first + 1, ... (wrapping at 32 bits) in bytes 39-42 of the blob,
// hashing its first blob_size bytes (43 to 128). Returns 1 at the first hash whose word 7 is
// below target[7], the blob holding that nonce; otherwise 0 once a nonce above max_nonce has
// been hashed or the restart flag is seen set after a hash. hashes_done receives the number of
// hashes computed. When no context can be had, logs it and returns 0 with no hash done.
int cryptonight_scan(const std::atomic<uint64_t>& restart, uint8_t* blob, size_t blob_size, const uint32_t target[8],
                     uint32_t max_nonce, uint64_t& hashes_done);

// The full 128-bit product of two 64-bit words: the low half returned, the high half in *high.
inline uint64_t umul64_wide(uint64_t a, uint64_t b, uint64_t* high) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  *high = static_cast<uint64_t>(p >> 64);
  return static_cast<uint64_t>(p);
}

}  // namespace poolminer
