// How the wallet front end reports the wallet's events to the application. Called only during a
// refresh, synchronously on the thread that runs it. Heights, amounts (atomic units) and output
// indexes are 64-bit; ids are "<" 64 lower-case hex digits ">". Text arguments live for the call.
#pragma once

#include <cstdint>
#include <string>

class WalletCallback {
public:
  // A block was added to the wallet's chain view.
  virtual void onNewBlock(uint64_t height, const std::string& block_id) = 0;
  // An output of the transaction pays the wallet.
  virtual void onMoneyReceived(uint64_t height, const std::string& tx_id, uint64_t amount, uint64_t out_index) = 0;
  // The output out_index of the paying transaction was spent by the spending transaction.
  virtual void onMoneySpent(uint64_t height, const std::string& paying_tx_id, uint64_t out_index,
                            const std::string& spending_tx_id, uint64_t amount) = 0;
  // The transaction carries no transaction public key; the wallet did not look into it.
  virtual void onSkipTransaction(uint64_t height, const std::string& tx_id) = 0;

protected:
  ~WalletCallback() = default;
};
