// How a TCP server makes room for a new incoming connection: it shows the policy of its protocol
// configuration the live incoming connections and the policy answers whether the newcomer is
// taken, and which connection, if any, is closed for it.
//
// A configuration type opts in with a member
//   template <class t_view>
//   eviction_choice choose_eviction(const std::vector<t_view>& live, uint32_t cap);
// where t_view is incoming_connection_view of its handler type, or with a third parameter,
//   uint32_t newcomer_ip  (as connection_context_base::m_remote_ip),
// to weigh the newcomer's address too. It is called once per accepted
// connection, before the newcomer starts, from the thread that completed the accept, and must
// only use the handlers' thread-safe queries. Without it the server refuses a newcomer once cap
// connections are live.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keel {
namespace net_utils {

// One live incoming connection. Valid only during the policy's call.
template <class t_protocol_handler>
struct incoming_connection_view {
  const t_protocol_handler* m_handler;
  uint32_t m_remote_ip;  // as connection_context_base::m_remote_ip
  std::chrono::steady_clock::time_point m_accepted;
};

struct eviction_choice {
  enum action_type { admit, evict, refuse };
  action_type m_action = admit;
  size_t m_victim = 0;  // index into the views, for evict

  static eviction_choice take() { return eviction_choice(); }
  static eviction_choice close_first(size_t victim) { return eviction_choice{evict, victim}; }
  static eviction_choice turn_away() { return eviction_choice{refuse, 0}; }
};

// The network an address (as connection_context_base::m_remote_ip) counts for in the
// room-making: its /16, the first two bytes. Addresses of one network are cheap to hold many of.
uint32_t address_network(uint32_t address);

// The room-making of a node's introduced inbound peers, one rule for the accept and for the
// handshake. slots holds the remote addresses of the connections competing for the slots,
// longest-standing first; each counts for its address_network. The longest-standing half is
// kept; of the rest, the newest connection of the network that holds the most slots is closed, on
// a tie between networks the newer one. So a newcomer (the last slot) whose network holds no
// fewer slots than any other is the one chosen, and a peer is displaced only for a network
// holding fewer slots than its own.
// The index of the connection to close; slots.size() when slots is empty.
size_t choose_inbound_victim(const std::vector<uint32_t>& slots);

}  // namespace net_utils
}  // namespace keel
