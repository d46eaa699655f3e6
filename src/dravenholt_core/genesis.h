// The fixed first block of the chain.
#pragma once

#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

// Fills bl with the genesis block: versions 1 and 0, timestamp 0, no previous block, nonce 70,
// the built-in coinbase and no other transactions. The same block on every call and machine.
// Fails, with an error line, only if the built-in coinbase does not parse. Computes one
// proof-of-work hash, so the calling thread needs room for the slow hash's scratchpad.
bool generate_genesis_block(block& bl);

}  // namespace dravenholt
