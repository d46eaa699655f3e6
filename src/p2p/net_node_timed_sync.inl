// The timed sync, both sides, and the handling of a peer list another node sent.
#pragma once

#include <ctime>
#include <utility>
#include <vector>

#include "misc_log.h"
#include "net/wren_protocol_defs.h"
#include "storages/wren_abstract_invoke2.h"
#include "string_tools.h"

namespace p2p {

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::peer_sync_idle_maker() {
  LOG_PRINT_L2("STARTED PEERLIST IDLE HANDSHAKE");
  std::vector<std::pair<keel::net_utils::connection_context_base, uint64_t>> targets;
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& context) {
    if (context.peer_id == 0) return true;
    // Only the fields fixed at the connection's start: the rest belongs to its own handlers.
    keel::net_utils::connection_context_base base;
    base.set_details(context.m_connection_id, context.m_remote_ip, context.m_remote_port, context.m_is_income);
    targets.emplace_back(base, context.peer_id);
    return true;
  });
  for (const auto& target : targets) do_peer_timed_sync(target.first, target.second);
  LOG_PRINT_L2("FINISHED PEERLIST IDLE HANDSHAKE");
  return true;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::do_peer_timed_sync(const keel::net_utils::connection_context_base& context,
                                                            uint64_t) {
  typename COMMAND_TIMED_SYNC::request arg;
  m_payload_handler.fill_sync_data(arg.payload_data);
  const bool sent = keel::net_utils::async_invoke_remote_command2<typename COMMAND_TIMED_SYNC::response>(
      context.m_connection_id, COMMAND_TIMED_SYNC::ID, arg, m_net_server.get_config_object(),
      [this](int code, const typename COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& ctx) {
        if (code < 0) {
          NODE_LOG(1, ctx, "COMMAND_TIMED_SYNC invoke failed. (" << code << ", "
                                                                << keel::wren::get_return_code_name(code) << ")");
          return;
        }
        if (!handle_remote_peerlist(rsp.local_peerlist, static_cast<int64_t>(rsp.local_time), ctx)) {
          NODE_LOG_ERROR(ctx, "COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection.");
          m_net_server.get_config_object().close(ctx.m_connection_id);
          return;
        }
        if (!ctx.m_is_income) m_peerlist.set_peer_just_seen(ctx.peer_id, net_address{ctx.m_remote_ip, ctx.m_remote_port});
        m_payload_handler.process_payload_sync_data(rsp.payload_data, static_cast<payload_context&>(ctx), false);
      });
  if (!sent) {
    NODE_LOG(2, context, "COMMAND_TIMED_SYNC Failed");
    return false;
  }
  return true;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::handle_timed_sync(int, typename COMMAND_TIMED_SYNC::request& arg,
                                                          typename COMMAND_TIMED_SYNC::response& rsp,
                                                          p2p_connection_context& context) {
  m_payload_handler.process_payload_sync_data(arg.payload_data, static_cast<payload_context&>(context), false);
  rsp.local_time = static_cast<uint64_t>(time(nullptr));
  m_peerlist.get_peerlist_head(rsp.local_peerlist, P2P_DEFAULT_PEERS_IN_HANDSHAKE);
  m_payload_handler.fill_sync_data(rsp.payload_data);
  NODE_LOG(2, context, "COMMAND_TIMED_SYNC");
  return 1;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::handle_remote_peerlist(const std::list<peerlist_entry>& peerlist,
                                                                int64_t local_time,
                                                                const keel::net_utils::connection_context_base& context) {
  std::list<peerlist_entry> peerlist_copy = peerlist;
  int64_t delta = 0;
  if (!fix_time_delta(peerlist_copy, local_time, delta)) return false;
  NODE_LOG(2, context, "REMOTE PEERLIST: TIME_DELTA: " << delta << ", remote peerlist size=" << peerlist_copy.size());
  NODE_LOG(3, context, "REMOTE PEERLIST: " << print_peerlist_to_string(peerlist_copy));
  // The merge caps the list and filters its addresses.
  return m_peerlist.merge_peerlist(peerlist_copy);
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::fix_time_delta(std::list<peerlist_entry>& local_peerlist, int64_t local_time,
                                                        int64_t& delta) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  delta = now - local_time;
  for (peerlist_entry& be : local_peerlist) {
    if (be.last_seen > local_time) {
      LOG_PRINT_RED("FOUND FUTURE peerlist for entry " << keel::string_tools::get_ip_string_from_int32(be.adr.ip) << ":"
                                                       << be.adr.port << " last_seen: " << be.last_seen
                                                       << ", local_time(on remote node):" << local_time,
                    0);
      return false;
    }
    be.last_seen += delta;
  }
  return true;
}

}  // namespace p2p
