/*
 * Sums a transaction's amounts, tests its input and output kinds and keys, and compares
 * transactions and blocks by id. The sums go through one helper that refuses to wrap, so a caller
 * gets either an exact total or false. Functions that walk the same list differ in what they hand
 * back: the money forms return the total and log an overflow, while the overflow checks give only
 * a verdict and stay silent about it. No state is kept between calls.
 */
#include "dravenholt_core/tx_checks.h"

#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "crypto/crypto.h"
#include "dravenholt_core/blob_hashing.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

template <class T>
std::string kind_name() {
  return boost::core::demangle(typeid(T).name());
}

template <class Variant>
std::string kind_name(const Variant& v) {
  return boost::core::demangle(v.type().name());
}

// Adds amount into sum; false, leaving sum as it was, when that would wrap.
bool add_amount(uint64_t& sum, uint64_t amount) {
  // Compares against the room left instead of adding first, because an unsigned sum would already
  // have wrapped. With sum at UINT64_MAX - 5 the room is 5: an amount of 5 fits, 6 is refused.
  if (amount > UINT64_MAX - sum) return false;
  sum += amount;
  return true;
}

}  // namespace

std::string wrong_input_kind_text(const txin_variant& in) {
  return "wrong variant type: " + kind_name(in) + ", expected " + kind_name<txin_to_key>();
}

// fee is written only on success, after both totals are known; on any failure it keeps the
// caller's value.
bool get_tx_fee(const transaction& tx, uint64_t& fee) {
  uint64_t amount_in = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    CHECK_AND_ASSERT_MES(key_in, false, "unexpected type id in transaction");
    // The condition itself does the adding, so it must be evaluated exactly once per input.
    CHECK_AND_ASSERT_MES(add_amount(amount_in, key_in->amount), false, "transaction inputs money overflow");
  }
  uint64_t amount_out = 0;
  for (const tx_out& out : tx.vout) {
    CHECK_AND_ASSERT_MES(add_amount(amount_out, out.amount), false, "transaction outputs money overflow");
  }
  // Has to come before the subtraction, which is unsigned: 3 in and 5 out would otherwise give a
  // huge fee.
  CHECK_AND_ASSERT_MES(amount_in >= amount_out, false,
                       "transaction spend (" << amount_in << ") more than it has (" << amount_out << ")");
  fee = amount_in - amount_out;
  return true;
}

uint64_t get_tx_fee(const transaction& tx) {
  uint64_t fee = 0;
  return get_tx_fee(tx, fee) ? fee : 0;
}

bool get_inputs_money_amount(const transaction& tx, uint64_t& money) {
  // Reset first, so the caller's old value never enters the sum. After a failure money holds the
  // total of the inputs before the offending one.
  money = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    CHECK_AND_ASSERT_MES(key_in, false,
                         wrong_input_kind_text(in));
    CHECK_AND_ASSERT_MES(add_amount(money, key_in->amount), false, "transaction inputs money overflow");
  }
  return true;
}

bool get_outs_money_amount(const transaction& tx, uint64_t& money) {
  money = 0;
  for (const tx_out& out : tx.vout) {
    CHECK_AND_ASSERT_MES(add_amount(money, out.amount), false, "transaction outputs money overflow");
  }
  return true;
}

bool check_inputs_types_supported(const transaction& tx) {
  for (const txin_variant& in : tx.vin) {
    CHECK_AND_ASSERT_MES(in.type() == typeid(txin_to_key), false,
                         wrong_input_kind_text(in)
                                                << ", in transaction id=" << get_transaction_hash(tx));
  }
  return true;
}

bool check_outs_valid(const transaction& tx) {
  for (const tx_out& out : tx.vout) {
    // The pointer form of boost::get yields null for another alternative, where the reference form
    // would throw.
    const txout_to_key* key_out = boost::get<txout_to_key>(&out.target);
    CHECK_AND_ASSERT_MES(key_out, false,
                         "wrong variant type: " << kind_name(out.target) << ", expected " << kind_name<txout_to_key>()
                                                << ", in transaction id=" << get_transaction_hash(tx));
    if (out.amount == 0) {
      LOG_PRINT_L0("zero amount ouput in transaction id=" << get_transaction_hash(tx));
      return false;
    }
    if (!crypto::crypto_ops::check_key(key_out->key)) return false;
  }
  return true;
}

// Outputs are not summed once the inputs have failed.
bool check_money_overflow(const transaction& tx) { return check_inputs_overflow(tx) && check_outs_overflow(tx); }

bool check_inputs_overflow(const transaction& tx) {
  uint64_t money = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    CHECK_AND_ASSERT_MES(key_in, false,
                         wrong_input_kind_text(in));
    if (!add_amount(money, key_in->amount)) return false;
  }
  return true;
}

bool check_outs_overflow(const transaction& tx) {
  uint64_t money = 0;
  for (const tx_out& out : tx.vout) {
    if (!add_amount(money, out.amount)) return false;
  }
  return true;
}

bool is_coinbase(const transaction& tx) {
  // The size test comes first, so vin[0] is not touched on an empty list.
  return tx.vin.size() == 1 && tx.vin[0].type() == typeid(txin_gen);
}

std::string short_hash_str(const crypto::hash& h) {
  std::string text = keel::string_tools::pod_to_hex(h);
  // Guards the cuts below, since substr(56, 8) throws on a text shorter than 56. A text of the
  // wrong length is returned whole; a normal result has 8 + 4 + 8 = 20 characters.
  CHECK_AND_ASSERT_MES(text.size() == 64, text, "wrong hash256 with string_tools::pod_to_hex conversion");
  return text.substr(0, 8) + "...." + text.substr(56, 8);
}

bool operator==(const transaction& a, const transaction& b) { return get_transaction_hash(a) == get_transaction_hash(b); }

bool operator==(const block& a, const block& b) { return get_block_hash(a) == get_block_hash(b); }

}  // namespace dravenholt
