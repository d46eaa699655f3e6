// The wallet front end: owns the one open wallet, turns the application's requests into wallet
// library calls, prints what happens (console_message) and passes the wallet's events on to the
// WalletCallback.
//
// Nothing leaves it as an exception: lifecycle operations answer true or false, refresh and
// transfer an empty text on success or a short error text, and every failure is also printed as a
// line that begins "Error: ".
//
// It takes no lock: one call at a time (WalletWrapper serialises them). Every operation but
// new_wallet and open_wallet needs a wallet installed by one of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vedurorovora/wallet_callback.h"
#include "vedurorovora/wallet_transfer.h"
#include "wallet/wallet2.h"

namespace dravenholt {

class simple_wallet : public tools::i_wallet2_callback {
public:
  // The size limit handed to the wallet library with the node address.
  static constexpr uint64_t WALLET_TX_SIZE_LIMIT = 24400;
  // The fee of every transfer, in atomic units (0.005 of a coin).
  static constexpr uint64_t FIXED_TRANSFER_FEE = 5000000000;

  // callback is not owned and must outlive the front end. An empty daemon_address reaches the
  // node on this machine at its default RPC port, which is what the application uses.
  explicit simple_wallet(WalletCallback* callback, const std::string& daemon_address = std::string());
  simple_wallet(const simple_wallet&) = delete;
  simple_wallet& operator=(const simple_wallet&) = delete;

  // Both replace the installed wallet by a fresh one first, also when they then fail (the fresh
  // one stays installed, not initialised).
  bool new_wallet(const std::string& path, const std::string& password);
  bool open_wallet(const std::string& path, const std::string& password);
  // Stores the cache; the wallet stays installed. False when the store failed.
  bool close_wallet();
  // Stores the cache; false when that failed.
  bool save();
  // Whether the node's RPC port can be reached; a failure is printed each time.
  bool try_connect_to_daemon();
  std::string get_address();

  // Brings the wallet up to date with the node; the events reach the WalletCallback on this
  // thread meanwhile. Empty on success, else the short error text.
  std::string refresh();
  // Prints the balance line; always true.
  bool print_balances();
  // Money strings; nothing is printed.
  std::string get_balance();
  std::string get_unlocked_balance();
  // Every output that paid the wallet, spent ones included, in the order received.
  std::vector<WalletTransfer> get_transfers();

  // Sends one transaction (unlock time 0, the fixed fee) from the words: mixin count, address and
  // amount pairs, optional payment id. Checks the node first, then every word before anything is
  // sent. Empty on success, after which the wallet is stored; else the short error text.
  std::string transfer(const std::vector<std::string>& words);

  // The wallet's events, passed on with ids as text and amounts looked up in the transactions.
  void block_added(uint64_t height, const block& b) override;
  void output_received(uint64_t height, const transaction& tx, uint64_t out_index) override;
  void output_spent(uint64_t height, const transaction& source_tx, uint64_t out_index,
                    const transaction& spending_tx) override;
  void transaction_skipped(uint64_t height, const transaction& tx) override;

private:
  void replace_wallet(const std::string& path);
  // Stores the cache; a failure is printed, never thrown.
  bool store_wallet();

  std::string m_wallet_file;
  std::string m_daemon_address;
  std::unique_ptr<tools::wallet2> m_wallet;
  WalletCallback* m_callback;
};

}  // namespace dravenholt
