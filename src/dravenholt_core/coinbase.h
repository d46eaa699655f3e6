// The coinbase transaction that pays a block's reward and fees to its miner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

// Splits amount into amounts of one non-zero decimal digit each, smallest first, after the
// low-order digits gathered into one amount while their sum stays at or below dust_threshold.
// The amounts add up to amount exactly; 0 gives none.
std::vector<uint64_t> decompose_amount_into_digits(uint64_t amount, uint64_t dust_threshold);

// Builds the coinbase for a block at height: the reward the size rule allows plus fee, split into
// digit amounts (at most max_outs outputs, the last ones merged), each to a fresh one-time key of
// the miner's address, locked until height + 60, with the transaction key and, when given, the
// extra nonce in the extra. A fresh random transaction key every call. Fails with a log line on a
// nonce above 255 bytes, a block too big for a reward, a reward plus fee that overflows, max_outs
// 0 and address keys that are not curve points; tx must then not be used.
bool construct_miner_tx(size_t height, size_t median_size, uint64_t already_generated_coins,
                        size_t current_block_size, uint64_t fee, const account_public_address& miner_address,
                        transaction& tx, const blobdata& extra_nonce, size_t max_outs);

}  // namespace dravenholt
