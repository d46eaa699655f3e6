// The words of a transfer request: the mixin count, one or more pairs of address and amount, and
// optionally a payment id (the last word when an odd number remains after the mixin count).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dravenholt_core/construct_tx.h"

namespace dravenholt {

struct transfer_order {
  uint64_t mixin_count = 0;
  std::vector<tx_destination_entry> destinations;  // in the order of the pairs
  std::vector<uint8_t> extra;                      // the payment-id nonce, or empty
};

// Why the words were refused: the message printed after "Error: " and the short text returned.
struct transfer_words_error {
  std::string message;
  std::string result;
};

// True with order filled when every word is good; else false with the first problem. The mixin
// count is decimal digits only and fits in 64 bits; a payment id is exactly 64 hex digits; an
// amount must parse exactly (nothing is rounded away) and be above zero.
bool parse_transfer_words(const std::vector<std::string>& words, transfer_order& order, transfer_words_error& error);

}  // namespace dravenholt
