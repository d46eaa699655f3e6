// The records of the block synchronisation notifications 2001 to 2004, 2006 and 2007, the
// block record they share with the RPC, and the sync payload of the handshake and timed sync.
// Each notification holds one `request` whose key map both stores and loads it.
//
// Id lists travel as one blob of packed 32-byte hashes; a present blob whose length is not a
// multiple of 32 fails the load.
#pragma once

#include <cstdint>
#include <list>

#include "crypto/hash.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "serialization/keyvalue_serialization.h"

namespace dravenholt {

constexpr int BC_COMMANDS_POOL_BASE = 2000;

// A block in its binary form with the binary forms of its transactions other than the coinbase,
// in block order.
struct block_complete_entry {
  blobdata block;
  std::list<blobdata> txs;

  KV_MAP_BEGIN()
    KV_MAP_FIELD(block)
    KV_MAP_FIELD(txs)
  KV_MAP_END()
};

// Where the sender's main chain stands.
struct CORE_SYNC_DATA {
  uint64_t current_height = 0;
  crypto::hash top_id{};

  KV_MAP_BEGIN()
    KV_MAP_FIELD(current_height)
    KV_MAP_BLOB(top_id)
  KV_MAP_END()
};

struct NOTIFY_NEW_BLOCK {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 1;

  struct request {
    block_complete_entry b;
    uint64_t current_blockchain_height = 0;
    uint32_t hop = 0;  // relays so far: 0 from the node that made the block

    KV_MAP_BEGIN()
      KV_MAP_FIELD(b)
      KV_MAP_FIELD(current_blockchain_height)
      KV_MAP_FIELD(hop)
    KV_MAP_END()
  };
};

struct NOTIFY_NEW_TRANSACTIONS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 2;

  struct request {
    std::list<blobdata> txs;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(txs)
    KV_MAP_END()
  };
};

struct NOTIFY_REQUEST_GET_OBJECTS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 3;

  struct request {
    std::list<crypto::hash> txs;
    std::list<crypto::hash> blocks;

    KV_MAP_BEGIN()
      KV_MAP_BLOB_LIST(txs)
      KV_MAP_BLOB_LIST(blocks)
    KV_MAP_END()
  };
};

struct NOTIFY_RESPONSE_GET_OBJECTS {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 4;

  struct request {
    std::list<blobdata> txs;
    std::list<block_complete_entry> blocks;
    std::list<crypto::hash> missed_ids;
    uint64_t current_blockchain_height = 0;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(txs)
      KV_MAP_FIELD(blocks)
      KV_MAP_BLOB_LIST(missed_ids)
      KV_MAP_FIELD(current_blockchain_height)
    KV_MAP_END()
  };
};

struct NOTIFY_REQUEST_CHAIN {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 6;

  struct request {
    std::list<crypto::hash> block_ids;  // the requester's short chain history

    KV_MAP_BEGIN()
      KV_MAP_BLOB_LIST(block_ids)
    KV_MAP_END()
  };
};

struct NOTIFY_RESPONSE_CHAIN_ENTRY {
  static constexpr int ID = BC_COMMANDS_POOL_BASE + 7;

  struct request {
    uint64_t start_height = 0;  // height of the first id in m_block_ids
    uint64_t total_height = 0;
    std::list<crypto::hash> m_block_ids;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(start_height)
      KV_MAP_FIELD(total_height)
      KV_MAP_BLOB_LIST(m_block_ids)
    KV_MAP_END()
  };
};

}  // namespace dravenholt
