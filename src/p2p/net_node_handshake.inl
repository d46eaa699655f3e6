// The handshake, both sides, and the back ping that checks a peer's announced port.
#pragma once

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>

#include <boost/uuid/uuid_io.hpp>

#include "call_befor_die.h"
#include "misc_log.h"
#include "net/wren_protocol_defs.h"
#include "storages/wren_abstract_invoke2.h"
#include "string_tools.h"

namespace p2p {

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::get_local_node_data(basic_node_data& node_data) {
  node_data.network_id = MARLOWEN_NETWORK;
  node_data.local_time = static_cast<uint64_t>(time(nullptr));
  if (m_config.hide_my_port)
    node_data.my_port = 0;
  else
    node_data.my_port = m_config.external_port != 0 ? m_config.external_port : m_listening_port;
  node_data.peer_id = m_peer_id;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::do_handshake_with_peer(uint64_t& peer_id, p2p_connection_context& context,
                                                                bool just_take_peerlist) {
  typename COMMAND_HANDSHAKE::request arg;
  get_local_node_data(arg.node_data);
  m_payload_handler.fill_sync_data(arg.payload_data);

  // The answer is judged on another worker; this thread waits for it.
  struct completion {
    std::mutex lock;
    std::condition_variable raised_cv;
    bool raised = false;
    std::atomic<bool> result{false};
  };
  auto done = std::make_shared<completion>();

  const bool sent = keel::net_utils::async_invoke_remote_command2<typename COMMAND_HANDSHAKE::response>(
      context.m_connection_id, COMMAND_HANDSHAKE::ID, arg, m_net_server.get_config_object(),
      [this, done, &peer_id, just_take_peerlist](int code, const typename COMMAND_HANDSHAKE::response& rsp,
                                                 p2p_connection_context& ctx) {
        keel::misc_utils::auto_scope_leave_caller raise = keel::misc_utils::create_scope_leave_handler([done] {
          std::lock_guard<std::mutex> guard(done->lock);
          done->raised = true;
          done->raised_cv.notify_one();
        });
        if (code < 0) {
          LOG_PRINT_RED("[" << keel::net_utils::print_connection_context_short(ctx) << "]"
                            << "COMMAND_HANDSHAKE invoke failed. (" << code << ", "
                            << keel::wren::get_return_code_name(code) << ")",
                        1);
          return;
        }
        if (rsp.node_data.network_id != MARLOWEN_NETWORK) {
          NODE_LOG_ERROR(ctx, "COMMAND_HANDSHAKE Failed, wrong network!  (" << rsp.node_data.network_id
                                                                            << "), closing connection.");
          return;
        }
        // A peer with no identity, or this node itself, adds nothing to the lists.
        if (rsp.node_data.peer_id == 0) {
          NODE_LOG_ERROR(ctx, "COMMAND_HANDSHAKE Failed, peer announced no peer id, closing connection.");
          return;
        }
        if (rsp.node_data.peer_id == m_peer_id) {
          NODE_LOG(2, ctx, "Connection to self detected, dropping connection");
          return;
        }
        if (!handle_remote_peerlist(rsp.local_peerlist, static_cast<int64_t>(rsp.node_data.local_time), ctx)) {
          NODE_LOG_ERROR(ctx, "COMMAND_HANDSHAKE: failed to handle_remote_peerlist(...), closing connection.");
          return;
        }
        done->result = true;
        if (just_take_peerlist) {
          NODE_LOG(1, ctx, " COMMAND_HANDSHAKE(AND CLOSE) INVOKED OK");
          return;
        }
        m_payload_handler.process_payload_sync_data(rsp.payload_data, static_cast<payload_context&>(ctx), true);
        ctx.peer_id = rsp.node_data.peer_id;
        peer_id = rsp.node_data.peer_id;
        m_peerlist.set_peer_just_seen(rsp.node_data.peer_id, net_address{ctx.m_remote_ip, ctx.m_remote_port});
        // The connection's receive limit grows to the full packet size.
        m_net_server.get_config_object().set_handshake_complete(ctx.m_connection_id);
        NODE_LOG(1, ctx, " COMMAND_HANDSHAKE INVOKED OK");
      },
      m_network_config.handshake_interval);

  if (sent) {
    std::unique_lock<std::mutex> lock(done->lock);
    done->raised_cv.wait(lock, [&] { return done->raised; });
  }
  if (!done->result) {
    NODE_LOG(1, context, "COMMAND_HANDSHAKE Failed");
    m_net_server.get_config_object().close(context.m_connection_id);
    return false;
  }
  // The caller's copy follows the live context.
  if (!just_take_peerlist) context.peer_id = peer_id;
  return true;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::handle_handshake(int, typename COMMAND_HANDSHAKE::request& arg,
                                                         typename COMMAND_HANDSHAKE::response& rsp,
                                                         p2p_connection_context& context) {
  if (arg.node_data.network_id != MARLOWEN_NETWORK) {
    NODE_LOG(0, context, "WRONG NETWORK AGENT CONNECTED! id=" << arg.node_data.network_id);
    drop_connection(context);
    return 1;
  }
  if (!context.m_is_income) {
    NODE_LOG_ERROR(context, "COMMAND_HANDSHAKE came not from incoming connection");
    drop_connection(context);
    return 1;
  }
  if (context.peer_id != 0) {
    NODE_LOG_ERROR(context,
                   "COMMAND_HANDSHAKE came, but seems that connection already have associated peer_id (double "
                   "COMMAND_HANDSHAKE?)");
    drop_connection(context);
    return 1;
  }
  if (arg.node_data.peer_id == 0) {
    NODE_LOG_ERROR(context, "COMMAND_HANDSHAKE came without a peer id, dropping connection");
    drop_connection(context);
    return 1;
  }
  m_payload_handler.process_payload_sync_data(arg.payload_data, static_cast<payload_context&>(context), true);
  context.peer_id = arg.node_data.peer_id;
  m_net_server.get_config_object().set_handshake_complete(context.m_connection_id);
  if (!make_room_for_handshaken(context)) return 1;

  if (arg.node_data.peer_id != m_peer_id && arg.node_data.my_port != 0) {
    const uint64_t peer_id_l = arg.node_data.peer_id;
    const uint32_t port_l = arg.node_data.my_port;
    // The identity alone: the connection's traffic counters move under other threads' sends.
    keel::net_utils::connection_context_base context_copy;
    context_copy.set_details(context.m_connection_id, context.m_remote_ip, context.m_remote_port, context.m_is_income);
    try_ping(arg.node_data, context, [peer_id_l, port_l, context_copy, this]() {
      peerlist_entry pe;
      pe.adr.ip = context_copy.m_remote_ip;
      pe.adr.port = port_l;
      pe.id = peer_id_l;
      pe.last_seen = static_cast<int64_t>(time(nullptr));
      m_peerlist.append_with_peer_white(pe);
      NODE_LOG(2, context_copy,
               "PING SUCCESS " << keel::string_tools::get_ip_string_from_int32(context_copy.m_remote_ip) << ":"
                               << port_l);
    });
  }

  m_peerlist.get_peerlist_head(rsp.local_peerlist, P2P_DEFAULT_PEERS_IN_HANDSHAKE);
  get_local_node_data(rsp.node_data);
  m_payload_handler.fill_sync_data(rsp.payload_data);
  LOG_PRINT_GREEN("[" << keel::net_utils::print_connection_context_short(context) << "]" << "COMMAND_HANDSHAKE", 1);
  return 1;
}

template <class t_payload_net_handler>
template <class t_callback>
bool node_server<t_payload_net_handler>::try_ping(const basic_node_data& node_data, const p2p_connection_context& context,
                                                  t_callback cb) {
  // Only a real port of the address the peer came from: the back ping never dials a third host.
  if (node_data.my_port == 0 || node_data.my_port > 65535) return false;
  if (!is_peer_address(net_address{context.m_remote_ip, node_data.my_port}, m_config.allow_local_ip)) return false;
  if (++m_back_pings > P2P_MAX_CONCURRENT_BACK_PINGS) {
    --m_back_pings;
    NODE_LOG(2, context, "Too many back pings under way, none to this peer");
    return false;
  }
  // Held by every callback of this ping; the last one gone frees the slot.
  std::shared_ptr<void> slot(nullptr, [this](void*) { --m_back_pings; });

  const std::string ip = keel::string_tools::get_ip_string_from_int32(context.m_remote_ip);
  const std::string port = std::to_string(node_data.my_port);
  const uint64_t pr = node_data.peer_id;
  const bool started = m_net_server.connect_async(
      ip, port, m_network_config.ping_connection_timeout,
      [cb, ip, port, pr, slot, this](const p2p_connection_context& ping_context, const boost::system::error_code& ec) {
        if (ec) {
          NODE_LOG(2, ping_context, "back ping connect failed to " << ip << ":" << port);
          return;
        }
        COMMAND_PING::request req;
        const bool sent = keel::net_utils::async_invoke_remote_command2<COMMAND_PING::response>(
            ping_context.m_connection_id, COMMAND_PING::ID, req, m_net_server.get_config_object(),
            [cb, ip, port, pr, slot, this](int code, const COMMAND_PING::response& rsp, p2p_connection_context& ctx) {
              if (code <= 0) {
                NODE_LOG(2, ctx, "Failed to invoke COMMAND_PING to " << ip << ":" << port << "(" << code << ", "
                                                                   << keel::wren::get_return_code_name(code) << ")");
                return;
              }
              if (rsp.status != "OK" || rsp.peer_id != pr) {
                NODE_LOG(2, ctx, "back ping invoke wrong response \"" << rsp.status << "\" from" << ip << ":" << port
                                                                      << ", hsh_peer_id=" << pr
                                                                      << ", rsp.peer_id=" << rsp.peer_id);
                return;
              }
              m_net_server.get_config_object().close(ctx.m_connection_id);
              cb();
            });
        if (!sent) {
          NODE_LOG(2, ping_context, "back ping invoke failed to " << ip << ":" << port);
          m_net_server.get_config_object().close(ping_context.m_connection_id);
        }
      },
      "0.0.0.0");
  if (!started) {
    LOG_ERROR("Failed to call connect_async, network error.");
    return false;
  }
  return true;
}

}  // namespace p2p
