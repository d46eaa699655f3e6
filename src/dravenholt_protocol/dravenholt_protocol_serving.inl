// Answers to the peers' chain and object requests, worked out by the core. A request the core
// cannot serve, or one over the caps, gets no answer and its peer is dropped.
#pragma once

namespace dravenholt {

template <class t_core>
int t_dravenholt_protocol_handler<t_core>::handle_request_chain(int /*command*/, NOTIFY_REQUEST_CHAIN::request& arg,
                                                                connection_context& context) {
  LOG_PRINT_L2(connection_tag(context) << "NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << arg.block_ids.size());
  if (arg.block_ids.size() > MAX_CHAIN_ENTRY_IDS) {
    LOG_ERROR(connection_tag(context) << "sent NOTIFY_REQUEST_CHAIN with " << arg.block_ids.size()
                                      << " ids, more than " << MAX_CHAIN_ENTRY_IDS << ", dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  NOTIFY_RESPONSE_CHAIN_ENTRY::request r;
  if (!m_core.find_blockchain_supplement(arg.block_ids, r)) {
    LOG_ERROR(connection_tag(context) << "Failed to handle NOTIFY_REQUEST_CHAIN.");
    m_p2p->drop_connection(context);
    return 1;
  }
  LOG_PRINT_L2(connection_tag(context) << "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height=" << r.start_height
                                       << ", m_total_height=" << r.total_height
                                       << ", m_block_ids.size()=" << r.m_block_ids.size());
  post_notify<NOTIFY_RESPONSE_CHAIN_ENTRY>(r, context);
  return 1;
}

template <class t_core>
int t_dravenholt_protocol_handler<t_core>::handle_request_get_objects(int /*command*/,
                                                                      NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                                                      connection_context& context) {
  LOG_PRINT_L2(connection_tag(context) << "NOTIFY_REQUEST_GET_OBJECTS");
  if (arg.blocks.size() > MAX_OBJECTS_PER_REQUEST || arg.txs.size() > MAX_OBJECTS_PER_REQUEST) {
    LOG_ERROR(connection_tag(context) << "sent NOTIFY_REQUEST_GET_OBJECTS with " << arg.blocks.size()
                                      << " blocks and " << arg.txs.size() << " transactions, more than "
                                      << MAX_OBJECTS_PER_REQUEST << " of either, dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
  if (!m_core.handle_get_objects(arg, rsp, context)) {
    LOG_ERROR(connection_tag(context) << "failed to handle request NOTIFY_REQUEST_GET_OBJECTS, dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  LOG_PRINT_L2(connection_tag(context) << "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=" << rsp.blocks.size()
                                       << ", txs.size()=" << rsp.txs.size()
                                       << ", rsp.m_current_blockchain_height=" << rsp.current_blockchain_height
                                       << ", missed_ids.size()=" << rsp.missed_ids.size());
  post_notify<NOTIFY_RESPONSE_GET_OBJECTS>(rsp, context);
  return 1;
}

}  // namespace dravenholt
