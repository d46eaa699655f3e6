// The first half of a download: the chain request, the peer's chain entry, and the step that
// decides what to ask next. One request is outstanding at a time; its answer is awaited with a
// deadline.
#pragma once

#include <limits>

namespace dravenholt {

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::await_answer(connection_context& context,
                                                         connection_context::awaited_answer answer) {
  // The deadline before the kind: the idle check reads the kind first.
  context.m_answer_deadline.store(now_ms() + m_answer_timeout_ms.load());
  context.m_awaited_answer.store(answer);
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::take_awaited_answer(connection_context& context,
                                                                connection_context::awaited_answer answer) {
  uint32_t expected = answer;
  return context.m_awaited_answer.compare_exchange_strong(expected, connection_context::awaiting_nothing);
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::request_chain(connection_context& context) {
  NOTIFY_REQUEST_CHAIN::request r;
  m_core.get_short_chain_history(r.block_ids);
  LOG_PRINT_L2(connection_tag(context) << "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << r.block_ids.size());
  await_answer(context, connection_context::awaiting_chain_entry);
  post_notify<NOTIFY_REQUEST_CHAIN>(r, context);
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::on_callback(connection_context& context) {
  LOG_PRINT_L2(connection_tag(context) << "callback fired");
  const uint32_t count = context.m_callback_request_count.load();
  if (count == 0) {
    LOG_ERROR(connection_tag(context) << "false callback fired, but context.m_callback_request_count=" << count);
    return false;
  }
  --context.m_callback_request_count;
  if (context.m_state == connection_context::state_synchronizing) {
    request_chain(context);
  } else if ((context.m_state == connection_context::state_normal ||
              context.m_state == connection_context::state_idle) &&
             m_core.get_current_blockchain_height() < m_core.get_target_blockchain_height()) {
    // Handed over from a peer that stopped answering (see drop_silent_peers).
    LOG_PRINT_L1(connection_tag(context) << "the node is behind, continuing the download from this peer");
    context.m_state = connection_context::state_synchronizing;
    request_chain(context);
  }
  return true;
}

template <class t_core>
int t_dravenholt_protocol_handler<t_core>::handle_response_chain_entry(int /*command*/,
                                                                       NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                                                       connection_context& context) {
  LOG_PRINT_L2(connection_tag(context) << "NOTIFY_RESPONSE_CHAIN_ENTRY: m_block_ids.size()=" << arg.m_block_ids.size()
                                       << ", m_start_height=" << arg.start_height
                                       << ", m_total_height=" << arg.total_height);
  if (!take_awaited_answer(context, connection_context::awaiting_chain_entry)) {
    LOG_PRINT_L1(connection_tag(context) << "NOTIFY_RESPONSE_CHAIN_ENTRY that was not asked for, ignored");
    return 1;
  }
  if (arg.m_block_ids.empty()) {
    LOG_ERROR(connection_tag(context) << "sent empty m_block_ids, dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  if (arg.m_block_ids.size() > MAX_CHAIN_ENTRY_IDS) {
    LOG_ERROR(connection_tag(context) << "sent NOTIFY_RESPONSE_CHAIN_ENTRY with " << arg.m_block_ids.size()
                                      << " ids, more than " << MAX_CHAIN_ENTRY_IDS << ", dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  if (!m_core.have_block(arg.m_block_ids.front())) {
    LOG_ERROR(connection_tag(context) << "sent m_block_ids starting from unknown id: "
                                      << keel::string_tools::pod_to_hex(arg.m_block_ids.front())
                                      << " , dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  const uint64_t span = arg.m_block_ids.size() - 1;
  context.m_remote_blockchain_height = arg.total_height;
  context.m_last_response_height = arg.start_height + span;
  // Ids stand at heights 0 to total - 1, so the last one must be below the total: an entry that
  // reaches the total would leave nothing to ask for while never reaching the peer's top.
  if (arg.start_height > std::numeric_limits<uint64_t>::max() - span ||
      context.m_last_response_height >= context.m_remote_blockchain_height) {
    LOG_ERROR(connection_tag(context) << "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with \r\nm_total_height="
                                      << arg.total_height << "\r\nm_start_height=" << arg.start_height
                                      << "\r\nm_block_ids.size()=" << arg.m_block_ids.size());
    m_p2p->drop_connection(context);
    return 1;
  }
  for (const crypto::hash& id : arg.m_block_ids)
    if (!m_core.have_block(id)) context.m_needed_objects.push_back(id);
  request_missing_objects(context, false);
  return 1;
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::request_missing_objects(connection_context& context,
                                                                    bool skip_known_blocks) {
  if (!context.m_needed_objects.empty()) {
    NOTIFY_REQUEST_GET_OBJECTS::request req;
    size_t count = 0;
    // Ids that another connection delivered meanwhile are dropped without counting.
    while (!context.m_needed_objects.empty() && count < MAX_OBJECTS_PER_REQUEST) {
      const crypto::hash id = context.m_needed_objects.front();
      if (!skip_known_blocks || !m_core.have_block(id)) {
        req.blocks.push_back(id);
        context.m_requested_objects.insert(id);
        ++count;
      }
      context.m_needed_objects.pop_front();
    }
    LOG_PRINT_L2(connection_tag(context) << "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=" << req.blocks.size()
                                         << ", txs.size()=" << req.txs.size());
    // Sent also when empty: its answer moves the download on.
    await_answer(context, connection_context::awaiting_objects);
    post_notify<NOTIFY_REQUEST_GET_OBJECTS>(req, context);
    return true;
  }
  if (context.m_last_response_height < context.m_remote_blockchain_height - 1) {
    request_chain(context);
    return true;
  }
  if (context.m_last_response_height == context.m_remote_blockchain_height - 1 &&
      context.m_requested_objects.empty()) {
    context.m_state = connection_context::state_normal;
    LOG_PRINT_GREEN(connection_tag(context) << " SYNCHRONIZED OK", 0);
    on_connection_synchronized();
    drop_claim(context);
    return true;
  }
  // Nothing to ask and the peer's top not reached: the peer's heights do not add up. Dropping it
  // keeps the connection from sitting in the synchronising state for good.
  LOG_ERROR("request_missing_blocks final condition failed!"
            << "\r\nm_last_response_height=" << context.m_last_response_height
            << "\r\nm_remote_blockchain_height=" << context.m_remote_blockchain_height
            << "\r\nm_needed_objects.size()=" << context.m_needed_objects.size()
            << "\r\nm_requested_objects.size()=" << context.m_requested_objects.size() << "\r\non connection ["
            << keel::net_utils::print_connection_context_short(context) << "]");
  m_p2p->drop_connection(context);
  return false;
}

// The fields fixed at a connection's start: the walk runs beside the connection's own handlers
// and its senders, which move the rest.
inline keel::net_utils::connection_context_base identity_of(const keel::net_utils::connection_context_base& c) {
  keel::net_utils::connection_context_base id;
  id.set_details(c.m_connection_id, c.m_remote_ip, c.m_remote_port, c.m_is_income);
  return id;
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::drop_silent_peers() {
  typedef keel::net_utils::connection_context_base base_context;
  const int64_t now = now_ms();
  std::vector<base_context> silent;
  bool download_running = false;
  m_p2p->for_each_connection([&](connection_context& c, uint64_t) {
    const uint32_t awaited = c.m_awaited_answer.load();
    if (awaited == connection_context::awaiting_nothing) return true;
    // Claimed here, so a late answer is ignored and the peer is dropped once.
    if (now >= c.m_answer_deadline.load()) {
      uint32_t expected = awaited;
      if (c.m_awaited_answer.compare_exchange_strong(expected, connection_context::awaiting_nothing))
        silent.push_back(identity_of(c));
    } else {
      download_running = true;
    }
    return true;
  });
  if (silent.empty()) return;

  // The download goes on from another handshaken peer, unless one is still running.
  bool hand_over = !download_running && m_core.get_current_blockchain_height() < m_core.get_target_blockchain_height();
  base_context next;
  if (hand_over) {
    hand_over = false;
    m_p2p->for_each_connection([&](connection_context& c, uint64_t peer_id) {
      if (peer_id == 0 || c.m_awaited_answer.load() != connection_context::awaiting_nothing) return true;
      for (const base_context& s : silent)
        if (s.m_connection_id == c.m_connection_id) return true;
      ++c.m_callback_request_count;
      next = identity_of(c);
      hand_over = true;
      return false;
    });
  }
  for (const base_context& s : silent) {
    LOG_PRINT_L0(connection_tag(s) << "no answer within " << m_answer_timeout_ms.load()
                                   << " ms, dropping connection");
    m_p2p->drop_connection(s);
  }
  if (hand_over) {
    LOG_PRINT_L1(connection_tag(next) << "asking this peer to continue the download");
    m_p2p->request_callback(next);
  }
}

}  // namespace dravenholt
