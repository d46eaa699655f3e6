// Whether a transaction may spend what its inputs name: rings resolved through the per-amount
// output index, unlocked key outputs only, key images the chain has not spent, ring signatures.
#include <algorithm>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/money.h"
#include "dravenholt_core/tx_checks.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

// Answers whether the inputs of a transaction may be spent on the present chain. Each input is
// paired with the signature set at the same position, its image is looked up among the spent ones,
// and its ring offsets are resolved through the per-amount lists to stored outputs, whose keys go
// to the ring signature check. Two optional pointers, either of which may be null, carry back the
// kind of refusal and the highest block a ring member came from. These checks only read the
// indexes; an image becomes spent when add_transaction_from_block enters the transaction.
void set_failure(input_check_failure* why, input_check_failure kind) {
  if (why != nullptr) *why = kind;
}

}  // namespace

// Reads unlock_time in two ways: up to and including MAX_BLOCK_NUMBER it is a height, above that a
// clock time. As a height, 100 opens once the chain height is 100, and 0 is open at once.
bool blockchain_storage::is_tx_spendtime_unlocked(uint64_t unlock_time) const {
  if (unlock_time > MAX_BLOCK_NUMBER) {
    const uint64_t now = get_adjusted_time();
    // The first test stands in for the sum when adding the allowance would wrap past 64 bits.
    // Otherwise a lock opens early by the allowance: with an allowance of 10, a lock at T is open
    // from T - 10.
    return now > UINT64_MAX - LOCKED_TX_ALLOWED_DELTA_SECONDS || now + LOCKED_TX_ALLOWED_DELTA_SECONDS >= unlock_time;
  }
  return get_current_blockchain_height() >= unlock_time;
}

// Stops at the first bad input. It holds no lock of its own across the loop, so a caller that
// needs all inputs judged against one state of the chain must hold m_blockchain_lock. An empty vin
// passes here; check_tx_for_block refuses that case for blocks.
bool blockchain_storage::check_tx_inputs(const transaction& tx, const crypto::hash& tx_prefix_hash,
                                         uint64_t* pmax_used_block_height, input_check_failure* why) const {
  set_failure(why, input_check_failure::none);
  if (pmax_used_block_height != nullptr) *pmax_used_block_height = 0;
  size_t sig_index = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) {
      LOG_ERROR("wrong type id in tx input at blockchain_storage::check_tx_inputs");
      set_failure(why, input_check_failure::consensus);
      return false;
    }
    if (key_in->key_offsets.empty()) {
      LOG_ERROR("empty in_to_key.key_offsets in transaction with id " << get_transaction_hash(tx));
      set_failure(why, input_check_failure::consensus);
      return false;
    }
    // The lookup comes before the ring check, so a repeated spend costs no signature work.
    if (have_tx_keyimg_as_spent(key_in->k_image)) {
      LOG_PRINT_L1("Key image already spent in blockchain: " << keel::string_tools::pod_to_hex(key_in->k_image));
      set_failure(why, input_check_failure::consensus);
      return false;
    }
    if (sig_index >= tx.signatures.size()) {
      LOG_ERROR("wrong transaction: not signature entry for input with index= " << sig_index);
      set_failure(why, input_check_failure::consensus);
      return false;
    }
    // check_tx_input has already set why; setting it again here would hide a time_locked answer.
    if (!check_tx_input(*key_in, tx_prefix_hash, tx.signatures[sig_index], pmax_used_block_height, why)) {
      LOG_PRINT_L0("Failed to check ring signature for tx " << get_transaction_hash(tx));
      return false;
    }
    ++sig_index;
  }
  return true;
}

bool blockchain_storage::check_tx_inputs(const transaction& tx, uint64_t* pmax_used_block_height) const {
  return check_tx_inputs(tx, get_transaction_prefix_hash(tx), pmax_used_block_height);
}

bool blockchain_storage::check_tx_inputs(const transaction& tx, uint64_t& max_used_block_height,
                                         crypto::hash& max_used_block_id) const {
  // Held from the input checks to the hash, so the height found still names the same block when
  // its id is read.
  guard_type guard(m_blockchain_lock);
  if (!check_tx_inputs(tx, get_transaction_prefix_hash(tx), &max_used_block_height)) return false;
  CHECK_AND_ASSERT_MES(max_used_block_height < m_blocks.size(), false,
                       "internal error: max used block index=" << max_used_block_height
                                                               << " is not less then blockchain size = "
                                                               << m_blocks.size());
  max_used_block_id = get_block_hash(m_blocks[max_used_block_height].block);
  return true;
}

// Resolves one ring and verifies its signatures. The height is only raised here, not reset, so it
// gathers the maximum over successive inputs; it may already have moved when the result is false.
bool blockchain_storage::check_tx_input(const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                                        const std::vector<crypto::signature>& sig,
                                        uint64_t* pmax_related_block_height, input_check_failure* why) const {
  guard_type guard(m_blockchain_lock);
  // Failure is assumed from the start, so the early returns need not set it; only a time lock and
  // success change it.
  set_failure(why, input_check_failure::consensus);

  // The ring's keys are referenced inside m_transactions, so the lock is held until the
  // signature has been checked.
  std::vector<const crypto::public_key*> ring;
  auto collect = [&]() -> bool {
    const auto outputs_it = m_outputs.find(txin.amount);
    if (outputs_it == m_outputs.end() || txin.key_offsets.empty()) return false;
    const auto& outputs = outputs_it->second;
    std::vector<uint64_t> absolute;
    // Each offset counts from the member before it: 5, 3, 2 name entries 5, 8 and 10 of the
    // amount's list.
    if (!relative_output_offsets_to_absolute(txin.key_offsets, absolute)) {
      LOG_PRINT_L0("Ring offsets of input wrap around 64 bits");
      return false;
    }
    ring.reserve(absolute.size());
    for (size_t i = 0; i < absolute.size(); ++i) {
      const uint64_t index = absolute[i];
      if (index >= outputs.size()) {
        LOG_PRINT_L0("Wrong index in transaction inputs: " << index << ", expected maximum " << outputs.size() - 1);
        return false;
      }
      const auto& pair = outputs[index];
      const auto tx_it = m_transactions.find(pair.first);
      CHECK_AND_ASSERT_MES(tx_it != m_transactions.end(), false,
                           "Wrong transaction id in output indexes: " << keel::string_tools::pod_to_hex(pair.first));
      const transaction_chain_entry& entry = tx_it->second;
      CHECK_AND_ASSERT_MES(pair.second < entry.tx.vout.size(), false,
                           "Wrong index in transaction outputs: " << pair.second << ", expected less then "
                                                                  << entry.tx.vout.size());
      if (!is_tx_spendtime_unlocked(entry.tx.unlock_time)) {
        LOG_PRINT_L0("One of outputs for one of inputs have wrong tx.unlock_time = " << entry.tx.unlock_time);
        LOG_PRINT_L0("Failed to handle_output for output no = " << i << ", with absolute offset " << index);
        // A height lock is judged at this block's height and is final; a time lock is judged
        // against our clock and may pass later.
        if (entry.tx.unlock_time > MAX_BLOCK_NUMBER) set_failure(why, input_check_failure::time_locked);
        return false;
      }
      const txout_to_key* key_out = boost::get<txout_to_key>(&entry.tx.vout[pair.second].target);
      if (key_out == nullptr) {
        LOG_PRINT_L0("Output have wrong type id, which=" << entry.tx.vout[pair.second].target.which());
        LOG_PRINT_L0("Failed to handle_output for output no = " << i << ", with absolute offset " << index);
        return false;
      }
      // A pointer into the stored transaction, not a copy. Keys stay in offset order, which pairs
      // ring[n] with sig[n] below.
      ring.push_back(&key_out->key);
      // Every member counts: the highest block is the maximum over the whole ring.
      if (pmax_related_block_height != nullptr && entry.keeper_block_height > *pmax_related_block_height)
        *pmax_related_block_height = entry.keeper_block_height;
    }
    return true;
  };
  if (!collect()) {
    LOG_PRINT_L0("Failed to get output keys for tx with amount = " << print_money(txin.amount) << " and count indexes "
                                                                    << txin.key_offsets.size());
    return false;
  }
  if (ring.size() != txin.key_offsets.size()) {
    LOG_PRINT_L0("Output keys for tx with amount = " << txin.amount << " and count indexes " << txin.key_offsets.size()
                                                     << " returned wrong keys count " << ring.size());
    return false;
  }
  // check_ring_signature gets one length for both arrays, so a shorter sig would be read past its
  // end.
  CHECK_AND_ASSERT_MES(sig.size() == ring.size(), false,
                       "internal error: tx signatures count=" << sig.size()
                                                              << " mismatch with outputs keys count for inputs="
                                                              << ring.size());
  if (!crypto::crypto_ops::check_ring_signature(tx_prefix_hash, txin.k_image, ring.data(), ring.size(), sig.data()))
    return false;
  set_failure(why, input_check_failure::none);
  return true;
}

bool blockchain_storage::have_tx_keyimg_as_spent(const crypto::key_image& key_im) const {
  guard_type guard(m_blockchain_lock);
  return m_spent_keys.count(key_im) != 0;
}

bool blockchain_storage::have_tx_keyimges_as_spent(const transaction& tx) const {
  return any_key_image_spent(tx, [this](const crypto::key_image& image) { return have_tx_keyimg_as_spent(image); });
}

// Appends the keys of the amount's outputs in global index order, so in a vector that came in
// empty key n has index n. Locked outputs are included. An unknown amount is a success that adds
// nothing, and a failure part way leaves the keys already added.
bool blockchain_storage::get_outs(uint64_t amount, std::vector<crypto::public_key>& pkeys) const {
  guard_type guard(m_blockchain_lock);
  const auto it = m_outputs.find(amount);
  if (it == m_outputs.end()) return true;
  for (const auto& pair : it->second) {
    const auto tx_it = m_transactions.find(pair.first);
    CHECK_AND_ASSERT_MES(tx_it != m_transactions.end(), false,
                         "transactions outs global index consistency broken: wrong tx id in index");
    const transaction& tx = tx_it->second.tx;
    CHECK_AND_ASSERT_MES(pair.second < tx.vout.size(), false,
                         "transactions outs global index consistency broken: index in tx_outx more then size");
    const txout_to_key* key_out = boost::get<txout_to_key>(&tx.vout[pair.second].target);
    CHECK_AND_ASSERT_MES(key_out != nullptr, false,
                         "unknown tx out type in get_outs for amount " << amount);
    pkeys.push_back(key_out->key);
  }
  return true;
}

}  // namespace dravenholt
