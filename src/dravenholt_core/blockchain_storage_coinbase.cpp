// The coinbase of a block: its shape before anything enters the chain, its amount after the
// block's fees are known.
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/money.h"
#include "dravenholt_core/reward.h"
#include "dravenholt_core/tx_checks.h"
#include "misc_log.h"

namespace dravenholt {

// Checks a block's coinbase in two separate steps, neither of which changes the chain.
// prevalidate_miner_transaction needs just the block and its expected height, so alternative
// blocks can pass through it while their fees are still unknown. validate_miner_transaction also
// takes the block's size, its fees and the coins generated so far, works out the reward from the
// median of recent block sizes, and requires the outputs to add up to reward plus fees.
bool blockchain_storage::prevalidate_miner_transaction(const block& b, uint64_t height) const {
  CHECK_AND_ASSERT_MES(b.miner_tx.vin.size() == 1, false, "coinbase transaction in the block has no inputs");
  // The pointer form of boost::get gives null for another input type instead of throwing. The size
  // check above makes index 0 valid.
  const txin_gen* gen = boost::get<txin_gen>(&b.miner_tx.vin[0]);
  CHECK_AND_ASSERT_MES(gen != nullptr, false, "coinbase transaction in the block has the wrong type");
  if (gen->height != height) {
    LOG_PRINT_RED_L0("The miner transaction in block has invalid height: " << gen->height << ", expected: " << height);
    return false;
  }
  // The match is exact: with a window of 10, a coinbase at height 500 must carry 510, and 511 is
  // refused as well.
  CHECK_AND_ASSERT_MES(b.miner_tx.unlock_time == height + MINED_MONEY_UNLOCK_WINDOW, false,
                       "coinbase transaction transaction have wrong unlock time=" << b.miner_tx.unlock_time
                                                                                  << ", expected "
                                                                                  << height + MINED_MONEY_UNLOCK_WINDOW);
  if (!check_outs_overflow(b.miner_tx)) {
    LOG_PRINT_RED_L0("miner transaction have money overflow in block " << get_block_hash(b));
    return false;
  }
  return true;
}

bool blockchain_storage::validate_miner_transaction(const block& b, size_t cumulative_block_size, uint64_t fee,
                                                    uint64_t& base_reward, uint64_t already_generated_coins) const {
  uint64_t money_in_use = 0;
  CHECK_AND_ASSERT_MES(get_outs_money_amount(b.miner_tx, money_in_use), false,
                       "miner transaction have money overflow in block " << get_block_hash(b));

  std::vector<uint64_t> last_blocks_sizes;
  get_last_n_blocks_sizes(last_blocks_sizes, REWARD_BLOCKS_WINDOW);
  const uint64_t median = median_value(std::move(last_blocks_sizes));
  uint64_t reward = 0;
  if (!get_block_reward(median, cumulative_block_size, already_generated_coins, reward)) {
    LOG_PRINT_L0("block size " << cumulative_block_size << " is bigger than allowed for this blockchain");
    return false;
  }
  // Handed back without the fees, and before the amount checks, so the caller may find it set even
  // when the result is false.
  base_reward = reward;
  // A reward plus fees beyond 64 bits is not a payable amount: refuse rather than wrap.
  CHECK_AND_ASSERT_MES(fee <= UINT64_MAX - reward, false,
                       "block reward plus fees overflows: " << print_money(reward) << " + " << print_money(fee));
  const uint64_t allowed = reward + fee;
  // Together with the next check this demands equality. With a reward of 100 and fees of 5,
  // outputs of 106 fail here, 104 fail below, and 105 pass.
  CHECK_AND_ASSERT_MES(money_in_use <= allowed, false,
                       "coinbase transaction spend too much money (" << print_money(money_in_use) << "). Block reward is "
                                                                     << print_money(allowed) << "("
                                                                     << print_money(reward) << "+" << print_money(fee)
                                                                     << ")");
  CHECK_AND_ASSERT_MES(money_in_use == allowed, false,
                       "coinbase transaction doesn't use full amount of block reward:  spent: "
                           << print_money(money_in_use) << ",  block reward " << print_money(allowed) << "("
                           << print_money(reward) << "+" << print_money(fee) << ")");
  return true;
}

}  // namespace dravenholt
