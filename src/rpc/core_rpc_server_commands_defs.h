// The request and response records of the node's RPC: the plain JSON URIs, the binary ".bin"
// URIs and the JSON-RPC methods (whose requests are the envelope's params and whose responses
// are its result). Each record has one key map that both stores and loads it.
//
// A request or response without fields is an empty record; the JSON-RPC methods that take a
// plain list of strings have that list as their request type.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "serialization/keyvalue_serialization.h"

namespace dravenholt {

// The "status" texts that callers test for; the RPC server may answer other failure texts.
constexpr char CORE_RPC_STATUS_OK[] = "OK";
constexpr char CORE_RPC_STATUS_BUSY[] = "BUSY";
constexpr char CORE_RPC_STATUS_FAILED[] = "Failed";

struct COMMAND_RPC_GET_HEIGHT {
  struct request {
    KV_MAP_BEGIN()
    KV_MAP_END()
  };

  struct response {
    uint64_t height = 0;
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(height)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GET_BLOCKS_FAST {
  struct request {
    std::list<crypto::hash> block_ids;  // the client's short chain history

    KV_MAP_BEGIN()
      KV_MAP_BLOB_LIST(block_ids)
    KV_MAP_END()
  };

  struct response {
    std::list<block_complete_entry> blocks;
    uint64_t start_height = 0;
    uint64_t current_height = 0;
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(blocks)
      KV_MAP_FIELD(start_height)
      KV_MAP_FIELD(current_height)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GET_TRANSACTIONS {
  struct request {
    std::list<std::string> txs_hashes;  // ids in hex

    KV_MAP_BEGIN()
      KV_MAP_FIELD(txs_hashes)
    KV_MAP_END()
  };

  struct response {
    std::list<std::string> txs_as_hex;  // binary forms in hex
    std::list<std::string> missed_tx;   // ids in hex that were not found
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(txs_as_hex)
      KV_MAP_FIELD(missed_tx)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES {
  struct request {
    crypto::hash txid{};

    KV_MAP_BEGIN()
      KV_MAP_BLOB(txid)
    KV_MAP_END()
  };

  struct response {
    std::vector<uint64_t> o_indexes;  // per output, its global index among outputs of its amount
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(o_indexes)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS {
  struct request {
    std::list<uint64_t> amounts;
    uint64_t outs_count = 0;  // outputs wanted per amount

    KV_MAP_BEGIN()
      KV_MAP_FIELD(amounts)
      KV_MAP_FIELD(outs_count)
    KV_MAP_END()
  };

#pragma pack(push, 1)
  // Packed: the "outs" blob is these 40 bytes laid end to end.
  struct out_entry {
    uint64_t global_index;
    crypto::public_key key;
  };
#pragma pack(pop)
  static_assert(sizeof(out_entry) == 40, "out_entry is 40 packed bytes");

  struct outs_for_amount {
    uint64_t amount = 0;
    std::list<out_entry> outs;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(amount)
      KV_MAP_BLOB_LIST(outs)
    KV_MAP_END()
  };

  struct response {
    std::vector<outs_for_amount> outs;  // one per requested amount, in request order
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(outs)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_SEND_RAW_TX {
  struct request {
    std::string tx_as_hex;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(tx_as_hex)
    KV_MAP_END()
  };

  struct response {
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_START_MINING {
  struct request {
    std::string miner_address;
    uint64_t threads_count = 0;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(miner_address)
      KV_MAP_FIELD(threads_count)
    KV_MAP_END()
  };

  struct response {
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GET_INFO {
  struct request {
    KV_MAP_BEGIN()
    KV_MAP_END()
  };

  struct response {
    std::string status;
    uint64_t height = 0;
    uint64_t target_height = 0;
    uint64_t difficulty = 0;
    uint64_t tx_count = 0;  // coinbases excluded
    uint64_t tx_pool_size = 0;
    uint64_t alt_blocks_count = 0;
    uint64_t outgoing_connections_count = 0;
    uint64_t incoming_connections_count = 0;
    uint64_t white_peerlist_size = 0;
    uint64_t grey_peerlist_size = 0;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(status)
      KV_MAP_FIELD(height)
      KV_MAP_FIELD(target_height)
      KV_MAP_FIELD(difficulty)
      KV_MAP_FIELD(tx_count)
      KV_MAP_FIELD(tx_pool_size)
      KV_MAP_FIELD(alt_blocks_count)
      KV_MAP_FIELD(outgoing_connections_count)
      KV_MAP_FIELD(incoming_connections_count)
      KV_MAP_FIELD(white_peerlist_size)
      KV_MAP_FIELD(grey_peerlist_size)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_STOP_MINING {
  struct request {
    KV_MAP_BEGIN()
    KV_MAP_END()
  };

  struct response {
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_MINING_STATUS {
  struct request {
    KV_MAP_BEGIN()
    KV_MAP_END()
  };

  struct response {
    std::string status;
    bool active = false;
    uint64_t speed = 0;  // hashes per second
    uint32_t threads_count = 0;
    std::string address;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(status)
      KV_MAP_FIELD(active)
      KV_MAP_FIELD(speed)
      KV_MAP_FIELD(threads_count)
      KV_MAP_FIELD(address)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GETBLOCKCOUNT {
  typedef std::list<std::string> request;

  struct response {
    uint64_t count = 0;
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(count)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GETBLOCKTEMPLATE {
  struct request {
    uint64_t reserve_size = 0;  // bytes to reserve in the coinbase extra
    std::string wallet_address;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(reserve_size)
      KV_MAP_FIELD(wallet_address)
    KV_MAP_END()
  };

  struct response {
    uint64_t difficulty = 0;
    uint64_t height = 0;
    uint64_t reserved_offset = 0;  // of the reserved bytes within the blob
    std::string blocktemplate_blob;  // in hex
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(difficulty)
      KV_MAP_FIELD(height)
      KV_MAP_FIELD(reserved_offset)
      KV_MAP_FIELD(blocktemplate_blob)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_SUBMITBLOCK {
  typedef std::vector<std::string> request;  // block blobs in hex

  struct response {
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct block_header_responce {
  uint8_t major_version = 0;
  uint8_t minor_version = 0;
  uint64_t timestamp = 0;
  std::string prev_hash;  // 64 hex digits
  uint32_t nonce = 0;
  bool orphan_status = false;  // off the main chain
  uint64_t height = 0;
  uint64_t depth = 0;  // 0 for the top block
  std::string hash;    // 64 hex digits
  uint64_t difficulty = 0;
  uint64_t reward = 0;  // sum of the coinbase's outputs

  KV_MAP_BEGIN()
    KV_MAP_FIELD(major_version)
    KV_MAP_FIELD(minor_version)
    KV_MAP_FIELD(timestamp)
    KV_MAP_FIELD(prev_hash)
    KV_MAP_FIELD(nonce)
    KV_MAP_FIELD(orphan_status)
    KV_MAP_FIELD(height)
    KV_MAP_FIELD(depth)
    KV_MAP_FIELD(hash)
    KV_MAP_FIELD(difficulty)
    KV_MAP_FIELD(reward)
  KV_MAP_END()
};

struct COMMAND_RPC_GET_LAST_BLOCK_HEADER {
  typedef std::list<std::string> request;

  struct response {
    block_header_responce block_header;
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(block_header)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH {
  struct request {
    std::string hash;  // a block id in hex

    KV_MAP_BEGIN()
      KV_MAP_FIELD(hash)
    KV_MAP_END()
  };

  struct response {
    block_header_responce block_header;
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(block_header)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT {
  struct request {
    uint64_t height = 0;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(height)
    KV_MAP_END()
  };

  struct response {
    block_header_responce block_header;
    std::string status;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(block_header)
      KV_MAP_FIELD(status)
    KV_MAP_END()
  };
};

}  // namespace dravenholt
