// The built-in miner.
#pragma once

#include <cstdint>

#include "dravenholt_core/difficulty.h"
#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

class miner {
public:
  // Tries nonces upwards from the block's own until its proof-of-work hash for the height meets
  // the difficulty; true with that nonce left in the block. The nonce 2^32 - 1 is never tried:
  // false when the search reaches it (at once when the block starts there). Single-threaded,
  // with no time limit; needs the slow hash's scratchpad on the calling thread's stack.
  static bool find_nonce_for_given_block(block& bl, const difficulty_type& diffic, uint64_t height);
};

}  // namespace dravenholt
