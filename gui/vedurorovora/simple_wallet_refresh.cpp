/*
 * Brings the wallet up to date, hands out its balances and outputs as text, and relays its events.
 * While the wallet library refreshes, it calls the event overrides on this object; they turn
 * blocks and transactions into id texts and call the WalletCallback directly, so the refresh waits
 * for each callback to return. Queries give amounts as money strings, whereas events carry them in
 * atomic units.
 */
#include <exception>
#include <iostream>
#include <string>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/money.h"
#include "misc_log.h"
#include "vedurorovora/console_message.h"
#include "vedurorovora/hash_text.h"
#include "vedurorovora/simple_wallet.h"
#include "vedurorovora/wallet_error_texts.h"

namespace dravenholt {

std::string simple_wallet::refresh() {
  message_plain() << "Starting refresh...";
  // Declared outside the try block so that the failure line can still report it; it reads 0 if the
  // refresh threw before setting it.
  uint64_t fetched = 0;
  bool refreshed = false;
  try {
    m_wallet->refresh(fetched);
    // Tells apart the two ways into the catch block. An exception from the wallet's refresh prints
    // a failure line; one from the steps after it, such as print_balances, is only logged where
    // the table gives a log line, though its text is still returned.
    refreshed = true;
    // Wipes a progress line.
    std::cout << '\r' << std::string(64, ' ') << '\r' << std::flush;
    message_success() << "Refresh done, blocks received: " << fetched;
    print_balances();
    return std::string();
  } catch (...) {
    const error_texts texts = refresh_error_texts(std::current_exception());
    if (!texts.log_line.empty()) LOG_ERROR(texts.log_line);
    if (!refreshed) message_failure() << "refresh failed: " << texts.message << ". Blocks received: " << fetched;
    return texts.result;
  }
}

bool simple_wallet::print_balances() {
  message_plain() << "balance: " << print_money(m_wallet->balance())
                  << ", unlocked balance: " << print_money(m_wallet->unlocked_balance());
  return true;
}

std::string simple_wallet::get_balance() { return print_money(m_wallet->balance()); }

std::string simple_wallet::get_unlocked_balance() { return print_money(m_wallet->unlocked_balance()); }

std::vector<WalletTransfer> simple_wallet::get_transfers() {
  tools::wallet2::transfer_container records;
  m_wallet->get_transfers(records);
  std::vector<WalletTransfer> rows;
  rows.reserve(records.size());
  // Each row holds its own strings and numbers, so the list stays usable after the wallet is
  // replaced.
  for (const tools::wallet2::transfer_details& td : records) {
    WalletTransfer row;
    row.amount = print_money(td.amount());
    row.spent = td.m_spent;
    row.globalOutputIndex = td.m_global_output_index;
    row.transactionId = hash_to_text(get_transaction_hash(td.m_tx));
    row.unlockTime = td.m_tx.unlock_time;
    rows.push_back(row);
  }
  return rows;
}

void simple_wallet::block_added(uint64_t height, const block& b) {
  m_callback->onNewBlock(height, hash_to_text(get_block_hash(b)));
}

void simple_wallet::output_received(uint64_t height, const transaction& tx, uint64_t out_index) {
  // out_index is the position within tx and must lie inside tx.vout, since the amount is read from
  // there.
  m_callback->onMoneyReceived(height, hash_to_text(get_transaction_hash(tx)), tx.vout[out_index].amount, out_index);
}

void simple_wallet::output_spent(uint64_t height, const transaction& source_tx, uint64_t out_index,
                                 const transaction& spending_tx) {
  // Index and amount both belong to source_tx, which created the output, not to the spending
  // transaction. If source_tx has outputs of 3 and 7 and out_index is 1, the event reports 7.
  m_callback->onMoneySpent(height, hash_to_text(get_transaction_hash(source_tx)), out_index,
                           hash_to_text(get_transaction_hash(spending_tx)), source_tx.vout[out_index].amount);
}

void simple_wallet::transaction_skipped(uint64_t height, const transaction& tx) {
  m_callback->onSkipTransaction(height, hash_to_text(get_transaction_hash(tx)));
}

}  // namespace dravenholt
