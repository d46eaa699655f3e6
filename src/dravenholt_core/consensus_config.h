// The network's fixed consensus parameters: emission, sizes, money text, difficulty, coinbase.
// Every node and wallet must carry the same values; changing one forks the chain.
#pragma once

#include <array>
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
constexpr size_t DIFFICULTY_LAG = 15;      // newest blocks that do not count yet
constexpr size_t DIFFICULTY_BLOCKS_COUNT = DIFFICULTY_WINDOW + DIFFICULTY_LAG;

// Block sizes: the median of the last blocks' sizes gives the reward penalty and the size limit.
constexpr size_t REWARD_BLOCKS_WINDOW = 100;

// Timestamps: no more than this far ahead of the local clock, and not below the median of the
// last blocks' timestamps.
constexpr uint64_t BLOCK_FUTURE_TIME_LIMIT = 60 * 60 * 2;
constexpr size_t BLOCKCHAIN_TIMESTAMP_CHECK_WINDOW = 60;

// Unlock times up to this are block heights, above it Unix times; a Unix time counts as reached
// this many seconds early.
constexpr uint64_t MAX_BLOCK_NUMBER = 499999999;
constexpr uint64_t LOCKED_TX_ALLOWED_DELTA_SECONDS = 120;

// Low-order reward digits are gathered into one coinbase output while they stay at or below this.
constexpr uint64_t DEFAULT_DUST_THRESHOLD = 5000000000;
constexpr size_t MINED_MONEY_UNLOCK_WINDOW = 60;
constexpr size_t CURRENT_TRANSACTION_VERSION = 1;

// The genesis block: a coinbase for height 0 paying the whole first reward (8796093022207) in one
// output, made once by the coinbase construction for an address whose secret keys were never
// kept (spend key f732086e8aa2ec6275b04426ea8ca28ab78eb1bd921599b738471afa2f68392d, view key
// e062a79a8e7058a76e7fa66944642185db47c086df7ae06f7385a24300259ae3). It decides the genesis id,
// and with it which chain a node or wallet belongs to.
constexpr const char GENESIS_COINBASE_TX_HEX[] =
    "013c01ff0001ffffffffffff0102f2a205ef203fd06e42d0fb62dba4c1251525bbbf770094581cc5a13e322335b6"
    "2101174b40a8f275d51fe6697505a20616cd0e1faf236460417814c8f2b5aeb3fba4";
constexpr uint8_t GENESIS_MAJOR_VERSION = 1;
constexpr uint8_t GENESIS_MINOR_VERSION = 0;
constexpr uint64_t GENESIS_TIMESTAMP = 0;
constexpr uint32_t GENESIS_NONCE = 70;

// The network's checkpoints: heights with the id that the network's block there has. The
// network has no block at height 22400 (nor at any other checkpoint height) yet, so the list is
// empty; a guessed id would halt the chain at its height and let every block below it skip the
// proof of work. Put the real ids here once the network has produced those blocks.
struct checkpoint_entry {
  uint64_t height;
  const char* block_id;  // 64 hex digits
};
inline constexpr std::array<checkpoint_entry, 0> NETWORK_CHECKPOINTS{};

// The ports peers and wallets reach a node on.
constexpr uint32_t P2P_DEFAULT_PORT = 23080;
constexpr uint32_t RPC_DEFAULT_PORT = 23081;

// The network's built-in seed nodes ("address:port"), asked for peer addresses by a node that
// knows none. The network has no public seed nodes yet, so the list is empty and a fresh node
// contacts no stranger's host: nodes find each other through "add-peer", "add-priority-node",
// "add-exclusive-node" and "seed-node". Put the seed nodes' endpoints here once they exist.
inline constexpr std::array<const char*, 0> NETWORK_SEED_NODES{};

// The maintainers' ed25519 public key (64 hex digits). A peer asking for a node's statistics or
// network state must bring a proof signed with its secret half, which the maintainers hold.
constexpr char P2P_MAINTAINERS_PUB_KEY[] = "19073d32d56b3a9838f009a0fb78d2b9505a6c8c36331bbeea2e0ea2cbf49a87";

// The 16 bytes every handshake carries to name this network; a peer with other bytes belongs to
// another network and is refused.
inline constexpr std::array<uint8_t, 16> P2P_NETWORK_ID{0x5d, 0x2e, 0x91, 0xc4, 0x07, 0xb3, 0x4f, 0x68,
                                                        0xa1, 0x3c, 0xe8, 0x52, 0x9b, 0x16, 0x7d, 0xf0};

}  // namespace dravenholt
