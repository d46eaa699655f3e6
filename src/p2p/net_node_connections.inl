// The connection maker: exclusive, seed and priority nodes, then peers from the lists until the
// outgoing target is reached.
#pragma once

#include <ctime>
#include <set>

#include "crypto/random.h"
#include "misc_log.h"
#include "string_tools.h"
#include "time_helper.h"

namespace p2p {

template <class t_payload_net_handler>
size_t node_server<t_payload_net_handler>::get_outgoing_connections_count() {
  size_t count = 0;
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& context) {
    if (!context.m_is_income) ++count;
    return true;
  });
  return count;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::is_addr_connected(const net_address& peer) {
  bool connected = false;
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& context) {
    if (!context.m_is_income && peer.ip == context.m_remote_ip && peer.port == context.m_remote_port) {
      connected = true;
      return false;
    }
    return true;
  });
  return connected;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::is_peer_used(const peerlist_entry& peer) {
  if (m_peer_id == peer.id) return true;
  bool used = false;
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& context) {
    if (context.peer_id == peer.id ||
        (!context.m_is_income && peer.adr.ip == context.m_remote_ip && peer.adr.port == context.m_remote_port)) {
      used = true;
      return false;
    }
    return true;
  });
  return used;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::is_priority_node(const net_address& na) {
  for (const net_address& p : m_config.priority_nodes)
    if (p == na) return true;
  for (const net_address& p : m_config.exclusive_nodes)
    if (p == na) return true;
  return false;
}

namespace detail {
inline std::string last_seen_text(int64_t last_seen) {
  if (last_seen == 0) return "never";
  return keel::misc_utils::get_time_interval_string(static_cast<int64_t>(time(nullptr)) - last_seen);
}
}  // namespace detail

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::try_to_connect_and_handshake_with_new_peer(const net_address& na,
                                                                                    bool just_take_peerlist,
                                                                                    int64_t last_seen_stamp, bool white) {
  const std::string ip = keel::string_tools::get_ip_string_from_int32(na.ip);
  LOG_PRINT_L1("Connecting to " << ip << ":" << na.port << "(white=" << (white ? 1 : 0)
                                << ", last_seen: " << detail::last_seen_text(last_seen_stamp) << ")...");
  p2p_connection_context con;
  if (!m_net_server.connect(ip, std::to_string(na.port), m_network_config.connection_timeout, con)) {
    NODE_LOG(is_priority_node(na) ? 0 : 1, con, "Connect failed to " << ip << ":" << na.port);
    return false;
  }
  uint64_t pi = 0;
  if (!do_handshake_with_peer(pi, con, just_take_peerlist)) {
    NODE_LOG(is_priority_node(na) ? 0 : 1, con, "Failed to HANDSHAKE with peer " << ip << ":" << na.port);
    return false;
  }
  if (just_take_peerlist) {
    m_net_server.get_config_object().close(con.m_connection_id);
    LOG_PRINT_GREEN("[" << keel::net_utils::print_connection_context_short(con) << "]"
                        << "CONNECTION HANDSHAKED OK AND CLOSED.",
                    2);
    return true;
  }
  peerlist_entry pe_local;
  pe_local.adr = na;
  pe_local.id = pi;
  pe_local.last_seen = static_cast<int64_t>(time(nullptr));
  m_peerlist.append_with_peer_white(pe_local);
  LOG_PRINT_GREEN("[" << keel::net_utils::print_connection_context_short(con) << "]" << "CONNECTION HANDSHAKED OK.", 2);
  return true;
}

template <class t_payload_net_handler>
size_t node_server<t_payload_net_handler>::get_random_index_with_fixed_probability(size_t max_index) {
  if (max_index == 0) return 0;
  const uint64_t x = crypto::rand<uint64_t>() % (max_index + 1);
  const uint64_t m = max_index;
  const size_t res = static_cast<size_t>(x * x * x / (m * m));
  LOG_PRINT_L3("Random connection index=" << res << "(x=" << x << ", max_index=" << max_index << ")");
  return res;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::make_new_connection_from_peerlist(bool use_white_list) {
  const size_t local_peers_count =
      use_white_list ? m_peerlist.get_white_peers_count() : m_peerlist.get_gray_peers_count();
  if (local_peers_count == 0) return false;
  const size_t max_random_index = std::min<size_t>(local_peers_count - 1, 20);
  std::set<size_t> tried_peers;
  size_t try_count = 0;
  size_t rand_count = 0;
  while (rand_count < (max_random_index + 1) * 3 && try_count < 10 && !is_stop_requested()) {
    ++rand_count;
    const size_t random_index = get_random_index_with_fixed_probability(max_random_index);
    if (random_index >= local_peers_count) {
      LOG_ERROR("random_starter_index < peers_local.size() failed!!");
      return false;
    }
    if (tried_peers.count(random_index)) continue;
    tried_peers.insert(random_index);
    peerlist_entry pe{};
    const bool got = use_white_list ? m_peerlist.get_white_peer_by_index(pe, random_index)
                                    : m_peerlist.get_gray_peer_by_index(pe, random_index);
    if (!got) {
      LOG_ERROR("Failed to get random peer from peerlist(white:" << (use_white_list ? 1 : 0) << ")");
      return false;
    }
    ++try_count;
    if (is_peer_used(pe)) continue;
    LOG_PRINT_L1("Selected peer: " << pe.id << " " << keel::string_tools::get_ip_string_from_int32(pe.adr.ip) << ":"
                                   << pe.adr.port << "[white=" << (use_white_list ? 1 : 0)
                                   << "] last_seen: " << detail::last_seen_text(pe.last_seen));
    if (try_to_connect_and_handshake_with_new_peer(pe.adr, false, pe.last_seen, use_white_list)) return true;
  }
  return false;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::make_expected_connections_count(bool white, size_t expected_connections) {
  size_t conn_count = get_outgoing_connections_count();
  while (conn_count < expected_connections) {
    if (is_stop_requested()) return false;
    if (!make_new_connection_from_peerlist(white)) break;
    conn_count = get_outgoing_connections_count();
  }
  return true;
}

template <class t_payload_net_handler>
template <class t_container>
bool node_server<t_payload_net_handler>::connect_to_peerlist(const t_container& peers) {
  for (const net_address& na : peers) {
    if (is_stop_requested()) return false;
    if (is_addr_connected(na)) continue;
    try_to_connect_and_handshake_with_new_peer(na);
  }
  return true;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::connections_maker() {
  if (!connect_to_peerlist(m_config.exclusive_nodes)) return false;
  if (!m_config.exclusive_nodes.empty()) return true;

  const std::vector<net_address>& seeds = m_config.seed_nodes;
  if (m_peerlist.get_white_peers_count() == 0 && !seeds.empty()) {
    const uint64_t random = crypto::rand<uint64_t>();
    if (is_stop_requested()) return false;
    size_t current = static_cast<size_t>(random % seeds.size());
    size_t try_count = 0;
    for (;;) {
      if (try_to_connect_and_handshake_with_new_peer(seeds[current], true)) break;
      if (++try_count > seeds.size()) {
        LOG_PRINT_RED("Failed to connect to any of seed peers, continuing without seeds", 0);
        break;
      }
      current = (current + 1) % seeds.size();
      if (is_stop_requested()) return false;
    }
  }

  if (!connect_to_peerlist(m_config.priority_nodes)) return false;

  const size_t expected_white = m_network_config.connections_count * 70 / 100;
  const size_t conn_count = get_outgoing_connections_count();
  if (conn_count >= m_network_config.connections_count) return true;
  if (conn_count < expected_white) {
    if (!make_expected_connections_count(true, expected_white)) return false;
    return make_expected_connections_count(false, m_network_config.connections_count);
  }
  if (!make_expected_connections_count(false, m_network_config.connections_count)) return false;
  return make_expected_connections_count(true, m_network_config.connections_count);
}

}  // namespace p2p
