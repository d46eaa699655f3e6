/*
 * Checks how a miner transaction is built: the reward plus fee is split into decimal digits, each
 * part becomes an output to a one-time key of the miner, and the transaction key and extra nonce
 * go into the extra. The tests follow that path from the bare split to outputs that the miner's
 * keys recognise, then cover the output limit, the size limit and each refusal with its log text.
 * Accounts are made afresh in each test, so only amounts and layouts are compared with fixed
 * values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dravenholt_core/account_ownership.h"
#include "dravenholt_core/coinbase.h"
#include "dravenholt_core/tx_checks.h"
#include "dravenholt_core/tx_extra.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;

// What the coinbase pays when the median, size and fee are all zero. The expected splits, the fee
// row and the overflow limit below are derived from it.
constexpr uint64_t first_base = 8796093022207;

account_keys make_account() {
  account_keys acc;
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_spend_public_key, acc.m_spend_secret_key);
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_view_public_key, acc.m_view_secret_key);
  return acc;
}

std::vector<uint64_t> amounts_of(const transaction& tx) {
  std::vector<uint64_t> amounts;
  for (const tx_out& out : tx.vout) amounts.push_back(out.amount);
  return amounts;
}

TEST(rules_coinbase, digit_split) {
  struct row {
    uint64_t amount;
    std::vector<uint64_t> parts;
  };
  // Low digits gather in one first part as long as their sum stays within 5000000000; above that
  // each non-zero digit is a part of its own, in ascending order. So 5000000000 stays whole, while
  // 5000000001 would exceed the limit and gives 1 and 5000000000. Zero digits give no part, which
  // is why 0 gives an empty list.
  const row rows[] = {
      {0, {}},
      {8796093022207, {93022207, 6000000000, 90000000000, 700000000000, 8000000000000}},
      {5000000000, {5000000000}},
      {5000000001, {1, 5000000000}},
      {15000000000, {5000000000, 10000000000}},
      {12345, {12345}},
      {1000000000000, {1000000000000}},
      {UINT64_MAX,
       {3709551615, 70000000000, 4000000000000, 40000000000000, 700000000000000, 6000000000000000,
        40000000000000000, 400000000000000000, 8000000000000000000u, 10000000000000000000u}},
  };
  for (const row& r : rows) EXPECT_EQ(r.parts, decompose_amount_into_digits(r.amount, 5000000000)) << r.amount;
}

TEST(rules_coinbase, built_for_a_height_and_recognised_by_the_miner) {
  const account_keys miner = make_account();
  transaction tx;
  ASSERT_TRUE(construct_miner_tx(1000, 0, 0, 0, 0, miner.m_account_address, tx, std::string(8, '\0'), 11));

  EXPECT_EQ(1u, tx.version);
  // The outputs unlock 60 blocks after the block's own height: 1000 + 60.
  EXPECT_EQ(1060u, tx.unlock_time);
  ASSERT_EQ(1u, tx.vin.size());
  EXPECT_EQ(1000u, boost::get<txin_gen>(tx.vin[0]).height);
  EXPECT_TRUE(tx.signatures.empty());
  EXPECT_TRUE(is_coinbase(tx));

  // One tag byte and 32 key bytes make 33; the nonce adds a tag, a length byte and its 8 bytes,
  // together 43.
  ASSERT_EQ(43u, tx.extra.size());
  EXPECT_EQ(1, tx.extra[0]);
  EXPECT_EQ("0208" + std::string(16, '0'),
            keel::string_tools::buff_to_hex_nodelimer(std::string(tx.extra.begin() + 33, tx.extra.end())));

  EXPECT_EQ((std::vector<uint64_t>{93022207, 6000000000, 90000000000, 700000000000, 8000000000000}), amounts_of(tx));
  const crypto::public_key tx_key = get_tx_pub_key_from_extra(tx);
  for (size_t i = 0; i < tx.vout.size(); ++i) {
    // The output's index goes into its one-time key, so i must be its position in vout.
    EXPECT_TRUE(is_out_to_acc(miner, boost::get<txout_to_key>(tx.vout[i].target), tx_key, i)) << i;
  }
  EXPECT_TRUE(check_outs_valid(tx));

  const account_keys other = make_account();
  std::vector<size_t> found;
  // Starts at 1 so that a lookup that finds nothing must still reset the sum.
  uint64_t money = 1;
  ASSERT_TRUE(lookup_acc_outs(other, tx, found, money));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(0u, money);
  ASSERT_TRUE(lookup_acc_outs(miner, tx, found, money));
  EXPECT_EQ((std::vector<size_t>{0, 1, 2, 3, 4}), found);
  EXPECT_EQ(first_base, money);
}

TEST(rules_coinbase, fee_reward_and_output_limit) {
  const account_keys miner = make_account();
  struct row {
    const char* name;
    size_t median, size;
    uint64_t fee;
    size_t max_outs;
    std::vector<uint64_t> amounts;
  };
  // With the fee, 8796093022207 + 123456789012 = 8919549811219 is split. When the parts outnumber
  // max_outs the higher ones are merged into the last output, so two outputs keep 93022207 and put
  // the rest together. At exactly twice the median the reward is zero and only the fee is left to
  // pay.
  const row rows[] = {
      {"fee is added", 0, 0, 123456789012, 11, {549811219, 9000000000, 10000000000, 900000000000, 8000000000000}},
      {"two outputs", 0, 0, 0, 2, {93022207, first_base - 93022207}},
      {"one output holds everything", 0, 0, 0, 1, {first_base}},
      {"twice the median: nothing to pay", 20000, 40000, 0, 11, {}},
      {"twice the median pays the fee", 20000, 40000, 7, 11, {7}},
  };
  for (const row& r : rows) {
    transaction tx;
    ASSERT_TRUE(construct_miner_tx(5, r.median, 0, r.size, r.fee, miner.m_account_address, tx, "", r.max_outs)) << r.name;
    EXPECT_EQ(r.amounts, amounts_of(tx)) << r.name;
    // An empty nonce adds no field at all: just the tag and the 32 key bytes.
    EXPECT_EQ(33u, tx.extra.size()) << r.name;
  }
}

TEST(rules_coinbase, failures) {
  const account_keys miner = make_account();
  transaction tx;
  {
    log_capture log(0);
    // One byte over twice the median, where the rows above still succeed with 40000.
    EXPECT_FALSE(construct_miner_tx(5, 20000, 0, 40001, 0, miner.m_account_address, tx, "", 11));
    EXPECT_EQ("Block is too big\n", log.text());
  }
  {
    log_capture log(0);
    EXPECT_FALSE(construct_miner_tx(5, 0, 0, 0, 0, miner.m_account_address, tx, "", 0));
    EXPECT_NE(std::string::npos, log.text().find("max_out must be non-zero"));
  }
  {
    log_capture log(0);
    EXPECT_FALSE(construct_miner_tx(5, 0, 0, 0, 0, miner.m_account_address, tx, std::string(256, 'n'), 11));
    EXPECT_NE(std::string::npos, log.text().find("extra nonce could be 255 bytes max"));
  }
  {
    // The reward plus fee would wrap: refused, never paid as a small number.
    log_capture log(0);
    // This fee makes the sum exactly 2^64. One less, in the success below, gives UINT64_MAX, which
    // a single output can hold.
    EXPECT_FALSE(construct_miner_tx(5, 0, 0, 0, UINT64_MAX - first_base + 1, miner.m_account_address, tx, "", 11));
    EXPECT_NE(std::string::npos, log.text().find("overflows"));
    ASSERT_TRUE(construct_miner_tx(5, 0, 0, 0, UINT64_MAX - first_base, miner.m_account_address, tx, "", 1));
    EXPECT_EQ(std::vector<uint64_t>{UINT64_MAX}, amounts_of(tx));
  }
  {
    log_capture log(0);
    account_public_address bad = miner.m_account_address;
    // The text is valid hex, so it loads, but the key derivation refuses the key. A bad view key
    // fails in that first step; a bad spend key, in the next block, gets past it and fails when
    // the key of output 0 is derived.
    ASSERT_TRUE(keel::string_tools::hex_to_pod("ed" + std::string(60, 'f') + "7f", bad.m_view_public_key));
    EXPECT_FALSE(construct_miner_tx(5, 0, 0, 0, 0, bad, tx, "", 11));
    EXPECT_NE(std::string::npos,
              log.text().find("while creating outs: failed to generate_key_derivation(<" +
                              keel::string_tools::pod_to_hex(bad.m_view_public_key) + ">)"))
        << log.text();
  }
  {
    log_capture log(0);
    account_public_address bad = miner.m_account_address;
    ASSERT_TRUE(keel::string_tools::hex_to_pod("ed" + std::string(60, 'f') + "7f", bad.m_spend_public_key));
    EXPECT_FALSE(construct_miner_tx(5, 0, 0, 0, 0, bad, tx, "", 11));
    EXPECT_NE(std::string::npos,
              log.text().find("while creating outs: failed to derive_public_key(0, <" +
                              keel::string_tools::pod_to_hex(bad.m_spend_public_key) + ">)"))
        << log.text();
  }
}

TEST(rules_coinbase, fresh_keys_every_call_and_nonce_reads_back) {
  const account_keys miner = make_account();
  const std::string nonce(200, '\x5a');
  transaction a, b;
  ASSERT_TRUE(construct_miner_tx(9, 0, 0, 0, 0, miner.m_account_address, a, nonce, 11));
  ASSERT_TRUE(construct_miner_tx(9, 0, 0, 0, 0, miner.m_account_address, b, nonce, 11));
  // Equal arguments still give a new transaction key, and with it new output keys; only the
  // amounts repeat.
  EXPECT_NE(get_tx_pub_key_from_extra(a), get_tx_pub_key_from_extra(b));
  EXPECT_NE(boost::get<txout_to_key>(a.vout[0].target).key, boost::get<txout_to_key>(b.vout[0].target).key);
  EXPECT_EQ(amounts_of(a), amounts_of(b));

  std::vector<tx_extra_field_variant> fields;
  ASSERT_TRUE(parse_tx_extra(a.extra, fields));
  ASSERT_EQ(2u, fields.size());
  EXPECT_EQ(nonce, boost::get<tx_extra_nonce>(fields[1]).nonce);
}

}  // namespace
