// Outputs handed to wallets as ring members: per amount, unlocked key outputs deep enough in the
// chain, drawn without repetition.
#include <atomic>
#include <cstdint>
#include <unordered_set>

#include "crypto/random.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"

namespace dravenholt {

namespace {

// An output is handed out only once its block is this many blocks below the chain height, the
// same depth after which a coinbase unlocks.
constexpr uint64_t RANDOM_OUTS_MIN_DEPTH = MINED_MONEY_UNLOCK_WINDOW;

uint64_t crypto_draw() { return crypto::rand<uint64_t>(); }

std::atomic<blockchain_storage::random_outs_generator> g_generator{&crypto_draw};

// A uniform index below n (n > 0). Draws at or above the largest multiple of n are thrown away:
// a plain modulo would favour the low indexes, and with them the oldest outputs.
uint64_t uniform_index(uint64_t n) {
  const uint64_t excess = (UINT64_MAX % n + 1) % n;  // 2^64 mod n
  const uint64_t bound = 0 - excess;                 // the largest multiple of n, when excess > 0
  for (;;) {
    const uint64_t value = g_generator.load()();
    if (excess == 0 || value < bound) return value % n;
  }
}

}  // namespace

blockchain_storage::random_outs_generator blockchain_storage::set_random_outs_generator(
    random_outs_generator generator) {
  return g_generator.exchange(generator);
}

size_t blockchain_storage::find_end_of_allowed_index(
    const std::vector<std::pair<crypto::hash, size_t>>& amount_outs) const {
  guard_type guard(m_blockchain_lock);
  // The list is in chain order, so the walk back from the newest entry stops at the first one
  // deep enough; it passes only the outputs of the last blocks.
  for (size_t n = amount_outs.size(); n > 0; --n) {
    const crypto::hash& tx_id = amount_outs[n - 1].first;
    const auto it = m_transactions.find(tx_id);
    CHECK_AND_ASSERT_MES(it != m_transactions.end(), 0,
                         "internal error: failed to find transaction from outputs index with tx_id=" << tx_id);
    if (it->second.keeper_block_height + RANDOM_OUTS_MIN_DEPTH <= m_blocks.size()) return n;
  }
  return 0;
}

bool blockchain_storage::add_out_to_get_random_outs(
    const std::vector<std::pair<crypto::hash, size_t>>& amount_outs,
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount& result_outs, uint64_t amount, size_t i) const {
  guard_type guard(m_blockchain_lock);
  CHECK_AND_ASSERT_MES(i < amount_outs.size(), false,
                       "internal error: global index " << i << " beyond the " << amount_outs.size()
                                                       << " outputs of amount=" << amount);
  const crypto::hash& tx_id = amount_outs[i].first;
  const size_t out_index = amount_outs[i].second;
  const auto it = m_transactions.find(tx_id);
  CHECK_AND_ASSERT_MES(it != m_transactions.end(), false,
                       "internal error: transaction with id " << tx_id << "\n, used in mounts global index for amount="
                                                              << amount << ": i=" << i
                                                              << "not found in transactions index");
  const transaction& tx = it->second.tx;
  CHECK_AND_ASSERT_MES(out_index < tx.vout.size(), false,
                       "internal error: in global outs index, transaction out index="
                           << out_index << " more than transaction outputs = " << tx.vout.size()
                           << ", for tx id = " << tx_id);
  const txout_to_key* key_out = boost::get<txout_to_key>(&tx.vout[out_index].target);
  CHECK_AND_ASSERT_MES(key_out != nullptr, false, "unknown tx out type");
  if (!is_tx_spendtime_unlocked(tx.unlock_time)) return false;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::out_entry entry;
  entry.global_index = i;
  entry.key = key_out->key;
  result_outs.outs.push_back(entry);
  return true;
}

bool blockchain_storage::get_random_outs_for_amounts(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                                     COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res) const {
  // The whole request runs under the chain lock; the caps keep that hold short.
  CHECK_AND_ASSERT_MES(req.amounts.size() <= MAX_RANDOM_OUTS_AMOUNTS, false,
                       "COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: " << req.amounts.size()
                                                                      << " amounts requested, more than "
                                                                      << MAX_RANDOM_OUTS_AMOUNTS);
  CHECK_AND_ASSERT_MES(req.outs_count <= MAX_RANDOM_OUTS_COUNT, false,
                       "COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: outs_count=" << req.outs_count << ", more than "
                                                                                 << MAX_RANDOM_OUTS_COUNT);
  guard_type guard(m_blockchain_lock);
  for (const uint64_t amount : req.amounts) {
    res.outs.emplace_back();
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount& result = res.outs.back();
    result.amount = amount;
    const auto it = m_outputs.find(amount);
    if (it == m_outputs.end()) {
      LOG_ERROR("COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: not outs for amount "
                << amount
                << ", wallet should use some real outs when it lookup for some mix, so, at least one out for this "
                   "amount should exist");
      continue;
    }
    const auto& amount_outs = it->second;
    const size_t allowed = find_end_of_allowed_index(amount_outs);
    CHECK_AND_ASSERT_MES(allowed <= amount_outs.size(), false,
                         "internal error: find_end_of_allowed_index returned wrong index="
                             << allowed << ", with amount_outs.size = " << amount_outs.size());
    if (amount_outs.size() <= req.outs_count) {
      for (size_t i = 0; i < allowed; ++i) add_out_to_get_random_outs(amount_outs, result, amount, i);
      continue;
    }
    if (req.outs_count == 0 || allowed == 0) continue;
    // Each distinct index counts one try, so a range of locked outputs cannot keep the loop
    // going: it ends after at most `allowed` distinct indexes.
    std::unordered_set<size_t> tried;
    size_t added = 0;
    size_t tries = 0;
    while (added < req.outs_count && tries < allowed) {
      const size_t i = static_cast<size_t>(uniform_index(allowed));
      if (!tried.insert(i).second) continue;
      if (add_out_to_get_random_outs(amount_outs, result, amount, i)) ++added;
      ++tries;
    }
  }
  return true;
}

}  // namespace dravenholt
