// The node object: construction, start-up, run loop, idle jobs and stop.
#pragma once

#include <algorithm>
#include <ctime>
#include <optional>
#include <unistd.h>

#include "common/command_line.h"
#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"
#include "p2p/p2p_state_file.h"
#include "string_tools.h"

// A node line about one connection: "[address:port INC]" and the text.
#define NODE_LOG(level, context, message) \
  LOG_PRINT("[" << keel::net_utils::print_connection_context_short(context) << "]" << message, level)
#define NODE_LOG_ERROR(context, message) \
  LOG_ERROR("[" << keel::net_utils::print_connection_context_short(context) << "]" << message)

namespace p2p {

template <class t_payload_net_handler>
node_server<t_payload_net_handler>::node_server(t_payload_net_handler& payload_handler)
    : m_payload_handler(payload_handler),
      m_timed_sync_gate{0, 60},
      m_connections_maker_gate{0, 1},
      m_store_gate{static_cast<int64_t>(time(nullptr)), 1800} {
  if (!keel::string_tools::hex_to_pod(dravenholt::P2P_MAINTAINERS_PUB_KEY, m_maintainers_pub_key))
    LOG_ERROR("The maintainers' public key is not 64 hex digits");
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::init_options(boost::program_options::options_description& desc) {
  init_p2p_options(desc);
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::init_config() {
  load_p2p_state(m_config_folder, m_peerlist, m_peer_id, m_last_stat_request_time);
  m_network_config = network_config();
  return true;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::init(const boost::program_options::variables_map& vm) {
  append_network_seed_nodes(m_config.seed_nodes);
  if (!handle_p2p_command_line(vm, m_config)) {
    LOG_ERROR("Failed to handle command line");
    return false;
  }
  m_config_folder = command_line::get_arg(vm, command_line::arg_data_dir);
  if (!init_config()) {
    LOG_ERROR("Failed to init config.");
    return false;
  }
  m_peerlist.set_allow_local_ip(m_config.allow_local_ip);
  for (const peerlist_entry& pe : m_config.command_line_peers) m_peerlist.append_with_peer_white(pe);

  m_net_server.set_thread_name_prefix("P2P");
  typename net_server::config_type& wren_config = m_net_server.get_config_object();
  wren_config.m_commands_handler = this;
  wren_config.m_invoke_timeout_ms = P2P_DEFAULT_INVOKE_TIMEOUT_MS;
  wren_config.m_max_packet_size = P2P_DEFAULT_PACKET_MAX_SIZE;
  wren_config.m_max_unintroduced_incoming = P2P_MAX_UNINTRODUCED_INCOMING;

  LOG_PRINT_L0("Binding on " << m_config.bind_ip << ":" << m_config.bind_port);
  if (!m_net_server.init_server(m_config.bind_port, m_config.bind_ip)) {
    LOG_ERROR("Failed to bind server");
    return false;
  }
  m_listening_port = m_net_server.get_bound_port();
  LOG_PRINT_GREEN("Net service binded on " << m_config.bind_ip << ":" << m_listening_port, 0);
  if (m_config.external_port != 0) LOG_PRINT_L0("External port defined as " << m_config.external_port);
  m_upnp.add(m_listening_port, m_config.bind_ip, m_upnp_gateway);
  return true;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::run() {
  m_net_server.add_idle_handler([this] { return idle_worker(); }, 1000);
  m_net_server.add_idle_handler([this] { return m_payload_handler.on_idle(); }, 1000);

  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t stack = (5 * 1024 * 1024 + page - 1) / page * page;
  boost::thread::attributes attrs;
  attrs.set_stack_size(stack);

  constexpr size_t threads = 10;
  LOG_PRINT_L0("Run net_service loop( " << threads << " threads)...");
  if (!m_net_server.run_server(threads, true, attrs)) LOG_ERROR("Failed to run net tcp server!");
  LOG_PRINT_L0("net_service loop stopped.");
  return true;
}

template <class t_payload_net_handler>
template <class t_job>
void node_server<t_payload_net_handler>::run_gated(periodic_gate& gate, t_job job) {
  const int64_t now = time(nullptr);
  if (now - gate.last_run <= gate.interval) return;
  job();
  gate.last_run = time(nullptr);
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::idle_worker() {
  run_gated(m_timed_sync_gate, [this] { peer_sync_idle_maker(); });
  run_gated(m_connections_maker_gate, [this] { connections_maker(); });
  run_gated(m_store_gate, [this] { store_config(); });
  drop_unintroduced_connections(m_incoming_handshake_wait_s);
  return true;
}

template <class t_payload_net_handler>
size_t node_server<t_payload_net_handler>::drop_unintroduced_connections(int64_t wait_s) {
  const std::vector<boost::uuids::uuid> ids =
      m_net_server.get_config_object().unintroduced_incoming(time(nullptr) - wait_s);
  for (const boost::uuids::uuid& id : ids) m_net_server.get_config_object().close(id);
  if (!ids.empty()) LOG_PRINT_L1("Closed " << ids.size() << " incoming connections that did not handshake in time");
  return ids.size();
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::make_room_for_handshaken(const p2p_connection_context& context) {
  const uint32_t cap = m_net_server.get_max_incoming_connections();
  const size_t share = cap > P2P_MAX_UNINTRODUCED_INCOMING ? cap - P2P_MAX_UNINTRODUCED_INCOMING : 1;
  typedef typename net_server::config_type::handshaken_slot slot;
  bool newcomer_counted = false;
  // Counted and chosen in one step with every other handshake and accept, so that two never
  // pass the count together or close the same victim.
  const std::optional<slot> closed =
      m_net_server.get_config_object().close_chosen_handshaken_incoming([&](const std::vector<slot>& slots) {
        std::vector<uint32_t> addresses;
        addresses.reserve(slots.size());
        for (const slot& s : slots) {
          addresses.push_back(s.m_remote_ip);
          if (s.m_connection_id == context.m_connection_id) newcomer_counted = true;
        }
        // Also when the newcomer was closed meanwhile: that close may have been another
        // handshake's room-making, which then leaves one over the share.
        return slots.size() <= share ? slots.size() : keel::net_utils::choose_inbound_victim(addresses);
      });
  if (closed && closed->m_connection_id != context.m_connection_id)
    LOG_PRINT_L1("Incoming connections over their share of "
                 << share << ", closing the one from "
                 << keel::string_tools::get_ip_string_from_int32(closed->m_remote_ip));
  if (!newcomer_counted) return false;
  if (closed && closed->m_connection_id == context.m_connection_id) {
    NODE_LOG(1, context, "No room for another handshaken incoming connection, dropping it");
    return false;
  }
  return true;
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::close_all_connections() {
  std::vector<boost::uuids::uuid> ids;
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& context) {
    ids.push_back(context.m_connection_id);
    return true;
  });
  for (const boost::uuids::uuid& id : ids) m_net_server.get_config_object().close(id);
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::send_stop_signal() {
  m_stop_requested = true;
  // The workers must still run for the connections to finish their shutdown (pending invokes
  // are cancelled on their strands), so they close first and the server stops after them.
  // Closed again while waiting: a connection whose connect completes after a pass (a back ping
  // under way) registers later, and one left open at the stop would hold itself alive for ever.
  for (int i = 0; i < 500 && m_net_server.get_connections_count() != 0; ++i) {
    if (i % 10 == 0) close_all_connections();
    boost::this_thread::sleep_for(boost::chrono::milliseconds(10));
  }
  m_net_server.send_stop_signal();
  LOG_PRINT_L0("[node] Stop signal sent");
  return true;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::deinit() {
  m_net_server.timed_wait_server_stop(10000);
  m_upnp.remove();
  return store_config();
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::store_config() {
  uint64_t last_stat_request_time;
  {
    std::lock_guard<std::mutex> guard(m_trust_lock);
    last_stat_request_time = m_last_stat_request_time;
  }
  return store_p2p_state(m_config_folder, m_peerlist, m_peer_id, last_stat_request_time);
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::log_peerlist() {
  std::list<peerlist_entry> gray, white;
  m_peerlist.get_peerlist_full(gray, white);
  LOG_PRINT_L0("Peerlist white:\n" << print_peerlist_to_string(white) << "Peerlist gray:\n"
                                   << print_peerlist_to_string(gray));
}

}  // namespace p2p
