// Stateless checks and sums over one transaction, applied before anything looks at the chain:
// the accepted input and output kinds (to-key only), well-formed outputs, amount overflow, the
// money in and out and the fee. Every sum is checked: an overflow fails, it never wraps.
// Failing checks return false after at most one log line and never throw.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/hash.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "misc_log.h"

namespace dravenholt {

// Inputs minus outputs. Fails, with an error line, on an input that is not to-key, on a sum that
// overflows and when the outputs exceed the inputs. A fee of 0 is valid.
bool get_tx_fee(const transaction& tx, uint64_t& fee);
// The fee, or 0 when the form above fails.
uint64_t get_tx_fee(const transaction& tx);

// The sum of the to-key inputs' amounts; false, with an error line, on another input kind or
// on overflow. 0 and true for no inputs.
bool get_inputs_money_amount(const transaction& tx, uint64_t& money);
// The sum of all output amounts, whatever their targets; false, with an error line, on overflow.
bool get_outs_money_amount(const transaction& tx, uint64_t& money);

// True when every input is to-key (also when there are none); otherwise one error line naming
// the first other kind and the transaction.
bool check_inputs_types_supported(const transaction& tx);

// True when every output is to-key with a non-zero amount and a key that is a curve point.
bool check_outs_valid(const transaction& tx);

// True when neither the input amounts nor the output amounts overflow 64 bits when summed.
bool check_money_overflow(const transaction& tx);
bool check_inputs_overflow(const transaction& tx);
bool check_outs_overflow(const transaction& tx);

// "wrong variant type: <the input's kind>, expected dravenholt::txin_to_key": the line every
// check writes for an input that is not to-key.
std::string wrong_input_kind_text(const txin_variant& in);
// Whether spent(image) holds for the key image of some input. An input that is not to-key is
// logged with that line and counts as spent: it can never be spent honestly.
template <class pred_t>
bool any_key_image_spent(const transaction& tx, pred_t&& spent) {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) {
      LOG_ERROR(wrong_input_kind_text(in));
      return true;
    }
    if (spent(key_in->k_image)) return true;
  }
  return false;
}
// Exactly one input, and it is a txin_gen.
bool is_coinbase(const transaction& tx);

// The first and last 8 hex digits of the hash with "...." between them.
std::string short_hash_str(const crypto::hash& h);

// Equal by id: the same bytes make the same transaction or block.
bool operator==(const transaction& a, const transaction& b);
bool operator==(const block& a, const block& b);

}  // namespace dravenholt
