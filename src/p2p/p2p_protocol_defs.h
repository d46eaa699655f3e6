// The records of the P2P commands 1001 to 1006, each a request and a response with one key
// map that both stores and loads it through the portable storage.
//
// Loads are lenient about absent keys (the field keeps its value-initialised value) and strict
// about present ones: a value of the wrong kind or a blob of the wrong size fails the load.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "crypto/crypto.h"
#include "p2p/p2p_protocol_types.h"
#include "serialization/keyvalue_serialization.h"

namespace p2p {

constexpr int P2P_COMMANDS_POOL_BASE = 1000;

// The sender's identity. The map's order differs from the field order.
struct basic_node_data {
  boost::uuids::uuid network_id{};
  uint64_t local_time = 0;
  uint32_t my_port = 0;
  uint64_t peer_id = 0;

  KV_MAP_BEGIN()
    KV_MAP_BLOB(network_id)
    KV_MAP_FIELD(peer_id)
    KV_MAP_FIELD(local_time)
    KV_MAP_FIELD(my_port)
  KV_MAP_END()
};

// A maintainer's authorisation for the stat-info and network-state commands; the node checks it.
struct proof_of_trust {
  uint64_t peer_id = 0;  // the node the proof is addressed to
  uint64_t time = 0;
  crypto::signature sign{};

  KV_MAP_BEGIN()
    KV_MAP_FIELD(peer_id)
    KV_MAP_FIELD(time)
    KV_MAP_BLOB(sign)
  KV_MAP_END()
};

template <class t_playload_type>
struct COMMAND_HANDSHAKE_T {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 1;

  struct request {
    basic_node_data node_data;
    t_playload_type payload_data;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(node_data)
      KV_MAP_FIELD(payload_data)
    KV_MAP_END()
  };

  struct response {
    basic_node_data node_data;
    t_playload_type payload_data;
    std::list<peerlist_entry> local_peerlist;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(node_data)
      KV_MAP_FIELD(payload_data)
      KV_MAP_BLOB_LIST(local_peerlist)
    KV_MAP_END()
  };
};

template <class t_playload_type>
struct COMMAND_TIMED_SYNC_T {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 2;

  struct request {
    t_playload_type payload_data;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(payload_data)
    KV_MAP_END()
  };

  struct response {
    uint64_t local_time = 0;
    t_playload_type payload_data;
    std::list<peerlist_entry> local_peerlist;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(local_time)
      KV_MAP_FIELD(payload_data)
      KV_MAP_BLOB_LIST(local_peerlist)
    KV_MAP_END()
  };
};

struct COMMAND_PING {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 3;

  struct request {
    KV_MAP_BEGIN()
    KV_MAP_END()
  };

  struct response {
    std::string status;
    uint64_t peer_id = 0;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(status)
      KV_MAP_FIELD(peer_id)
    KV_MAP_END()
  };
};

template <class payload_stat_info>
struct COMMAND_REQUEST_STAT_INFO_T {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 4;

  struct request {
    proof_of_trust tr;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(tr)
    KV_MAP_END()
  };

  struct response {
    std::string version;
    std::string os_version;
    uint64_t connections_count = 0;
    uint64_t incoming_connections_count = 0;
    payload_stat_info payload_info;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(version)
      KV_MAP_FIELD(os_version)
      KV_MAP_FIELD(connections_count)
      KV_MAP_FIELD(incoming_connections_count)
      KV_MAP_FIELD(payload_info)
    KV_MAP_END()
  };
};

struct COMMAND_REQUEST_NETWORK_STATE {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 5;

  struct request {
    proof_of_trust tr;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(tr)
    KV_MAP_END()
  };

  struct response {
    std::list<peerlist_entry> local_peerlist_white;
    std::list<peerlist_entry> local_peerlist_gray;
    std::list<connection_entry> connections_list;
    uint64_t my_id = 0;
    uint64_t local_time = 0;

    KV_MAP_BEGIN()
      KV_MAP_BLOB_LIST(local_peerlist_white)
      KV_MAP_BLOB_LIST(local_peerlist_gray)
      KV_MAP_BLOB_LIST(connections_list)
      KV_MAP_FIELD(my_id)
      KV_MAP_FIELD(local_time)
    KV_MAP_END()
  };
};

struct COMMAND_REQUEST_PEER_ID {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 6;

  struct request {
    KV_MAP_BEGIN()
    KV_MAP_END()
  };

  struct response {
    uint64_t my_id = 0;

    KV_MAP_BEGIN()
      KV_MAP_FIELD(my_id)
    KV_MAP_END()
  };
};

}  // namespace p2p
