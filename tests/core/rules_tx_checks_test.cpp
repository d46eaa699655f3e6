/*
 * Exercises the checks on single transactions: fee and money sums, coinbase detection, and the
 * kinds and contents of inputs and outputs. Small builders make transactions from lists of
 * amounts, and the tests then spoil one property at a time. Failures are judged by the returned
 * flag, by what is left in the output argument and, in many cases, by the captured log text. Where
 * a log line names a transaction, the expected id is computed from the same object, so it has to
 * be taken after the last change to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "crypto/crypto.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/tx_checks.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;

txin_to_key key_input(uint64_t amount) {
  txin_to_key in;
  in.amount = amount;
  // A single offset goes with the single signature that make_tx stores for the input.
  in.key_offsets = {1};
  return in;
}

tx_out key_output(uint64_t amount) {
  tx_out out;
  out.amount = amount;
  out.target = txout_to_key{};
  return out;
}

// Builds key inputs and key outputs from plain amounts. Nothing is balanced or validated here, so
// callers can ask for zero amounts, overspending or sums beyond 64 bits.
transaction make_tx(std::initializer_list<uint64_t> ins, std::initializer_list<uint64_t> outs) {
  transaction tx;
  tx.version = 1;
  for (uint64_t a : ins) tx.vin.push_back(key_input(a));
  for (uint64_t a : outs) tx.vout.push_back(key_output(a));
  // One entry per input, each holding one signature, keeps the list in step with vin and its
  // one-offset inputs.
  tx.signatures.assign(tx.vin.size(), std::vector<crypto::signature>(1));
  return tx;
}

// The one input is a txin_gen and the signature list stays empty. That lone input is what makes
// is_coinbase true.
transaction coinbase_tx() {
  transaction tx;
  tx.version = 1;
  tx.vin.push_back(txin_gen{7});
  tx.vout.push_back(key_output(100));
  return tx;
}

// Log lines print a transaction id as hex between angle brackets. The hash is computed from the
// contents, so call this on the transaction in its final state.
std::string id_text(const transaction& tx) {
  return "<" + keel::string_tools::pod_to_hex(get_transaction_hash(tx)) + ">";
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The length test must come first: with a tail longer than the text, the unsigned subtraction
  // would wrap and compare would throw std::out_of_range.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(rules_tx_checks, empty_transaction_passes_everything) {
  const transaction tx = make_tx({}, {});
  // Starting at 5 shows that the calls really write 0 for empty lists and do not just leave the
  // arguments alone.
  uint64_t fee = 5, in = 5, out = 5;
  EXPECT_TRUE(get_tx_fee(tx, fee));
  EXPECT_EQ(0u, fee);
  EXPECT_TRUE(get_inputs_money_amount(tx, in));
  EXPECT_EQ(0u, in);
  EXPECT_TRUE(get_outs_money_amount(tx, out));
  EXPECT_EQ(0u, out);
  EXPECT_TRUE(check_inputs_types_supported(tx));
  EXPECT_TRUE(check_outs_valid(tx));
  EXPECT_TRUE(check_money_overflow(tx));
  EXPECT_FALSE(is_coinbase(tx));
}

TEST(rules_tx_checks, fee_and_sums) {
  struct row {
    const char* name;
    transaction tx;
    bool fee_ok;
    uint64_t fee;
    std::string fee_line;  // the end of the one error line when the fee fails
  };
  // Two of these add up to 2^64, the smallest sum that no longer fits in uint64_t.
  const uint64_t half = uint64_t(1) << 63;
  const row rows[] = {
      {"fee of 1", make_tx({5, 6}, {10}), true, 1, ""},
      {"no fee", make_tx({10}, {4, 6}), true, 0, ""},
      {"outputs exceed inputs", make_tx({10}, {11}), false, 0, "transaction spend (10) more than it has (11)\n"},
      {"inputs overflow", make_tx({half, half}, {1}), false, 0, "transaction inputs money overflow\n"},
      {"outputs overflow", make_tx({UINT64_MAX}, {half, half}), false, 0, "transaction outputs money overflow\n"},
      {"coinbase", coinbase_tx(), false, 0, "unexpected type id in transaction\n"},
  };
  for (const row& r : rows) {
    log_capture log(0);
    uint64_t fee = 99;
    EXPECT_EQ(r.fee_ok, get_tx_fee(r.tx, fee)) << r.name;
    // A failed fee leaves the caller's variable untouched, hence the marker 99.
    EXPECT_EQ(r.fee_ok ? r.fee : 99u, fee) << r.name;
    // The one-argument form has no flag to return and yields 0 on failure, which is why the
    // failing rows carry fee 0. A result of 0 alone does not tell a free transaction from a bad
    // one.
    EXPECT_EQ(r.fee, get_tx_fee(r.tx)) << r.name;
    if (r.fee_ok) {
      EXPECT_EQ("", log.text()) << r.name;
    } else {
      // The first line is the one to check, because the second get_tx_fee call above runs on the
      // same bad transaction. The entries of lines() carry no newline, so it is cut from the
      // expected text.
      EXPECT_TRUE(ends_with(log.lines().at(0), r.fee_line.substr(0, r.fee_line.size() - 1))) << log.text();
      EXPECT_EQ(0u, log.text().find("ERROR src/dravenholt_core/tx_checks.cpp:")) << log.text();
    }
  }
}

TEST(rules_tx_checks, overflowing_sums_fail_instead_of_wrapping) {
  const uint64_t half = uint64_t(1) << 63;
  log_capture log(0);
  uint64_t money = 0;
  const transaction outs = make_tx({1}, {half, half});
  EXPECT_FALSE(get_outs_money_amount(outs, money));
  EXPECT_FALSE(check_outs_overflow(outs));
  EXPECT_FALSE(check_money_overflow(outs));
  // The two sides are judged separately: the outputs overflow, but the single input of 1 is fine.
  EXPECT_TRUE(check_inputs_overflow(outs));

  // The first two amounts reach exactly UINT64_MAX, so it is the third input, a mere 1, that tips
  // the sum over.
  const transaction ins = make_tx({half, half - 1, 1}, {1});
  EXPECT_FALSE(get_inputs_money_amount(ins, money));
  EXPECT_FALSE(check_inputs_overflow(ins));
  EXPECT_FALSE(check_money_overflow(ins));

  // Both sides sum to 2^63 + (2^63 - 1) = UINT64_MAX, the largest total that must still pass,
  // whichever order the amounts come in.
  const transaction largest = make_tx({half, half - 1}, {half - 1, half});
  EXPECT_TRUE(check_money_overflow(largest));
  EXPECT_TRUE(get_inputs_money_amount(largest, money));
  EXPECT_EQ(UINT64_MAX, money);
  EXPECT_TRUE(get_outs_money_amount(largest, money));
  EXPECT_EQ(UINT64_MAX, money);
  EXPECT_EQ(0u, get_tx_fee(largest));
}

TEST(rules_tx_checks, coinbase_and_input_kinds) {
  const transaction cb = coinbase_tx();
  EXPECT_TRUE(is_coinbase(cb));
  {
    log_capture log(0);
    EXPECT_FALSE(check_inputs_types_supported(cb));
    EXPECT_TRUE(ends_with(log.text(), "wrong variant type: dravenholt::txin_gen, expected dravenholt::txin_to_key, "
                                      "in transaction id=" + id_text(cb) + "\n"))
        << log.text();
  }
  {
    log_capture log(0);
    uint64_t money = 0;
    transaction mixed = make_tx({4}, {});
    mixed.vin.push_back(txin_gen{1});
    // The list made for one input no longer fits two, so it is dropped.
    mixed.signatures.clear();
    EXPECT_FALSE(get_inputs_money_amount(mixed, money));
    EXPECT_EQ(4u, money);  // the inputs before the bad one
    EXPECT_TRUE(ends_with(log.text(), "wrong variant type: dravenholt::txin_gen, expected dravenholt::txin_to_key\n"))
        << log.text();
    log.clear();
    EXPECT_FALSE(check_inputs_overflow(mixed));
    EXPECT_TRUE(ends_with(log.text(), "wrong variant type: dravenholt::txin_gen, expected dravenholt::txin_to_key\n"))
        << log.text();
  }

  // A generation input in first place is not enough: a second input of another kind makes it an
  // ordinary transaction.
  transaction two = cb;
  two.vin.push_back(key_input(1));
  EXPECT_FALSE(is_coinbase(two));
  transaction key_only = make_tx({1}, {});
  EXPECT_FALSE(is_coinbase(key_only));
  EXPECT_TRUE(check_inputs_types_supported(key_only));
}

TEST(rules_tx_checks, output_checks) {
  {
    log_capture log(0);
    const transaction zero = make_tx({1}, {0});
    EXPECT_FALSE(check_outs_valid(zero));
    EXPECT_EQ("zero amount ouput in transaction id=" + id_text(zero) + "\n", log.text());
  }
  {
    // A key that is not a curve point fails without a line; a point passes.
    log_capture log(0);
    transaction keyed = make_tx({1}, {5});
    ASSERT_TRUE(keel::string_tools::hex_to_pod("ed" + std::string(60, 'f') + "7f",
                                               boost::get<txout_to_key>(keyed.vout[0].target).key));
    EXPECT_FALSE(check_outs_valid(keyed));
    EXPECT_EQ("", log.text());
    crypto::secret_key sec;
    // Overwrites the rejected key in place, so the same transaction differs in nothing but its key
    // and now passes.
    crypto::crypto_ops::generate_keys(boost::get<txout_to_key>(keyed.vout[0].target).key, sec);
    EXPECT_TRUE(check_outs_valid(keyed));
  }
  {
    log_capture log(0);
    // The amount is 0 as well, yet the expected line is about the type: the target kind is checked
    // before the amount.
    transaction script = make_tx({1}, {0});
    script.vout[0].target = txout_to_script{};
    EXPECT_FALSE(check_outs_valid(script));
    EXPECT_TRUE(ends_with(log.text(), "wrong variant type: dravenholt::txout_to_script, expected "
                                      "dravenholt::txout_to_key, in transaction id=" + id_text(script) + "\n"))
        << log.text();
  }
}

TEST(rules_tx_checks, short_hash_and_equality) {
  // The short form keeps the first four and the last four bytes, eight hex digits on either side
  // of the dots.
  EXPECT_EQ("00000000....00000000", short_hash_str(crypto::hash{}));
  crypto::hash h;
  for (size_t i = 0; i < sizeof(h); ++i) h.data[i] = static_cast<unsigned char>(i);
  EXPECT_EQ("00010203....1c1d1e1f", short_hash_str(h));

  const transaction a = make_tx({3}, {2});
  transaction b = a;
  EXPECT_TRUE(a == b);
  b.unlock_time = 1;
  EXPECT_FALSE(a == b);

  block x;
  x.major_version = 1;
  x.miner_tx = coinbase_tx();
  block y = x;
  EXPECT_TRUE(x == y);
  y.nonce = 1;
  EXPECT_FALSE(x == y);
}

}  // namespace
