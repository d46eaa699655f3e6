// The handler's wiring, the judging of sync data, the synchronised event, dispatch and posting.
#pragma once

#include <algorithm>
#include <type_traits>

#include "dravenholt_protocol/protocol_log_text.h"
#include "misc_log.h"
#include "net/wren_protocol_defs.h"
#include "storages/portable_storage.h"
#include "storages/wren_abstract_invoke2.h"

namespace dravenholt {

namespace protocol_detail {

// A stable name of a notification record for the "post" lines.
template <class t_notify>
const char* notify_name() {
  if constexpr (std::is_same_v<t_notify, NOTIFY_NEW_BLOCK>) return "NOTIFY_NEW_BLOCK";
  else if constexpr (std::is_same_v<t_notify, NOTIFY_NEW_TRANSACTIONS>) return "NOTIFY_NEW_TRANSACTIONS";
  else if constexpr (std::is_same_v<t_notify, NOTIFY_REQUEST_GET_OBJECTS>) return "NOTIFY_REQUEST_GET_OBJECTS";
  else if constexpr (std::is_same_v<t_notify, NOTIFY_RESPONSE_GET_OBJECTS>) return "NOTIFY_RESPONSE_GET_OBJECTS";
  else if constexpr (std::is_same_v<t_notify, NOTIFY_REQUEST_CHAIN>) return "NOTIFY_REQUEST_CHAIN";
  else return "NOTIFY_RESPONSE_CHAIN_ENTRY";
}

// The record in the binary form of a portable-storage document.
template <class t_request>
std::string store_to_body(const t_request& arg) {
  keel::serialization::portable_storage storage;
  arg.store(storage);
  std::string body;
  storage.store_to_binary(body);
  return body;
}

}  // namespace protocol_detail

template <class t_core>
t_dravenholt_protocol_handler<t_core>::t_dravenholt_protocol_handler(t_core& core)
    : m_core(core), m_p2p(&m_p2p_stub), m_synchronized(false) {}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::init(const boost::program_options::variables_map& /*vm*/) {
  return true;
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::deinit() {
  m_verifiers.stop();
  return true;
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::attach_endpoint(endpoint_type* endpoint) {
  m_p2p = endpoint != nullptr ? endpoint : &m_p2p_stub;
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::is_synced() {
  return m_synchronized.load() && m_core.get_current_blockchain_height() >= m_core.get_target_blockchain_height();
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::fill_sync_data(CORE_SYNC_DATA& hshd) {
  uint64_t top_height = 0;
  crypto::hash top_id{};
  m_core.get_blockchain_top(top_height, top_id);
  hshd.top_id = top_id;
  hshd.current_height = top_height + 1;
  return true;
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::is_chain_block(const crypto::hash& id) {
  // get_block_by_hash looks at the main and the alternative chains only: a peer whose top is a
  // block found invalid here is not in step with this node.
  block b;
  return m_core.get_block_by_hash(id, b);
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::process_payload_sync_data(const CORE_SYNC_DATA& hshd,
                                                                      connection_context& context,
                                                                      bool is_initial) {
  // A download in progress is never disturbed, and a timed sync that overtook the handshake
  // waits for it.
  if ((context.m_state == connection_context::state_befor_handshake && !is_initial) ||
      context.m_state == connection_context::state_synchronizing)
    return true;

  if (is_chain_block(hshd.top_id)) {
    context.m_state = connection_context::state_normal;
    if (is_initial) on_connection_synchronized();
    return true;
  }

  // While peers are synchronising this node the target only grows: one peer that is behind does
  // not make the node think it caught up.
  claim_height(context, hshd.current_height);
  const uint64_t local_height = m_core.get_current_blockchain_height();
  const int64_t diff = static_cast<int64_t>(hshd.current_height - local_height);
  const uint64_t count = diff >= 0 ? static_cast<uint64_t>(diff) : uint64_t(0) - static_cast<uint64_t>(diff);
  LOG_PRINT_YELLOW(connection_tag(context) << "Sync data returned unknown top block: " << local_height << " -> "
                                           << hshd.current_height << " [" << count << " blocks (" << diff / 720
                                           << " days) " << (diff >= 0 ? "behind" : "ahead") << "] \n"
                                           << "SYNCHRONIZATION started",
                   is_initial ? 0 : 1);
  LOG_PRINT_L1("Remote top block height: " << hshd.current_height << ", id: " << hshd.top_id);
  context.m_state = connection_context::state_synchronizing;
  context.m_remote_blockchain_height = hshd.current_height;
  LOG_PRINT_L2(connection_tag(context) << "requesting callback");
  // The answer time-out covers the callback too: a download that never starts drops its peer.
  await_answer(context, connection_context::awaiting_chain_entry);
  ++context.m_callback_request_count;
  m_p2p->request_callback(context);
  return true;
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::claim_height(const connection_context& context, uint64_t height) {
  std::lock_guard<std::mutex> guard(m_claims_lock);
  m_claims[context.m_connection_id] = height;
  m_core.set_target_blockchain_height(std::max(m_core.get_target_blockchain_height(), height));
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::drop_claim(const connection_context& context) {
  const uint64_t local_height = m_core.get_current_blockchain_height();
  bool lowered = false;
  {
    std::lock_guard<std::mutex> guard(m_claims_lock);
    if (m_claims.erase(context.m_connection_id) == 0) return;
    uint64_t highest = local_height;
    for (const auto& claim : m_claims) highest = std::max(highest, claim.second);
    if (highest < m_core.get_target_blockchain_height()) {
      m_core.set_target_blockchain_height(highest);
      lowered = true;
    }
  }
  if (lowered) {
    LOG_PRINT_L1(connection_tag(context) << "the height this peer announced no longer counts; target height "
                                         << m_core.get_target_blockchain_height());
    // A connection that caught up earlier waited for this target only.
    if (m_caught_up_below_target.load()) on_connection_synchronized();
  }
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::on_connection_close(connection_context& context) {
  drop_claim(context);
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::on_connection_synchronized() {
  // A connection that caught up with its own peer while another peer announced more.
  if (m_core.get_current_blockchain_height() < m_core.get_target_blockchain_height()) {
    m_caught_up_below_target = true;
    return true;
  }
  bool expected = false;
  if (!m_synchronized.compare_exchange_strong(expected, true)) return true;
  LOG_PRINT_L0("\n**********************************************************************\n"
               "You are now synchronized with the network. You may now start vedurorovora.\n\n"
               "Please note, that the blockchain will be saved only after you quit the daemon with \"exit\" "
               "command or if you use \"save\" command.\n"
               "Otherwise, you will possibly need to synchronize the blockchain again.\n\n"
               "Use \"help\" command to see the list of available commands.\n"
               "**********************************************************************");
  m_core.on_synchronized();
  return true;
}

template <class t_core>
int t_dravenholt_protocol_handler<t_core>::handle_invoke_map(bool is_notify, int command, const std::string& in_buff,
                                                             std::string& /*buff_out*/, connection_context& context,
                                                             bool& handled) {
  typedef t_dravenholt_protocol_handler self;
  if (is_notify) {
    switch (command) {
      case NOTIFY_NEW_BLOCK::ID:
        handled = true;
        return dispatch_notify<NOTIFY_NEW_BLOCK>(command, in_buff, context, &self::handle_notify_new_block);
      case NOTIFY_NEW_TRANSACTIONS::ID:
        handled = true;
        return dispatch_notify<NOTIFY_NEW_TRANSACTIONS>(command, in_buff, context,
                                                        &self::handle_notify_new_transactions);
      case NOTIFY_REQUEST_GET_OBJECTS::ID:
        handled = true;
        return dispatch_notify<NOTIFY_REQUEST_GET_OBJECTS>(command, in_buff, context,
                                                           &self::handle_request_get_objects);
      case NOTIFY_RESPONSE_GET_OBJECTS::ID:
        handled = true;
        return dispatch_notify<NOTIFY_RESPONSE_GET_OBJECTS>(command, in_buff, context,
                                                            &self::handle_response_get_objects);
      case NOTIFY_REQUEST_CHAIN::ID:
        handled = true;
        return dispatch_notify<NOTIFY_REQUEST_CHAIN>(command, in_buff, context, &self::handle_request_chain);
      case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
        handled = true;
        return dispatch_notify<NOTIFY_RESPONSE_CHAIN_ENTRY>(command, in_buff, context,
                                                            &self::handle_response_chain_entry);
      default:
        break;
    }
  }
  LOG_ERROR("Unkonown command:" << command);
  return keel::wren::WREN_ERROR_CONNECTION_HANDLER_NOT_DEFINED;
}

template <class t_core>
template <class t_notify>
int t_dravenholt_protocol_handler<t_core>::dispatch_notify(
    int command, const std::string& body, connection_context& context,
    int (t_dravenholt_protocol_handler::*handler)(int, typename t_notify::request&, connection_context&)) {
  // Nothing of the protocol is for a peer that has not introduced itself; its bytes are not
  // even parsed.
  if (context.m_state == connection_context::state_befor_handshake) {
    LOG_PRINT_L2(connection_tag(context) << protocol_detail::notify_name<t_notify>()
                                         << " before the handshake, ignored");
    return 1;
  }
  const int result = keel::net_utils::buff_to_t_adapter<typename t_notify::request>(
      command, body,
      [this, handler](int cmd, typename t_notify::request& arg, connection_context& ctx) {
        return (this->*handler)(cmd, arg, ctx);
      },
      context);
  if (result < 0) {
    LOG_PRINT_L0(connection_tag(context) << "the body of notification " << command
                                         << " does not load, dropping connection");
    m_p2p->drop_connection(context);
  }
  return result;
}

template <class t_core>
template <class t_notify>
bool t_dravenholt_protocol_handler<t_core>::post_notify(typename t_notify::request& arg, connection_context& context) {
  LOG_PRINT_L2("[" << keel::net_utils::print_connection_context_short(context) << "] post "
                   << protocol_detail::notify_name<t_notify>() << " -->");
  return m_p2p->invoke_notify_to_peer(t_notify::ID, protocol_detail::store_to_body(arg), context);
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::on_idle() {
  drop_silent_peers();
  return m_core.on_idle();
}

template <class t_core>
int64_t t_dravenholt_protocol_handler<t_core>::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace dravenholt
