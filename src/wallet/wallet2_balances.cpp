/*
 * Sums what the account holds and what it can spend now, judging each output's locks by the number
 * of processed block ids and, for time locks, by the system clock; nothing here changes the
 * wallet.
 */
#include <ctime>

#include "wallet/wallet2.h"

namespace tools {

bool wallet2::unlock_time_reached(uint64_t unlock_time) const {
  if (unlock_time <= max_block_number) return m_blockchain.size() >= unlock_time;
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  return now + locked_tx_allowed_delta_seconds >= unlock_time;
}

bool wallet2::is_output_spendable(const transfer_details& td) const {
  if (!unlock_time_reached(td.m_tx.unlock_time)) return false;
  // An output at height 100 needs 110 ids in the chain view; with 109 it is still locked.
  return td.m_block_height + default_tx_spendable_age <= m_blockchain.size();
}

uint64_t wallet2::balance() const {
  uint64_t amount = 0;
  for (const transfer_details& td : m_transfers)
    if (!td.m_spent) amount += td.amount();
  // The outputs that a sent transaction spends are already marked, so without its change the
  // balance would dip until a block holds it.
  for (const auto& utx : m_unconfirmed_txs) amount += utx.second.m_change;
  return amount;
}

uint64_t wallet2::unlocked_balance() const {
  uint64_t amount = 0;
  for (const transfer_details& td : m_transfers)
    if (!td.m_spent && is_output_spendable(td)) amount += td.amount();
  return amount;
}

void wallet2::get_transfers(transfer_container& incoming_transfers) const {
  if (&incoming_transfers == &m_transfers) return;
  incoming_transfers = m_transfers;
}

void wallet2::get_payments(const crypto::hash& payment_id, std::list<payment_details>& payments) const {
  const auto range = m_payments.equal_range(payment_id);
  for (auto it = range.first; it != range.second; ++it) payments.push_back(it->second);
}

}  // namespace tools
