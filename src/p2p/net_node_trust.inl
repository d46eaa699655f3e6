// Ping, peer id, and the two diagnostic commands that need the maintainers' proof of trust.
#pragma once

#include <cstring>
#include <ctime>

#include "common/util.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "misc_log.h"

namespace p2p {

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::check_trust(const proof_of_trust& tr) {
  const uint64_t local_time = static_cast<uint64_t>(time(nullptr));
  const uint64_t time_delta = local_time > tr.time ? local_time - tr.time : tr.time - local_time;
  if (time_delta > P2P_PROOF_OF_TRUST_WINDOW) {
    LOG_ERROR("check_trust failed to check time conditions, local_time=" << local_time << ", proof_time=" << tr.time);
    return false;
  }
  // Test and update under one lock: of two requests with one proof, at most one passes.
  std::lock_guard<std::mutex> guard(m_trust_lock);
  if (m_last_stat_request_time >= tr.time) {
    LOG_ERROR("check_trust failed to check time conditions, last_stat_request_time=" << m_last_stat_request_time
                                                                                     << ", proof_time=" << tr.time);
    return false;
  }
  if (m_peer_id != tr.peer_id) {
    LOG_ERROR("check_trust failed: peer_id mismatch (passed " << tr.peer_id << ", expected " << m_peer_id << ")");
    return false;
  }
  unsigned char message[16];
  std::memcpy(message, &tr.peer_id, 8);
  std::memcpy(message + 8, &tr.time, 8);
  crypto::hash h;
  crypto::cn_fast_hash(message, sizeof(message), h);
  if (!crypto::check_signature(h, m_maintainers_pub_key, tr.sign)) {
    LOG_ERROR("check_trust failed: sign check failed");
    return false;
  }
  m_last_stat_request_time = tr.time;
  return true;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::handle_ping(int, COMMAND_PING::request&, COMMAND_PING::response& rsp,
                                                    p2p_connection_context& context) {
  NODE_LOG(2, context, "COMMAND_PING");
  rsp.status = "OK";
  rsp.peer_id = m_peer_id;
  return 1;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::handle_get_peer_id(int, COMMAND_REQUEST_PEER_ID::request&,
                                                           COMMAND_REQUEST_PEER_ID::response& rsp,
                                                           p2p_connection_context&) {
  rsp.my_id = m_peer_id;
  return 1;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::handle_get_stat_info(int, typename COMMAND_REQUEST_STAT_INFO::request& arg,
                                                             typename COMMAND_REQUEST_STAT_INFO::response& rsp,
                                                             p2p_connection_context& context) {
  if (!check_trust(arg.tr)) {
    drop_connection(context);
    return 1;
  }
  uint64_t outgoing = 0;
  uint64_t total = 0;
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& cntxt) {
    ++total;
    if (!cntxt.m_is_income) ++outgoing;
    return true;
  });
  rsp.connections_count = total;
  rsp.incoming_connections_count = total - outgoing;
  rsp.version = P2P_NODE_VERSION;
  rsp.os_version = tools::get_os_version_string();
  m_payload_handler.node_core().get_stat_info(rsp.payload_info);
  return 1;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::handle_get_network_state(int, COMMAND_REQUEST_NETWORK_STATE::request& arg,
                                                                 COMMAND_REQUEST_NETWORK_STATE::response& rsp,
                                                                 p2p_connection_context& context) {
  if (!check_trust(arg.tr)) {
    drop_connection(context);
    return 1;
  }
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& cntxt) {
    connection_entry ce;
    ce.adr.ip = cntxt.m_remote_ip;
    ce.adr.port = cntxt.m_remote_port;
    ce.id = cntxt.peer_id;
    ce.incoming = cntxt.m_is_income ? 1 : 0;
    rsp.connections_list.push_back(ce);
    return true;
  });
  m_peerlist.get_peerlist_full(rsp.local_peerlist_gray, rsp.local_peerlist_white);
  rsp.my_id = m_peer_id;
  rsp.local_time = static_cast<uint64_t>(time(nullptr));
  return 1;
}

}  // namespace p2p
