// The peer values that P2P messages carry as packed blobs. Their bytes are the wire form
// (little-endian, no padding), so a list of them travels as the entries laid end to end.
#pragma once

#include <cstdint>

namespace p2p {

#pragma pack(push, 1)

struct net_address {
  uint32_t ip;    // the address bytes in dotted order, as the network stack holds them
  uint32_t port;  // host order
};

struct peerlist_entry {
  net_address adr;
  uint64_t id;         // peer id
  int64_t last_seen;   // seconds since 1970
};

// One live connection in the network-state answer.
struct connection_entry {
  net_address adr;
  uint64_t id;    // the connection's peer id
  // 1 when the peer connected to us, 0 when we dialled it. A byte rather than a bool: the
  // entry is filled from peer bytes, and any byte value must be a valid field value.
  uint8_t incoming;
};

#pragma pack(pop)

static_assert(sizeof(net_address) == 8, "net_address is 8 packed bytes");
static_assert(sizeof(peerlist_entry) == 24, "peerlist_entry is 24 packed bytes");
static_assert(sizeof(connection_entry) == 17, "connection_entry is 17 packed bytes");

}  // namespace p2p
