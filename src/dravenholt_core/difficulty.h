// Proof-of-work arithmetic: whether a hash meets a difficulty, and the next block's difficulty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/hash.h"

namespace dravenholt {

typedef uint64_t difficulty_type;

// True when hash * difficulty < 2^256, the hash read as a little-endian 256-bit number.
// Difficulties 0 and 1 accept every hash. Most hashes are refused after one multiplication.
bool check_hash(const crypto::hash& hash, difficulty_type difficulty);

// The difficulty of the next block from the newest blocks' timestamps and cumulative
// difficulties, oldest first. Only the first 720 entries are used; after sorting the timestamps,
// at most 600 in the middle count. Sequences of different lengths are cut to the shorter one.
// Fewer than two entries give 1. The arithmetic is exact in 128 bits; a result above 2^64 - 1
// saturates there, so the result is never 0.
difficulty_type next_difficulty(std::vector<uint64_t> timestamps,
                                std::vector<difficulty_type> cumulative_difficulties, size_t target_seconds);
// The same with the network's 120-second target.
difficulty_type next_difficulty(std::vector<uint64_t> timestamps,
                                std::vector<difficulty_type> cumulative_difficulties);

}  // namespace dravenholt
