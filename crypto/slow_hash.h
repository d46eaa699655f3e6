// CryptoNight beside cn_slow_hash (declared in crypto/hash.h): the processor test that picks the
// AES-instruction path, entry points that force one path, and the per-thread scratchpad.
//
// Both paths give the same hash for every input. Every call works on the calling thread's own
// 2 MiB scratchpad, allocated on the thread's first hash, reused by its later hashes and freed
// when the thread ends, so the hash needs no stack room and any number of threads may hash at once.
// A thread's first hash throws std::bad_alloc when those 2 MiB cannot be had; nothing else fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash.h"

namespace crypto {

constexpr size_t CN_SCRATCHPAD_SIZE = 0x200000;  // 2 MiB
constexpr size_t CN_ITERATIONS = 0x80000;
constexpr uint64_t CN_BLOCK_MASK = 0x1FFFF0;  // byte offset of a 16-byte block of the scratchpad
constexpr size_t CN_TEXT_SIZE = 128;          // eight 16-byte blocks

// CPUID of leaf with sub-leaf 0: regs receives EAX, EBX, ECX, EDX. All zero where there is no CPUID.
void cpuid(uint32_t regs[4], uint32_t leaf);

// Nonzero when the processor has the AES instructions (CPUID leaf 1, ECX bit 25). The first
// call asks the processor; the answer is kept for the life of the process. Thread-safe.
int check_aes_hw();

// The table-driven path, on any processor.
void cn_slow_hash_soft(const void* data, size_t length, hash& out);
// The AES-instruction path. Only when check_aes_hw() is nonzero.
void cn_slow_hash_aesni(const void* data, size_t length, hash& out);

// The calling thread's scratchpad (CN_SCRATCHPAD_SIZE bytes, 2 MiB aligned), allocated on first
// use. Its contents are whatever the thread's last hash left. Throws std::bad_alloc when no
// memory can be had.
uint8_t* slow_hash_scratchpad();

struct slow_hash_scratchpad_stats {
  size_t allocations;  // scratchpads allocated since the process started
  size_t live;         // scratchpads not yet freed
};
slow_hash_scratchpad_stats get_slow_hash_scratchpad_stats();

}  // namespace crypto
