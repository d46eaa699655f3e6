// The network's fixed consensus parameters: emission, sizes, money text, difficulty, coinbase.
// Every node and wallet must carry the same values; changing one forks the chain.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravenholt {

// Emission: the base reward is what remains of the supply, shifted right.
constexpr uint64_t MONEY_SUPPLY = UINT64_MAX;
constexpr unsigned EMISSION_SPEED_FACTOR = 21;
// Medians below this are raised to it before the size penalty applies.
constexpr size_t BLOCK_GRANTED_FULL_REWARD_ZONE = 20000;

constexpr size_t MAX_BLOCK_BLOB_SIZE = 500000000;
constexpr size_t MAX_TX_BLOB_SIZE = 1000000000;

// One coin is 10^12 atomic units; the text form always has this many fractional digits.
constexpr size_t DISPLAY_DECIMAL_POINT = 12;

constexpr size_t DIFFICULTY_TARGET = 120;  // seconds per block
constexpr size_t DIFFICULTY_WINDOW = 720;  // entries used
constexpr size_t DIFFICULTY_CUT = 60;      // timestamps dropped at each end of a full window

// Low-order reward digits are gathered into one coinbase output while they stay at or below this.
constexpr uint64_t DEFAULT_DUST_THRESHOLD = 5000000000;
constexpr size_t MINED_MONEY_UNLOCK_WINDOW = 60;
constexpr size_t CURRENT_TRANSACTION_VERSION = 1;

}  // namespace dravenholt
