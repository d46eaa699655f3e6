// The application's one way to the wallet: creates the front end, forwards every operation to it
// with arguments and results unchanged, and turns the front end's wallet events into calls of the
// four free functions below, which carry the application's delegate.
//
// Thread safety: one recursive lock is held around every forwarded call, so a refresh, a send, an
// open and a node check from different threads run one after another, never into each other. The
// events arrive inside refresh, on its thread, with the lock held: the functions below may read
// through the wrapper (address, balances, transfers) on that thread, but must not wait for another
// thread that calls into the wrapper, nor generate, open, refresh or transfer from inside an event.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vedurorovora/simple_wallet.h"
#include "vedurorovora/wallet_callback.h"
#include "vedurorovora/wallet_transfer.h"

// Defined by the application; called on the refresh's thread with the delegate given to the wrapper.
void onNewBlock(void* delegate, uint64_t height, std::string block_id);
void onMoneyReceived(void* delegate, uint64_t height, std::string tx_id, uint64_t amount, uint64_t out_index);
void onMoneySpent(void* delegate, uint64_t height, std::string paying_tx_id, uint64_t out_index,
                  std::string spending_tx_id, uint64_t amount);
void onSkipTransaction(void* delegate, uint64_t height, std::string tx_id);

class WalletWrapper : public WalletCallback {
public:
  // The delegate is neither owned nor looked at, only handed back. An empty daemon_address is the
  // node on this machine at its default RPC port, the application's choice.
  explicit WalletWrapper(void* delegate, const std::string& daemon_address = std::string());
  WalletWrapper(const WalletWrapper&) = delete;
  WalletWrapper& operator=(const WalletWrapper&) = delete;

  bool generate(const std::string& path, const std::string& password);
  bool open(const std::string& path, const std::string& password);
  bool close();
  std::string address();
  bool isDaemonRunning();
  // Empty on success, else the error text to show.
  std::string refresh();
  // False when the wallet could not be stored.
  bool save();
  // Words: mixin count, destination address, amount, optional payment id. Empty on success.
  std::string transfer(const std::vector<std::string>& words);
  std::string balance();
  std::string unlockedBalance();
  std::vector<WalletTransfer> transfers();

  void onNewBlock(uint64_t height, const std::string& block_id) override;
  void onMoneyReceived(uint64_t height, const std::string& tx_id, uint64_t amount, uint64_t out_index) override;
  void onMoneySpent(uint64_t height, const std::string& paying_tx_id, uint64_t out_index,
                    const std::string& spending_tx_id, uint64_t amount) override;
  void onSkipTransaction(uint64_t height, const std::string& tx_id) override;

private:
  std::unique_ptr<dravenholt::simple_wallet> m_wallet;
  void* m_delegate;
  // Held for each forwarded call; recursive because the events come back while refresh holds it.
  std::recursive_mutex m_lock;
};
