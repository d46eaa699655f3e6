// Moving the main chain onto an alternative chain, and back when that fails.
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

// Reorganises the main chain: blocks are popped down to the split, the alternative blocks are
// connected in order, and the replaced ones are then stored as alternatives unless they are to be
// discarded. The popped blocks sit in one list, oldest first, which serves both that last move and
// the way back. Once popping has begun, a failure goes through rollback_blockchain_switching,
// which pops to a given height and replays the list; if that fails too, m_damaged is set. The
// methods nest under the same guard, so it must be re-entrant.
bool blockchain_storage::switch_to_alternative_blockchain(const alternative_chain& alt_chain,
                                                          bool discard_disconnected_chain) {
  pool_and_chain_guard guard(*this);
  CHECK_AND_ASSERT_MES(!alt_chain.empty(), false, "switch_to_alternative_blockchain: empty chain passed");
  const uint64_t split_height = alt_chain.front()->second.height;
  CHECK_AND_ASSERT_MES(m_blocks.size() > split_height, false,
                       "switch_to_alternative_blockchain: blockchain size is lower than split height");

  known_pow verified;
  verified.verified = true;

  std::list<block> disconnected_chain;
  while (m_blocks.size() > split_height) {
    // The block is copied first because the pop destroys the stored one. Adding each to the front
    // turns the top-down order around: with 105 blocks and a split at 100, blocks 104 down to 100
    // come off and the list reads 100 to 104.
    block b = m_blocks.back().block;
    if (switch_step_fails(switch_step::pop_old_block) || !pop_block_from_blockchain()) {
      LOG_ERROR("failed to remove block on chain switching");
      // Whatever came off goes back on: the chain must end where it started.
      rollback_blockchain_switching(disconnected_chain, m_blocks.size());
      return false;
    }
    disconnected_chain.push_front(std::move(b));
  }

  // Blocks must connect from the split upwards, since each builds on the one before. A true result
  // alone is not enough; the block must also be reported as added to the main chain.
  for (auto it = alt_chain.begin(); it != alt_chain.end(); ++it) {
    const block& b = (*it)->second.block;
    const crypto::hash id = get_block_hash(b);
    block_verification_context bvc;
    block_failure why = block_failure::none;
    // Alternative blocks passed their proof of work and the clock when they were stored.
    if (handle_block_to_main_chain(b, id, bvc, verified, why) && bvc.m_added_to_main) continue;

    LOG_PRINT_L0("Failed to switch to alternative blockchain");
    // The new blocks connected so far come off before the old ones return. With a split at 100 and
    // two blocks connected, 101 and 100 are popped and the old block 100 goes back first.
    rollback_blockchain_switching(disconnected_chain, split_height);
    if (why != block_failure::consensus) {
      // A transaction we do not hold yet, or the local clock: the chain may connect later.
      LOG_PRINT_L0("The alternative chain is kept: block " << id << " could not be connected for now");
      return false;
    }
    // Copied because alt_chain holds pointers to entries, and the erase below destroys the entry
    // under this id.
    const block_extended_info failed = (*it)->second;
    add_block_as_invalid(failed, id);
    LOG_PRINT_L0("The block was inserted as invalid while connecting new alternative chain,  block_id: " << id);
    m_alternative_chains.erase(id);
    // These blocks descend from the failed one, so they cannot be valid either. The ones before it
    // did connect and stay stored as alternatives.
    for (++it; it != alt_chain.end(); ++it) {
      const crypto::hash later_id = get_block_hash((*it)->second.block);
      const block_extended_info later = (*it)->second;
      add_block_as_invalid(later, later_id);
      m_alternative_chains.erase(later_id);
    }
    return false;
  }

  if (!discard_disconnected_chain) {
    // Remembers which old blocks have already become alternatives, so that a failure halfway
    // removes exactly those.
    std::vector<crypto::hash> moved;
    for (const block& old : disconnected_chain) {
      const crypto::hash old_id = get_block_hash(old);
      block_verification_context bvc;
      if (switch_step_fails(switch_step::move_old_block) || !handle_alternative_block(old, old_id, bvc, verified)) {
        LOG_ERROR("Failed to push ex-main chain blocks to alternative chain ");
        // The old blocks go back onto the main chain, so none of them stays an alternative.
        for (const crypto::hash& id : moved) m_alternative_chains.erase(id);
        rollback_blockchain_switching(disconnected_chain, split_height);
        return false;
      }
      moved.push_back(old_id);
    }
  }

  // The new blocks leave the alternatives only after everything else has succeeded, so a failure
  // while moving the old blocks returns with them still stored. The id is copied because erasing
  // destroys the key it comes from.
  for (const auto* entry : alt_chain) {
    const crypto::hash id = entry->first;
    m_alternative_chains.erase(id);
  }

  LOG_PRINT_GREEN("REORGANIZE SUCCESS! on height: " << split_height << ", new blockchain size: " << m_blocks.size(),
                  0);
  return true;
}

// Expects original_chain oldest first, starting at rollback_height. When rollback_height equals
// the current size nothing is popped and the blocks are simply put back.
bool blockchain_storage::rollback_blockchain_switching(const std::list<block>& original_chain,
                                                       uint64_t rollback_height) {
  pool_and_chain_guard guard(*this);
  auto fail = [&](const char* what) {
    LOG_ERROR(what);
    // The main chain is now neither the old chain nor the new one: nothing may build on it or
    // store it.
    m_damaged = true;
    LOG_ERROR("The main chain is damaged; the node must stop without storing it");
    return false;
  };
  while (m_blocks.size() > rollback_height) {
    if (!pop_block_from_blockchain()) return fail("PANIC!!! failed to remove block while chain switching during the rollback!");
  }
  known_pow verified;
  verified.verified = true;
  for (const block& b : original_chain) {
    block_verification_context bvc;
    block_failure why = block_failure::none;
    if (!handle_block_to_main_chain(b, get_block_hash(b), bvc, verified, why) || !bvc.m_added_to_main)
      return fail("PANIC!!! failed to add (again) block while chain switching during the rollback!");
  }
  LOG_PRINT_L0("Rollback success.");
  return true;
}

// Takes off the top block but refuses to remove the last remaining one, so the chain never becomes
// empty this way.
bool blockchain_storage::pop_block_from_blockchain() {
  pool_and_chain_guard guard(*this);
  CHECK_AND_ASSERT_MES(m_blocks.size() > 1, false,
                       "pop_block_from_blockchain: can't pop from blockchain with size = " << m_blocks.size());
  // This is a reference into m_blocks, so the id and the purge must be done with before pop_back.
  // A failed purge returns with the block still in m_blocks and in the index.
  const block_extended_info& top = m_blocks.back();
  const crypto::hash id = get_block_hash(top.block);
  CHECK_AND_ASSERT_MES(purge_block_data_from_blockchain(top.block, top.block.tx_hashes.size()), false,
                       "Failed to purge_block_data_from_blockchain for block " << id << " on height " << top.height);
  const auto index = m_blocks_index.find(id);
  CHECK_AND_ASSERT_MES(index != m_blocks_index.end(), false, "pop_block_from_blockchain: blockchain id not found in index");
  m_blocks_index.erase(index);
  m_blocks.pop_back();
  // Called after the removal, so the pool hears of the new top: going from 105 blocks to 104
  // passes height 103 and that block's id.
  m_tx_pool.on_blockchain_dec(m_blocks.size() - 1, get_tail_id());
  return true;
}

}  // namespace dravenholt
