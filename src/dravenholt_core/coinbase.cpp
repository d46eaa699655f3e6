/*
 * Builds the transaction that creates a block's reward. The reward for the given size plus the fee
 * is split into decimal-digit amounts, cut down to the allowed number of outputs, and each amount
 * is paid to its own key derived from one fresh transaction key. The outputs are summed again at
 * the end, so a split that lost or added money fails.
 */
#include "dravenholt_core/coinbase.h"

#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/reward.h"
#include "dravenholt_core/tx_extra.h"
#include "misc_log.h"

namespace dravenholt {

// Walks the digits from the lowest up. For 1234567 with threshold 100, 7 and 60 gather into 67,
// but 500 no longer fits in the remaining 33, so the result is 67, 500, 4000, 30000, 200000,
// 1000000.
std::vector<uint64_t> decompose_amount_into_digits(uint64_t amount, uint64_t dust_threshold) {
  std::vector<uint64_t> amounts;
  uint64_t dust = 0;
  bool dust_emitted = false;
  // order wraps only after the last digit, where it is no longer used.
  for (uint64_t order = 1; amount != 0; amount /= 10, order *= 10) {
    const uint64_t chunk = amount % 10 * order;
    // Comparing with the room left avoids an overflowing sum. Zero digits pass here too, so they
    // never become outputs.
    if (chunk <= dust_threshold - dust) {  // dust never exceeds the threshold
      dust += chunk;
      continue;
    }
    if (!dust_emitted && dust != 0) {
      amounts.push_back(dust);
      dust_emitted = true;
    }
    if (chunk != 0) amounts.push_back(chunk);
  }
  // Reached with dust left when no digit went over the threshold: 67 with threshold 100 gives the
  // single amount 67.
  if (!dust_emitted && dust != 0) amounts.push_back(dust);
  return amounts;
}

bool construct_miner_tx(size_t height, size_t median_size, uint64_t already_generated_coins,
                        size_t current_block_size, uint64_t fee, const account_public_address& miner_address,
                        transaction& tx, const blobdata& extra_nonce, size_t max_outs) {
  // The template code calls this repeatedly on the same tx, so the previous try's outputs, key and
  // zero padding must go first.
  tx.vin.clear();
  tx.vout.clear();
  tx.extra.clear();

  keypair txkey;
  crypto::crypto_ops::generate_keys(txkey.pub, txkey.sec);
  add_tx_pub_key_to_extra(tx, txkey.pub);
  if (!extra_nonce.empty() && !add_extra_nonce_to_tx_extra(tx.extra, extra_nonce)) return false;

  uint64_t block_reward;
  if (!get_block_reward(median_size, current_block_size, already_generated_coins, block_reward)) {
    LOG_PRINT_L0("Block is too big");
    return false;
  }
  // Tested before the addition, because a wrapped sum would pass the total check below.
  CHECK_AND_ASSERT_MES(fee <= UINT64_MAX - block_reward, false,
                       "Block reward " << block_reward << " plus fee " << fee << " overflows");
  block_reward += fee;

  std::vector<uint64_t> out_amounts = decompose_amount_into_digits(block_reward, DEFAULT_DUST_THRESHOLD);

  CHECK_AND_ASSERT_MES(max_outs != 0, false, "max_out must be non-zero");
  // Folds the largest amount into the one before it, keeping the total: 67, 500, 4000 with
  // max_outs 2 becomes 67, 4500. As max_outs is at least 1, the list has two or more entries here.
  while (out_amounts.size() > max_outs) {
    out_amounts[out_amounts.size() - 2] += out_amounts.back();
    out_amounts.pop_back();
  }

  uint64_t summary_amounts = 0;
  for (size_t no = 0; no < out_amounts.size(); ++no) {
    crypto::key_derivation derivation;
    crypto::public_key out_eph_public_key;
    CHECK_AND_ASSERT_MES(crypto::crypto_ops::generate_key_derivation(miner_address.m_view_public_key, txkey.sec, derivation),
                         false,
                         "while creating outs: failed to generate_key_derivation("
                             << miner_address.m_view_public_key << ")");
    // The output's position enters the derivation, so outputs to the same address get different
    // keys.
    CHECK_AND_ASSERT_MES(
        crypto::crypto_ops::derive_public_key(derivation, no, miner_address.m_spend_public_key, out_eph_public_key),
        false,
        "while creating outs: failed to derive_public_key(" << no << ", " << miner_address.m_spend_public_key
                                                            << ")");
    tx_out out;
    out.amount = out_amounts[no];
    out.target = txout_to_key{out_eph_public_key};
    tx.vout.push_back(out);
    summary_amounts += out.amount;  // the parts of block_reward: cannot wrap
  }

  CHECK_AND_ASSERT_MES(summary_amounts == block_reward, false,
                       "Failed to construct miner tx, summary_amounts = " << summary_amounts
                                                                          << " not equal block_reward = " << block_reward);

  tx.version = CURRENT_TRANSACTION_VERSION;
  tx.unlock_time = height + MINED_MONEY_UNLOCK_WINDOW;
  // The input spends no earlier output; it carries the block's height instead.
  tx.vin.push_back(txin_gen{height});
  return true;
}

}  // namespace dravenholt
