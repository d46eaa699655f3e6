// Blocks that do not extend the top: checked for all that does not need their transactions,
// kept as alternative chains, and switched to when heavier or checkpointed.
#include <algorithm>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

// Decides whether a block whose parent is on the main chain or among the stored alternatives is
// refused, kept, or made the tip of the main chain. Its alternative ancestors are gathered in
// alt_chain, and two helpers top up their timestamps and difficulties from m_blocks below the
// split, so the block is judged by its own branch. Nothing is stored until the checks have passed;
// then the block enters m_alternative_chains and m_alternative_order together. A checkpoint or a
// greater cumulative difficulty hands alt_chain to switch_to_alternative_blockchain, and bvc
// reports the outcome.
bool blockchain_storage::handle_alternative_block(const block& b, const crypto::hash& id,
                                                  block_verification_context& bvc) {
  return handle_alternative_block(b, id, bvc, known_pow());
}

bool blockchain_storage::handle_alternative_block(const block& b, const crypto::hash& id,
                                                  block_verification_context& bvc, const known_pow& pow) {
  pool_and_chain_guard guard(*this);

  // This height comes from the block itself, before its parent is looked up.
  // prevalidate_miner_transaction later holds the coinbase against the height counted from the
  // parent.
  const uint64_t block_height = get_block_height(b);
  if (block_height == 0) {
    LOG_ERROR("Block with id: " << keel::string_tools::pod_to_hex(id)
                                << " (as alternative) have wrong miner transaction");
    bvc.m_verification_failed = true;
    return false;
  }

  if (!m_checkpoints.is_alternative_block_allowed(m_blocks.size(), block_height)) {
    LOG_PRINT_RED_L0("Block with id: " << id << "\n can't be accepted for alternative chain, block height: "
                                       << block_height << "\n blockchain height: " << m_blocks.size());
    bvc.m_verification_failed = true;
    return false;
  }

  // A parent in the alternative store takes precedence. main_parent is dereferenced below only
  // when alt_chain is empty, and the orphan test has then made sure that it is valid.
  const auto main_parent = m_blocks_index.find(b.prev_id);
  const auto alt_parent = m_alternative_chains.find(b.prev_id);
  if (main_parent == m_blocks_index.end() && alt_parent == m_alternative_chains.end()) {
    bvc.m_orphaned = true;
    LOG_PRINT_RED_L0("Block recognized as orphaned and rejected, id = " << id);
    return false;
  }

  // The alternative ancestors, oldest first. The walk cannot run longer than the store is big,
  // which its bound keeps small; only the newest 60 timestamps count for the median.
  alternative_chain alt_chain;
  std::vector<uint64_t> timestamps;
  if (alt_parent != m_alternative_chains.end()) {
    blocks_ext_by_hash::value_type* entry = &*alt_parent;
    while (entry != nullptr && alt_chain.size() <= m_alternative_chains.size()) {
      alt_chain.push_back(entry);
      // The walk runs from the parent to older blocks, so the timestamps are newest first;
      // complete_timestamps_vector carries on downwards in the same order.
      if (timestamps.size() < BLOCKCHAIN_TIMESTAMP_CHECK_WINDOW) timestamps.push_back(entry->second.block.timestamp);
      const auto previous = m_alternative_chains.find(entry->second.block.prev_id);
      entry = previous == m_alternative_chains.end() ? nullptr : &*previous;
    }
    std::reverse(alt_chain.begin(), alt_chain.end());
  }

  if (!alt_chain.empty()) {
    const block_extended_info& root = alt_chain.front()->second;
    // The oldest ancestor must sit directly on the main chain. Both bounds on its height come
    // before the lookup because height - 1 is used as an index into m_blocks.
    CHECK_AND_ASSERT_MES(m_blocks.size() > root.height, false, "main blockchain wrong height");
    CHECK_AND_ASSERT_MES(root.height > 0 && get_block_hash(m_blocks[root.height - 1].block) == root.block.prev_id,
                         false, "alternative chain have wrong connection to main chain");
    complete_timestamps_vector(root.height - 1, timestamps);
  } else {
    complete_timestamps_vector(main_parent->second, timestamps);
  }

  // The same time rules as a new top block; the future limit is judged by the local clock only
  // for a block that has not passed it before.
  const bool too_far_ahead = !pow.verified && !check_block_future_time(b);
  if (too_far_ahead || !check_block_timestamp(std::move(timestamps), b)) {
    LOG_PRINT_RED_L0("Block with id: " << id << "\n for alternative chain, have invalid timestamp: " << b.timestamp);
    bvc.m_verification_failed = true;
    return false;
  }

  block_extended_info bei;
  bei.block = b;
  // Counted from the parent: a main chain parent at 100 gives 101. block_cumulative_size and
  // already_generated_coins are not set here.
  bei.height = alt_chain.empty() ? main_parent->second + 1 : alt_chain.back()->second.height + 1;

  bool is_a_checkpoint = false;
  if (!m_checkpoints.check_block(bei.height, id, is_a_checkpoint)) {
    LOG_ERROR("CHECKPOINT VALIDATION FAILED");
    bvc.m_verification_failed = true;
    return false;
  }

  const difficulty_type current_diff = get_next_difficulty_for_alternative_chain(alt_chain, bei);
  CHECK_AND_ASSERT_MES(current_diff, false, "!!!!!!! DIFFICULTY OVERHEAD !!!!!!!");

  crypto::hash proof_of_work = null_hash;
  if (!pow.verified) {
    // A hash computed ahead counts only if it was made for this same height, since the height is
    // an input of get_proof_of_work. For a verified block proof_of_work stays null_hash, which the
    // last log line then prints.
    proof_of_work = pow.computed && pow.height == bei.height ? pow.hash : get_proof_of_work(bei.block, bei.height);
    if (!check_hash(proof_of_work, current_diff)) {
      LOG_PRINT_RED_L0("Block with id: " << id << "\n for alternative chain, have not enough proof of work: "
                                         << proof_of_work << "\n expected difficulty: " << current_diff);
      bvc.m_verification_failed = true;
      return false;
    }
  }

  if (!prevalidate_miner_transaction(b, bei.height)) {
    LOG_PRINT_RED_L0("Block with id: " << keel::string_tools::pod_to_hex(id)
                                       << " (as alternative) have wrong miner transaction.");
    bvc.m_verification_failed = true;
    return false;
  }

  const difficulty_type parent_difficulty = alt_chain.empty() ? m_blocks[main_parent->second].cumulative_difficulty
                                                               : alt_chain.back()->second.cumulative_difficulty;
  // Subtracting first keeps the test itself from wrapping: with the parent 5 below UINT64_MAX, a
  // difficulty of 5 passes and 6 is refused.
  CHECK_AND_ASSERT_MES(current_diff <= UINT64_MAX - parent_difficulty, false,
                       "alternative block " << id << " overflows the cumulative difficulty");
  bei.cumulative_difficulty = parent_difficulty + current_diff;

  const auto inserted = m_alternative_chains.emplace(id, std::move(bei));
  CHECK_AND_ASSERT_MES(inserted.second, false, "insertion of new alternative block returned as it already exist");
  m_alternative_order.push_back(id);
  // alt_chain holds pointers to stored entries, not copies, so the entries must stay in place
  // while it is used. From here on it has at least the new block, which front() below relies on.
  // bei has been moved from; read added instead.
  alt_chain.push_back(&*inserted.first);
  const block_extended_info& added = inserted.first->second;
  const uint64_t split_height = alt_chain.front()->second.height;
  const block_extended_info& top = m_blocks.back();

  if (is_a_checkpoint) {
    LOG_PRINT_GREEN("###### REORGANIZE on height: " << split_height << " of " << m_blocks.size() - 1
                                                    << ", checkpoint is found in alternative chain on height "
                                                    << added.height,
                    0);
    // True marks the checkpoint case, in which cumulative difficulties are not compared. top and
    // added are references into the stores, so they are read before the switch and not after it.
    const bool switched = switch_to_alternative_blockchain(alt_chain, true);
    (switched ? bvc.m_added_to_main : bvc.m_verification_failed) = true;
    return switched;
  }
  // Strictly greater is required: at 1000 against 1000 the current chain stays, at 1001 the switch
  // is tried.
  if (top.cumulative_difficulty < added.cumulative_difficulty) {
    LOG_PRINT_GREEN("###### REORGANIZE on height: " << split_height << " of " << m_blocks.size() - 1
                                                    << " with cum_difficulty " << top.cumulative_difficulty
                                                    << "\n alternative blockchain size: " << alt_chain.size()
                                                    << " with cum_difficulty " << added.cumulative_difficulty,
                    0);
    const bool switched = switch_to_alternative_blockchain(alt_chain, false);
    (switched ? bvc.m_added_to_main : bvc.m_verification_failed) = true;
    return switched;
  }
  LOG_PRINT_BLUE("----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " << added.height << "\nid:\t" << id << "\nPoW:\t"
                                                              << proof_of_work << "\ndifficulty:\t" << current_diff,
                 0);
  return true;
}

// Appends main chain timestamps from start_height downwards, behind those already present. A full
// vector returns before the lock is taken or start_height is looked at.
bool blockchain_storage::complete_timestamps_vector(uint64_t start_height, std::vector<uint64_t>& timestamps) const {
  if (timestamps.size() >= BLOCKCHAIN_TIMESTAMP_CHECK_WINDOW) return true;
  guard_type guard(m_blockchain_lock);
  CHECK_AND_ASSERT_MES(start_height < m_blocks.size(), false,
                       "internal error: passed start_height = " << start_height << " not less then m_blocks.size()="
                                                                << m_blocks.size());
  const uint64_t need = BLOCKCHAIN_TIMESTAMP_CHECK_WINDOW - timestamps.size();
  // The loop leaves out stop itself. With a window of 60 and 10 entries present, start_height 100
  // gives need 50 and stop 50, so heights 100 to 51 are read. On a short chain stop is 0 and the
  // genesis block is left out, except when start_height is 0: then it is read once and the break
  // keeps height from wrapping.
  const uint64_t stop = start_height > need ? start_height - need : 0;
  uint64_t height = start_height;
  do {
    timestamps.push_back(m_blocks[height].block.timestamp);
    if (height == 0) break;
    --height;
  } while (height != stop);
  return true;
}

// Builds two parallel vectors for next_difficulty, oldest block first. The main chain part ends
// just below the split, so main chain blocks that compete with the branch do not count.
difficulty_type blockchain_storage::get_next_difficulty_for_alternative_chain(const alternative_chain& alt_chain,
                                                                              const block_extended_info& bei) const {
  std::vector<uint64_t> timestamps;
  std::vector<difficulty_type> cumulative_difficulties;
  if (alt_chain.size() < DIFFICULTY_BLOCKS_COUNT) {
    guard_type guard(m_blockchain_lock);
    const uint64_t stop = alt_chain.empty() ? bei.height : alt_chain.front()->second.height;
    // Were DIFFICULTY_BLOCKS_COUNT 10, three alternative blocks from height 50 on would need 7
    // more: start is 43 and heights 43 to 49 are read. The minimum keeps start from wrapping on a
    // short chain.
    const uint64_t count = std::min<uint64_t>(stop, DIFFICULTY_BLOCKS_COUNT - alt_chain.size());
    uint64_t start = stop - count;
    if (start == 0) start = 1;  // the genesis block never counts
    for (uint64_t h = start; h < stop && h < m_blocks.size(); ++h) {
      timestamps.push_back(m_blocks[h].block.timestamp);
      cumulative_difficulties.push_back(m_blocks[h].cumulative_difficulty);
    }
    for (const auto* entry : alt_chain) {
      timestamps.push_back(entry->second.block.timestamp);
      cumulative_difficulties.push_back(entry->second.cumulative_difficulty);
    }
  } else {
    // The branch fills the window alone, so its newest DIFFICULTY_BLOCKS_COUNT entries are taken
    // and m_blocks is not read.
    for (size_t i = alt_chain.size() - DIFFICULTY_BLOCKS_COUNT; i < alt_chain.size(); ++i) {
      timestamps.push_back(alt_chain[i]->second.block.timestamp);
      cumulative_difficulties.push_back(alt_chain[i]->second.cumulative_difficulty);
    }
  }
  return next_difficulty(std::move(timestamps), std::move(cumulative_difficulties));
}

}  // namespace dravenholt
