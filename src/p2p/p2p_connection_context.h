// The P2P server's per-connection context: the synchronisation protocol's record and the peer
// id the remote node announced in its handshake.
#pragma once

#include <cstdint>

namespace p2p {

template <class t_payload_context>
struct p2p_connection_context_t : public t_payload_context {
  // 0 until the handshake; a non-zero value marks a handshaken connection.
  uint64_t peer_id = 0;
};

}  // namespace p2p
