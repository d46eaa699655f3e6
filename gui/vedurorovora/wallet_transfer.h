// One row of the application's transfer list: an output that paid the wallet, spent or not.
#pragma once

#include <cstdint>
#include <string>

struct WalletTransfer {
  std::string amount;              // money string, twelve fractional digits
  bool spent = false;              // the wallet met its key image in a block or spent it itself
  uint64_t globalOutputIndex = 0;  // among all outputs of its amount
  std::string transactionId;       // "<64 hex>" of the paying transaction
  uint64_t unlockTime = 0;         // of the paying transaction: a height, or a Unix time above 499999999
};
