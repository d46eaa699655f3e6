// The P2P server's per-connection context: the synchronisation protocol's record and the peer
// id the remote node announced in its handshake.
#pragma once

#include <atomic>
#include <cstdint>

namespace p2p {

template <class t_payload_context>
struct p2p_connection_context_t : public t_payload_context {
  // 0 until the handshake; a non-zero value marks a handshaken connection. Written on the
  // connection's own strand, read by walks over all connections on other threads.
  std::atomic<uint64_t> peer_id{0};

  p2p_connection_context_t() = default;
  p2p_connection_context_t(const p2p_connection_context_t& other)
      : t_payload_context(other), peer_id(other.peer_id.load()) {}
  // The payload part by its own rule; the peer id copied.
  p2p_connection_context_t& operator=(const p2p_connection_context_t& other) {
    t_payload_context::operator=(other);
    peer_id = other.peer_id.load();
    return *this;
  }
};

}  // namespace p2p
