// Appending a block to the top of the main chain with every consensus rule, and undoing what
// it had entered when a rule fails part way.
#include <chrono>
#include <unordered_set>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/money.h"
#include "dravenholt_core/tx_checks.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

namespace {

// Extends the main chain by one block. Parent, timestamps, difficulty, checkpoint or proof of
// work, and the first coinbase check all come before anything is entered, so a refusal there has
// nothing to undo. Then the coinbase and the listed transactions join the indexes one at a time,
// and the reward is judged on their totals. Once the coinbase is in, a refusal must undo what
// joined, which tx_processed_count tracks for purge_block_data_from_blockchain. The failure kind
// separates a block that breaks the rules from one that may pass later.
uint64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Covers what the chain's spent set cannot show: an image used twice inside one transaction, when
// neither use is marked yet. A fee is accepted only if inputs cover outputs: 10 in and 7 out give
// 3.
bool blockchain_storage::check_tx_for_block(const transaction& tx, const crypto::hash& tx_id, uint64_t& fee) const {
  CHECK_AND_ASSERT_MES(!tx.vin.empty(), false, "transaction " << tx_id << " in block has no inputs");
  std::unordered_set<crypto::key_image> images;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) continue;  // the input check refuses other kinds
    CHECK_AND_ASSERT_MES(images.insert(key_in->k_image).second, false,
                         "transaction " << tx_id << " in block spends key image " << key_in->k_image << " twice");
  }
  CHECK_AND_ASSERT_MES(get_tx_fee(tx, fee), false,
                       "transaction " << tx_id << " in block has inputs that do not cover its outputs");
  return true;
}

bool blockchain_storage::handle_block_to_main_chain(const block& bl, block_verification_context& bvc) {
  return handle_block_to_main_chain(bl, get_block_hash(bl), bvc);
}

bool blockchain_storage::handle_block_to_main_chain(const block& bl, const crypto::hash& id,
                                                    block_verification_context& bvc) {
  block_failure why = block_failure::none;
  return handle_block_to_main_chain(bl, id, bvc, known_pow(), why);
}

crypto::hash blockchain_storage::get_proof_of_work(const block& b, uint64_t height) const {
  return get_block_longhash(b, height);
}

bool blockchain_storage::handle_block_to_main_chain(const block& bl, const crypto::hash& id,
                                                    block_verification_context& bvc, const known_pow& pow,
                                                    block_failure& why) {
  const auto block_start = std::chrono::steady_clock::now();
  // Both locks last for the whole call, so no other thread that takes them sees a transaction
  // missing from pool and chain alike. The purge calls below take them again.
  pool_and_chain_guard guard(*this);
  // The early returns that bypass refuse, a wrong parent and a zero difficulty, keep this value
  // and leave bvc.m_verification_failed as it was.
  why = block_failure::transient;
  auto refuse = [&](block_failure kind) {
    why = kind;
    bvc.m_verification_failed = true;
    return false;
  };

  const crypto::hash top_id = get_tail_id();
  if (bl.prev_id != top_id) {
    LOG_PRINT_L0("Block with id: " << id << "\nhave wrong prev_id: " << bl.prev_id << "\nexpected: " << top_id);
    return false;
  }

  // A block that passed the clock's check when it arrived is not judged by today's clock again.
  const bool too_far_ahead = !pow.verified && !check_block_future_time(bl);
  if (too_far_ahead || !check_block_timestamp_median_main(bl)) {
    LOG_PRINT_L0("Block with id: " << id << "\nhave invalid timestamp: " << bl.timestamp);
    // The clock moves on, so a block from the future may pass later; the median test rests on the
    // chain beneath the block, which waiting does not change.
    return refuse(too_far_ahead ? block_failure::transient : block_failure::consensus);
  }

  const auto difficulty_start = std::chrono::steady_clock::now();
  const difficulty_type current_diffic = get_difficulty_for_next_block();
  const uint64_t difficulty_ms = milliseconds_since(difficulty_start);
  CHECK_AND_ASSERT_MES(current_diffic, false, "!!!!!!!!! difficulty overhead !!!!!!!!!");

  const auto pow_start = std::chrono::steady_clock::now();
  const uint64_t height = m_blocks.size();
  crypto::hash proof_of_work = null_hash;
  bool is_checkpoint = false;
  if (!m_checkpoints.check_block(height, id, is_checkpoint)) {
    LOG_ERROR("CHECKPOINT VALIDATION FAILED");
    return refuse(block_failure::consensus);
  }
  // Only a block that is itself checkpointed is spared its proof of work: any other block in
  // the checkpoint zone may still be a forgery that no checkpoint covers yet.
  if (!is_checkpoint && !pow.verified) {
    // A hash made beforehand counts only if it was made for this height. One made for a claimed
    // height of 90 is computed again when the block lands at 100.
    proof_of_work = pow.computed && pow.height == height ? pow.hash : get_proof_of_work(bl, height);
    if (!check_hash(proof_of_work, current_diffic)) {
      LOG_PRINT_L0("Block with id: " << id << "\nhave not enough proof of work: " << proof_of_work
                                     << "\nnexpected difficulty: " << current_diffic);
      return refuse(block_failure::consensus);
    }
  }
  const uint64_t pow_ms = milliseconds_since(pow_start);

  if (!prevalidate_miner_transaction(bl, height)) {
    LOG_PRINT_L0("Block with id: " << id << " failed to pass prevalidation");
    return refuse(block_failure::consensus);
  }

  size_t coinbase_blob_size = 0;
  crypto::hash coinbase_id = null_hash;
  // Nothing is purged on this failure: add_transaction_from_block releases its own marks, and a
  // purge by this id would remove the earlier coinbase that holds it.
  if (!get_transaction_hash(bl.miner_tx, coinbase_id, coinbase_blob_size) ||
      !add_transaction_from_block(bl.miner_tx, coinbase_id, id, height)) {
    LOG_PRINT_L0("Block with id: " << id << " failed to add transaction to blockchain storage");
    // The coinbase's id is already in the chain: the same coinbase twice.
    return refuse(block_failure::consensus);
  }

  uint64_t cumulative_block_size = coinbase_blob_size;
  uint64_t fee_summary = 0;
  size_t tx_processed_count = 0;
  // Each transaction is entered before the next is checked, so two in the block that spend the
  // same image clash: the second finds it already spent.
  for (const crypto::hash& tx_id : bl.tx_hashes) {
    transaction tx;
    size_t pool_blob_size = 0;
    uint64_t pool_fee = 0;
    // take_tx moves the transaction out of the pool, so an exit before it joins the chain has to
    // offer it back. A missing one may still arrive, hence transient.
    if (!m_tx_pool.take_tx(tx_id, tx, pool_blob_size, pool_fee)) {
      LOG_PRINT_L0("Block with id: " << id << "have at least one unknown transaction with id: " << tx_id);
      purge_block_data_from_blockchain(bl, tx_processed_count);
      return refuse(block_failure::transient);
    }
    auto return_tx_to_pool = [&] {
      tx_verification_context tvc;
      if (!m_tx_pool.add_tx(tx, tvc, true))
        LOG_ERROR("handle_block_to_main_chain: failed to add transaction back to transaction pool");
    };

    // Size and fee come from the transaction itself, not from what the pool recorded.
    size_t blob_size = 0;
    crypto::hash real_id = null_hash;
    uint64_t fee = 0;
    input_check_failure input_why = input_check_failure::none;
    // The id is worked out anew, because the block names the transaction by its hash and not by
    // whatever the pool filed under it.
    const bool id_ok = get_transaction_hash(tx, real_id, blob_size) && real_id == tx_id;
    if (!id_ok) {
      LOG_PRINT_L0("Block with id: " << id << "have at least one unknown transaction with id: " << tx_id);
      return_tx_to_pool();
      purge_block_data_from_blockchain(bl, tx_processed_count);
      return refuse(block_failure::transient);
    }
    // When check_tx_for_block fails the input check is not run, so input_why stays none and the
    // failure counts as consensus.
    const bool tx_ok = check_tx_for_block(tx, tx_id, fee) &&
                       check_tx_inputs(tx, get_transaction_prefix_hash(tx), nullptr, &input_why);
    if (!tx_ok) {
      LOG_PRINT_L0("Block with id: " << id << "have at least one transaction (id: " << tx_id << ") with wrong inputs.");
      // A ring member locked until a time our clock has not reached may be spendable on a peer
      // whose clock is ahead, and here later: the block is refused now but not remembered.
      const bool transient = input_why == input_check_failure::time_locked;
      // The purge covers the coinbase and the transactions before this one, which was not counted.
      // It runs first so that the pool is offered this one against a chain without them.
      purge_block_data_from_blockchain(bl, tx_processed_count);
      if (transient) {
        return_tx_to_pool();
        return refuse(block_failure::transient);
      }
      // A transaction that broke the rules in a block loses the exemption blocks give: it stays
      // only if it holds as an ordinary transaction on the chain without this block.
      tx_verification_context tvc;
      m_tx_pool.add_tx(tx, tvc, false);
      add_block_as_invalid(bl, id);
      LOG_PRINT_L0("Block with id " << id << " added as invalid becouse of wrong inputs in transactions");
      return refuse(block_failure::consensus);
    }

    if (!add_transaction_from_block(tx, tx_id, id, height)) {
      LOG_PRINT_L0("Block with id: " << id << " failed to add transaction to blockchain storage");
      // Not counted yet, so the purge below would not hand it back.
      return_tx_to_pool();
      purge_block_data_from_blockchain(bl, tx_processed_count);
      return refuse(block_failure::consensus);
    }
    // Counted before the overflow test, so that the purge there also removes this transaction and
    // offers it to the pool.
    ++tx_processed_count;
    // Subtracting from the limit avoids the wrap it tests for: with 4 left below UINT64_MAX, a fee
    // of 4 passes and 5 is refused.
    if (fee > UINT64_MAX - fee_summary || blob_size > UINT64_MAX - cumulative_block_size) {
      LOG_ERROR("Block with id: " << id << " has fees or sizes that overflow");
      purge_block_data_from_blockchain(bl, tx_processed_count);
      return refuse(block_failure::consensus);
    }
    fee_summary += fee;
    cumulative_block_size += blob_size;
  }

  uint64_t base_reward = 0;
  const uint64_t already_generated_coins = m_blocks.empty() ? 0 : m_blocks.back().already_generated_coins;
  // Runs after the loop because it needs the block's full size and fees; base_reward is filled
  // here and feeds the emitted total below.
  if (!validate_miner_transaction(bl, cumulative_block_size, fee_summary, base_reward, already_generated_coins)) {
    LOG_PRINT_L0("Block with id: " << id << " have wrong miner transaction");
    purge_block_data_from_blockchain(bl, tx_processed_count);
    return refuse(block_failure::consensus);
  }

  block_extended_info bei;
  bei.block = bl;
  bei.height = height;
  bei.block_cumulative_size = cumulative_block_size;
  const difficulty_type previous_difficulty = m_blocks.empty() ? 0 : m_blocks.back().cumulative_difficulty;
  const uint64_t previous_coins = m_blocks.empty() ? 0 : m_blocks.back().already_generated_coins;
  // The chain's weight decides reorganisations; a wrapped sum would make the heaviest chain light.
  if (current_diffic > UINT64_MAX - previous_difficulty || base_reward > UINT64_MAX - previous_coins) {
    LOG_ERROR("Block with id: " << id << " overflows the cumulative difficulty or the emitted coins");
    purge_block_data_from_blockchain(bl, tx_processed_count);
    return refuse(block_failure::consensus);
  }
  bei.cumulative_difficulty = previous_difficulty + current_diffic;
  bei.already_generated_coins = previous_coins + base_reward;

  // The last step that can refuse. The height stored equals the position push_back gives the block
  // below, so the index and m_blocks agree.
  if (!m_blocks_index.emplace(id, height).second) {
    LOG_ERROR("block with id: " << id << " already in block indexes");
    purge_block_data_from_blockchain(bl, tx_processed_count);
    return refuse(block_failure::transient);
  }
  m_blocks.push_back(std::move(bei));
  update_next_comulative_size_limit();
  const uint64_t block_ms = milliseconds_since(block_start);

  // The proof of work prints as null_hash when the block was spared it.
  LOG_PRINT_L1("+++++ BLOCK SUCCESSFULLY ADDED\nid:\t" << id << "\nPoW:\t" << proof_of_work << "\nHEIGHT " << height
                                                     << ", difficulty:\t" << current_diffic << "\nblock reward: "
                                                     << print_money(base_reward + fee_summary) << "("
                                                     << print_money(base_reward) << " + " << print_money(fee_summary)
                                                     << "), coinbase_blob_size: " << coinbase_blob_size
                                                     << ", cumulative size: " << cumulative_block_size << ", "
                                                     << block_ms << "(" << difficulty_ms << "/" << pow_ms << ")ms");
  why = block_failure::none;
  bvc.m_added_to_main = true;
  // The pool is told last, once the indexes, the block list and the result are settled.
  m_tx_pool.on_blockchain_inc(height, id);
  return true;
}

}  // namespace dravenholt
