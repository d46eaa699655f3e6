// The second half of a download: a batch of blocks is checked whole against what was asked of
// the peer before any of it reaches the core, then taken in with the miner paused, block by
// block as the verifier threads deliver the proofs of work.
#pragma once

#include <exception>

namespace dravenholt {

template <class t_core>
void t_dravenholt_protocol_handler<t_core>::start_pow_batch(std::vector<block>&& blocks, pow_batch& batch) {
  const auto shared_blocks = std::make_shared<const std::vector<block>>(std::move(blocks));
  const std::shared_ptr<std::atomic<bool>> cancelled = batch.cancelled;
  batch.hashes.resize(shared_blocks->size());
  for (size_t i = 0; i < shared_blocks->size(); ++i) {
    try {
      batch.hashes[i] = m_verifiers.submit([this, shared_blocks, cancelled, i] {
        blockchain_storage::precomputed_pow pow;
        if (cancelled->load()) return pow;
        // The height the block claims is the one the chain hashes it for; where the block lands
        // elsewhere, the chain hashes it again.
        const block& b = (*shared_blocks)[i];
        pow.height = get_block_height(b);
        pow.hash = m_core.get_block_proof_of_work(b, pow.height);
        return pow;
      });
    } catch (const std::exception& e) {
      LOG_ERROR("the verifier threads took no job (" << e.what() << "), the chain hashes the rest itself");
      return;
    }
  }
}

template <class t_core>
typename t_dravenholt_protocol_handler<t_core>::pow_wait t_dravenholt_protocol_handler<t_core>::wait_for_pow(
    pow_batch& batch, size_t i, blockchain_storage::precomputed_pow& pow) {
  if (i >= batch.hashes.size() || !batch.hashes[i].valid()) return pow_wait::unknown;
  try {
    pow = batch.hashes[i].get();
    return pow_wait::ready;
  } catch (const tools::work_pool::job_dropped&) {
    return pow_wait::stopped;
  } catch (const std::exception& e) {
    LOG_ERROR("a verifier thread failed: " << e.what());
  }
  return pow_wait::unknown;
}

template <class t_core>
int t_dravenholt_protocol_handler<t_core>::handle_response_get_objects(int /*command*/,
                                                                       NOTIFY_RESPONSE_GET_OBJECTS::request& arg,
                                                                       connection_context& context) {
  LOG_PRINT_L2(connection_tag(context) << "NOTIFY_RESPONSE_GET_OBJECTS");
  if (!take_awaited_answer(context, connection_context::awaiting_objects)) {
    LOG_PRINT_L1(connection_tag(context) << "NOTIFY_RESPONSE_GET_OBJECTS that was not asked for, ignored");
    return 1;
  }
  if (arg.blocks.size() > MAX_OBJECTS_PER_REQUEST) {
    LOG_ERROR(connection_tag(context) << "sent NOTIFY_RESPONSE_GET_OBJECTS with " << arg.blocks.size()
                                      << " blocks, more than " << MAX_OBJECTS_PER_REQUEST << ", dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  // The peer's last chain entry reached height m_last_response_height, so it holds more blocks
  // than that; a count at or below it would leave the download with nothing to ask for.
  if (context.m_last_response_height >= arg.current_blockchain_height) {
    LOG_ERROR(connection_tag(context) << "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height="
                                      << arg.current_blockchain_height
                                      << " < m_last_response_height=" << context.m_last_response_height
                                      << ", dropping connection");
    m_p2p->drop_connection(context);
    return 1;
  }
  context.m_remote_blockchain_height = arg.current_blockchain_height;

  size_t parsed = 0;
  std::vector<block> blocks;
  blocks.reserve(arg.blocks.size());
  for (const block_complete_entry& entry : arg.blocks) {
    block b;
    if (!parse_and_validate_block_from_blob(entry.block, b)) {
      LOG_ERROR(connection_tag(context) << "sent wrong block: failed to parse and validate block: \r\n"
                                        << blob_hex_for_log(entry.block) << "\r\n dropping connection");
      m_p2p->drop_connection(context);
      return 1;
    }
    const crypto::hash id = get_block_hash(b);
    // Another connection already brought this run of blocks: stop downloading here.
    if (++parsed == 2 && m_core.have_block(id)) {
      context.m_state = connection_context::state_idle;
      context.m_needed_objects.clear();
      context.m_requested_objects.clear();
      LOG_PRINT_L1(connection_tag(context) << "Connection set to idle state.");
      return 1;
    }
    const auto requested = context.m_requested_objects.find(id);
    if (requested == context.m_requested_objects.end()) {
      LOG_ERROR(connection_tag(context) << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id="
                                        << keel::string_tools::pod_to_hex(id)
                                        << " wasn't requested, dropping connection");
      m_p2p->drop_connection(context);
      return 1;
    }
    if (b.tx_hashes.size() != entry.txs.size()) {
      LOG_ERROR(connection_tag(context) << "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id="
                                        << keel::string_tools::pod_to_hex(id)
                                        << ", tx_hashes.size()=" << b.tx_hashes.size()
                                        << " mismatch with block_complete_entry.m_txs.size()=" << entry.txs.size()
                                        << ", dropping connection");
      m_p2p->drop_connection(context);
      return 1;
    }
    context.m_requested_objects.erase(requested);
    blocks.push_back(std::move(b));
  }
  if (!context.m_requested_objects.empty()) {
    LOG_PRINT_RED(connection_tag(context) << "returned not all requested objects (context.m_requested_objects.size()="
                                          << context.m_requested_objects.size() << "), dropping connection",
                  0);
    m_p2p->drop_connection(context);
    return 1;
  }

  {
    // Paused for the whole batch, not per block; the guard resumes on every way out.
    m_core.pause_mine();
    keel::misc_utils::auto_scope_leave_caller resume =
        keel::misc_utils::create_scope_leave_handler([this] { m_core.resume_mine(); });
    pow_batch batch;
    start_pow_batch(std::move(blocks), batch);
    size_t i = 0;
    for (const block_complete_entry& entry : arg.blocks) {
      const int64_t t0 = now_ms();
      // Waited for before the transactions go to the pool, so a stop leaves none of this
      // block's there.
      blockchain_storage::precomputed_pow pow;
      const pow_wait hashed = wait_for_pow(batch, i++, pow);
      if (hashed == pow_wait::stopped) {
        LOG_PRINT_L1(connection_tag(context) << "the node stops: " << arg.blocks.size() - i + 1
                                             << " blocks of the batch are not taken in");
        return 1;
      }
      std::vector<crypto::hash> pooled;
      crypto::hash failed_tx_id{};
      if (!take_in_block_txs(entry, pooled, failed_tx_id)) {
        LOG_ERROR(connection_tag(context) << "transaction verification failed on NOTIFY_RESPONSE_GET_OBJECTS, \r\ntx_id = "
                                          << keel::string_tools::pod_to_hex(failed_tx_id) << ", dropping connection");
        m_p2p->drop_connection(context);
        return 1;
      }
      const int64_t t1 = now_ms();
      const int64_t t2 = now_ms();
      block_verification_context bvc{};
      take_in_block(entry, false, pooled, bvc, hashed == pow_wait::ready ? &pow : nullptr);
      if (bvc.m_verification_failed) {
        LOG_PRINT_L0(connection_tag(context) << "Block verification failed, dropping connection");
        m_p2p->drop_connection(context);
        return 1;
      }
      if (bvc.m_orphaned) {
        LOG_PRINT_L0(connection_tag(context) << "Block received at sync phase was marked as orphaned, dropping connection");
        m_p2p->drop_connection(context);
        return 1;
      }
      const int64_t t3 = now_ms();
      LOG_PRINT_L2(connection_tag(context) << "Block process time: " << (t3 - t2) + (t1 - t0) << "(" << t1 - t0 << "/"
                                           << t3 - t2 << ")ms");
    }
  }
  request_missing_objects(context, true);
  return 1;
}

}  // namespace dravenholt
