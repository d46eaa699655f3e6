// Command dispatch and the endpoint operations of the node.
#pragma once

#include "misc_log.h"
#include "storages/wren_abstract_invoke2.h"

namespace p2p {

template <class t_payload_net_handler>
template <class t_command, class t_handler>
int node_server<t_payload_net_handler>::handle_typed(int command, const std::string& in_buff, std::string& buff_out,
                                                     p2p_connection_context& context, t_handler handler) {
  const int result = keel::net_utils::buff_to_t_adapter<typename t_command::request, typename t_command::response>(
      command, in_buff, buff_out, handler, context);
  // A peer whose message does not load is not speaking this protocol.
  if (result == keel::wren::WREN_ERROR_FORMAT) drop_connection(context);
  return result;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::handle_invoke_map(bool is_notify, int command, const std::string& in_buff,
                                                          std::string& buff_out, p2p_connection_context& context,
                                                          bool& handled) {
  if (!is_notify) {
    switch (command) {
      case COMMAND_HANDSHAKE::ID:
        handled = true;
        return handle_typed<COMMAND_HANDSHAKE>(command, in_buff, buff_out, context,
                                               [this](int cmd, auto& arg, auto& rsp, p2p_connection_context& ctx) {
                                                 return handle_handshake(cmd, arg, rsp, ctx);
                                               });
      case COMMAND_TIMED_SYNC::ID:
        handled = true;
        return handle_typed<COMMAND_TIMED_SYNC>(command, in_buff, buff_out, context,
                                                [this](int cmd, auto& arg, auto& rsp, p2p_connection_context& ctx) {
                                                  return handle_timed_sync(cmd, arg, rsp, ctx);
                                                });
      case COMMAND_PING::ID:
        handled = true;
        return handle_typed<COMMAND_PING>(command, in_buff, buff_out, context,
                                          [this](int cmd, auto& arg, auto& rsp, p2p_connection_context& ctx) {
                                            return handle_ping(cmd, arg, rsp, ctx);
                                          });
      case COMMAND_REQUEST_STAT_INFO::ID:
        handled = true;
        return handle_typed<COMMAND_REQUEST_STAT_INFO>(command, in_buff, buff_out, context,
                                                       [this](int cmd, auto& arg, auto& rsp, p2p_connection_context& ctx) {
                                                         return handle_get_stat_info(cmd, arg, rsp, ctx);
                                                       });
      case COMMAND_REQUEST_NETWORK_STATE::ID:
        handled = true;
        return handle_typed<COMMAND_REQUEST_NETWORK_STATE>(
            command, in_buff, buff_out, context, [this](int cmd, auto& arg, auto& rsp, p2p_connection_context& ctx) {
              return handle_get_network_state(cmd, arg, rsp, ctx);
            });
      case COMMAND_REQUEST_PEER_ID::ID:
        handled = true;
        return handle_typed<COMMAND_REQUEST_PEER_ID>(command, in_buff, buff_out, context,
                                                     [this](int cmd, auto& arg, auto& rsp, p2p_connection_context& ctx) {
                                                       return handle_get_peer_id(cmd, arg, rsp, ctx);
                                                     });
      default:
        break;
    }
  }
  const int result = m_payload_handler.handle_invoke_map(is_notify, command, in_buff, buff_out,
                                                         static_cast<payload_context&>(context), handled);
  if (handled) return result;
  LOG_ERROR("Unkonown command:" << command);
  return keel::wren::WREN_ERROR_CONNECTION_HANDLER_NOT_DEFINED;
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::invoke(int command, const std::string& in_buff, std::string& buff_out,
                                               p2p_connection_context& context) {
  bool handled = false;
  return handle_invoke_map(false, command, in_buff, buff_out, context, handled);
}

template <class t_payload_net_handler>
int node_server<t_payload_net_handler>::notify(int command, const std::string& in_buff,
                                               p2p_connection_context& context) {
  bool handled = false;
  std::string ignored;
  return handle_invoke_map(true, command, in_buff, ignored, context, handled);
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::callback(p2p_connection_context& context) {
  m_payload_handler.on_callback(static_cast<payload_context&>(context));
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::on_connection_new(p2p_connection_context& context) {
  LOG_PRINT_L2("[" << keel::net_utils::print_connection_context(context) << "] NEW CONNECTION");
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::on_connection_close(p2p_connection_context& context) {
  LOG_PRINT_L2("[" << keel::net_utils::print_connection_context(context) << "] CLOSE CONNECTION");
  m_payload_handler.on_connection_close(static_cast<payload_context&>(context));
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::relay_notify_to_all(int command, const std::string& data_buff,
                                                             const keel::net_utils::connection_context_base& context) {
  std::vector<boost::uuids::uuid> targets;
  m_net_server.get_config_object().foreach_connection([&](p2p_connection_context& cntxt) {
    if (cntxt.peer_id != 0 && cntxt.m_connection_id != context.m_connection_id) targets.push_back(cntxt.m_connection_id);
    return true;
  });
  // Sent after the walk: a relay to many peers never holds the connection map.
  for (const boost::uuids::uuid& id : targets) m_net_server.get_config_object().notify(id, command, data_buff);
  return true;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::invoke_command_to_peer(int command, const std::string& req_buff,
                                                                std::string& resp_buff,
                                                                const keel::net_utils::connection_context_base& context) {
  return m_net_server.get_config_object().invoke(context.m_connection_id, command, req_buff, resp_buff) > 0;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::invoke_notify_to_peer(int command, const std::string& req_buff,
                                                               const keel::net_utils::connection_context_base& context) {
  return m_net_server.get_config_object().notify(context.m_connection_id, command, req_buff) > 0;
}

template <class t_payload_net_handler>
bool node_server<t_payload_net_handler>::drop_connection(const keel::net_utils::connection_context_base& context) {
  m_net_server.get_config_object().close(context.m_connection_id);
  return true;
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::request_callback(const keel::net_utils::connection_context_base& context) {
  m_net_server.get_config_object().request_callback(context.m_connection_id);
}

template <class t_payload_net_handler>
uint64_t node_server<t_payload_net_handler>::get_connections_count() {
  return m_net_server.get_config_object().get_connections_count();
}

template <class t_payload_net_handler>
void node_server<t_payload_net_handler>::for_each_connection(const connection_visitor& visitor) {
  m_net_server.get_config_object().foreach_connection(
      [&](p2p_connection_context& context) { return visitor(context, context.peer_id); });
}

}  // namespace p2p
