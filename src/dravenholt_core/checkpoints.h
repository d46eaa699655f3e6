// The table of block ids the chain must hold at fixed heights. It pins the early chain: a block at
// a checkpoint height must carry the listed id, and no fork may replace a block at or below the
// newest checkpoint the chain has passed. Filled once at start-up, then only read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "crypto/hash.h"

namespace dravenholt {

class checkpoints {
public:
  checkpoints();

  // Adds the id (64 hex digits) for the height. A malformed id or a height already in the table
  // is refused with an error line; the table is then unchanged.
  bool add_checkpoint(uint64_t height, const std::string& hash_str);

  // True while the height is at or below the highest checkpoint.
  bool is_in_checkpoint_zone(uint64_t height) const;

  // False, with an error line, when the height has a checkpoint and the id differs from it.
  // is_a_checkpoint tells whether the height had one.
  bool check_block(uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const;
  bool check_block(uint64_t height, const crypto::hash& h) const;
  // True when the height has a checkpoint and it is h; logs nothing.
  bool is_checkpoint(uint64_t height, const crypto::hash& h) const;

  // Whether a block of an alternative chain may appear at block_height while the main chain is
  // blockchain_height high: never at 0, and never at or below the newest passed checkpoint.
  bool is_alternative_block_allowed(uint64_t blockchain_height, uint64_t block_height) const;

private:
  std::map<uint64_t, crypto::hash> m_points;
};

// Adds the network's own checkpoints (consensus_config.h) to the table; false, with the table's
// error line, when one of them cannot be added.
bool add_network_checkpoints(checkpoints& table);

}  // namespace dravenholt
