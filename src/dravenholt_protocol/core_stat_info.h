// The core's statistics, as the stat-info command carries them.
#pragma once

#include <cstdint>
#include <string>

#include "serialization/keyvalue_serialization.h"

namespace dravenholt {

struct core_stat_info {
  uint64_t tx_pool_size = 0;
  uint64_t blockchain_height = 0;
  uint64_t mining_speed = 0;  // the built-in miner's hashes per second
  uint64_t alternative_blocks = 0;
  std::string top_block_id_str;  // the top block's id in hex

  KV_MAP_BEGIN()
    KV_MAP_FIELD(tx_pool_size)
    KV_MAP_FIELD(blockchain_height)
    KV_MAP_FIELD(mining_speed)
    KV_MAP_FIELD(alternative_blocks)
    KV_MAP_FIELD(top_block_id_str)
  KV_MAP_END()
};

}  // namespace dravenholt
