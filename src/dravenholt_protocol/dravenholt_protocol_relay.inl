// Relay of new blocks and transactions: what the core and the RPC server hand over, and what
// peers announce.
#pragma once

#include "call_befor_die.h"
#include "dravenholt_core/blob_hashing.h"

namespace dravenholt {

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::relay_block(NOTIFY_NEW_BLOCK::request& arg,
                                                        dravenholt_connection_context& exclude_context) {
  return relay_post_notify<NOTIFY_NEW_BLOCK>(arg, exclude_context);
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg,
                                                               dravenholt_connection_context& exclude_context) {
  return relay_post_notify<NOTIFY_NEW_TRANSACTIONS>(arg, exclude_context);
}

template <class t_core>
template <class t_notify>
bool t_dravenholt_protocol_handler<t_core>::relay_post_notify(typename t_notify::request& arg,
                                                              connection_context& exclude_context) {
  LOG_PRINT_L2("[" << keel::net_utils::print_connection_context_short(exclude_context) << "] post relay "
                   << protocol_detail::notify_name<t_notify>() << " -->");
  return m_p2p->relay_notify_to_all(t_notify::ID, protocol_detail::store_to_body(arg), exclude_context);
}

template <class t_core>
bool t_dravenholt_protocol_handler<t_core>::take_in_block_txs(const block_complete_entry& entry,
                                                              std::vector<crypto::hash>& pooled,
                                                              crypto::hash& failed_tx_id) {
  for (const blobdata& tx_blob : entry.txs) {
    tx_verification_context tvc{};
    m_core.handle_incoming_tx(tx_blob, tvc, true);
    if (tvc.m_verification_failed) {
      failed_tx_id = get_blob_hash(tx_blob);
      roll_back_pooled(pooled);
      return false;
    }
    if (tvc.m_added_to_pool) pooled.push_back(get_blob_hash(tx_blob));
  }
  return true;
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::take_in_block(const block_complete_entry& entry,
                                                          bool update_miner_template,
                                                          const std::vector<crypto::hash>& pooled,
                                                          block_verification_context& bvc,
                                                          const blockchain_storage::precomputed_pow* pow) {
  bvc = block_verification_context{};
  if (pow != nullptr)
    m_core.handle_incoming_block(entry.block, bvc, update_miner_template, *pow);
  else
    m_core.handle_incoming_block(entry.block, bvc, update_miner_template);
  // A block with no flag went to an alternative chain, which keeps needing its transactions. A
  // refused, orphaned or already known one leaves the pool as it was before it came.
  bool kept = bvc.m_added_to_main || (!bvc.m_verification_failed && !bvc.m_orphaned && !bvc.m_already_known);
  // Another connection may have taken in the same block meanwhile (peers deliver the same blocks
  // at once during a download): on an alternative chain it still needs these transactions.
  block b;
  if (!kept && bvc.m_already_known && parse_and_validate_block_from_blob(entry.block, b))
    kept = is_chain_block(get_block_hash(b));
  if (!kept) roll_back_pooled(pooled);
}

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::roll_back_pooled(const std::vector<crypto::hash>& pooled) {
  for (const crypto::hash& id : pooled) m_core.remove_tx_from_pool(id);
}

template <class t_core>
int t_dravenholt_protocol_handler<t_core>::handle_notify_new_block(int /*command*/, NOTIFY_NEW_BLOCK::request& arg,
                                                                   connection_context& context) {
  LOG_PRINT_L2(connection_tag(context) << "NOTIFY_NEW_BLOCK (hop " << arg.hop << ")");
  // Before the handshake, while downloading or idle: the block comes with the download.
  if (context.m_state != connection_context::state_normal) return 1;

  std::vector<crypto::hash> pooled;
  crypto::hash failed_tx_id{};
  if (!take_in_block_txs(arg.b, pooled, failed_tx_id)) {
    LOG_PRINT_L0(connection_tag(context) << "Block verification failed: transaction verification failed, dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  block_verification_context bvc{};
  {
    m_core.pause_mine();
    keel::misc_utils::auto_scope_leave_caller resume =
        keel::misc_utils::create_scope_leave_handler([this] { m_core.resume_mine(); });
    take_in_block(arg.b, true, pooled, bvc);
  }
  if (bvc.m_verification_failed) {
    LOG_PRINT_L0(connection_tag(context) << "Block verification failed, dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  if (bvc.m_added_to_main) {
    ++arg.hop;
    relay_block(arg, context);
    return 1;
  }
  if (bvc.m_orphaned) {
    // Its parent is missing here: this peer knows more, so download from it.
    context.m_state = connection_context::state_synchronizing;
    request_chain(context);
    return 1;
  }
  // Known already, or an alternative block: not relayed, which ends its flood.
  return 1;
}

template <class t_core>
int t_dravenholt_protocol_handler<t_core>::handle_notify_new_transactions(int /*command*/,
                                                                          NOTIFY_NEW_TRANSACTIONS::request& arg,
                                                                          connection_context& context) {
  LOG_PRINT_L2(connection_tag(context) << "NOTIFY_NEW_TRANSACTIONS");
  if (context.m_state != connection_context::state_normal) return 1;
  for (auto it = arg.txs.begin(); it != arg.txs.end();) {
    tx_verification_context tvc{};
    m_core.handle_incoming_tx(*it, tvc, false);
    if (tvc.m_verification_failed) {
      LOG_PRINT_L0(connection_tag(context) << "Tx verification failed, dropping connection");
      m_p2p->drop_connection(context);
      return 1;
    }
    if (!tvc.m_should_be_relayed)
      it = arg.txs.erase(it);
    else
      ++it;
  }
  if (!arg.txs.empty()) relay_transactions(arg, context);
  return 1;
}

}  // namespace dravenholt
