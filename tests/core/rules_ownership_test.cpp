/*
 * Checks how a receiver finds its outputs in a transaction and derives the keys to spend them. pay
 * plays the sender: it combines the transaction secret key with the receiver's view public key,
 * and the tested functions must reach the same output keys from the transaction public key and the
 * account's secrets. Further tests break one input at a time to fix the return value, the log text
 * and what is left in the output arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dravenholt_core/account_ownership.h"
#include "dravenholt_core/tx_extra.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;

// An account has two independent key pairs: the view pair serves to recognise outputs, the spend
// pair to spend them.
account_keys make_account() {
  account_keys acc;
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_spend_public_key, acc.m_spend_secret_key);
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_view_public_key, acc.m_view_secret_key);
  return acc;
}

// Confirms with check_key that the key is invalid, because the failure tests below prove nothing
// unless it is.
crypto::public_key not_a_point() {
  crypto::public_key key;
  EXPECT_TRUE(keel::string_tools::hex_to_pod("ed" + std::string(60, 'f') + "7f", key));
  EXPECT_FALSE(crypto::crypto_ops::check_key(key));
  return key;
}

// A transaction paying each amount to the matching account, with tx key pair txkey.
struct paid_tx {
  keypair txkey;
  transaction tx;
};

// The position i goes into the output key, so two payments to the same account get different keys,
// and an output is recognised under its own index alone. The public key is also stored in the
// extra, where the lookup without a key argument finds it. The accounts are passed by pointer and
// must outlive the call.
paid_tx pay(const std::vector<std::pair<const account_keys*, uint64_t>>& payments) {
  paid_tx p;
  crypto::crypto_ops::generate_keys(p.txkey.pub, p.txkey.sec);
  p.tx.version = 1;
  add_tx_pub_key_to_extra(p.tx, p.txkey.pub);
  for (size_t i = 0; i < payments.size(); ++i) {
    const account_public_address& addr = payments[i].first->m_account_address;
    crypto::key_derivation derivation;
    EXPECT_TRUE(crypto::crypto_ops::generate_key_derivation(addr.m_view_public_key, p.txkey.sec, derivation));
    tx_out out;
    out.amount = payments[i].second;
    txout_to_key target;
    EXPECT_TRUE(crypto::crypto_ops::derive_public_key(derivation, i, addr.m_spend_public_key, target.key));
    out.target = target;
    p.tx.vout.push_back(out);
  }
  return p;
}

TEST(rules_ownership, outputs_are_recognised_by_their_receiver_only) {
  const account_keys alice = make_account();
  const account_keys bob = make_account();
  const paid_tx p = pay({{&alice, 5}, {&bob, 7}, {&alice, 11}});

  for (size_t i = 0; i < 3; ++i) {
    const txout_to_key& key = boost::get<txout_to_key>(p.tx.vout[i].target);
    EXPECT_EQ(i != 1, is_out_to_acc(alice, key, p.txkey.pub, i)) << i;
    EXPECT_EQ(i == 1, is_out_to_acc(bob, key, p.txkey.pub, i)) << i;
    EXPECT_FALSE(is_out_to_acc(alice, key, p.txkey.pub, i + 3)) << i;  // another index
  }

  // The 42 shows that found indexes are appended and earlier content is kept. Outputs 0 and 2
  // belong to alice, 5 + 11 = 16.
  std::vector<size_t> outs = {42};
  uint64_t money = 0;
  ASSERT_TRUE(lookup_acc_outs(alice, p.tx, outs, money));
  EXPECT_EQ((std::vector<size_t>{42, 0, 2}), outs);
  EXPECT_EQ(16u, money);

  outs.clear();
  // This overload takes the transaction key directly. money still holds 16 from the call before,
  // so a result of 7 shows that the sum starts afresh.
  ASSERT_TRUE(lookup_acc_outs(bob, p.tx, p.txkey.pub, outs, money));
  EXPECT_EQ(std::vector<size_t>{1}, outs);
  EXPECT_EQ(7u, money);
}

TEST(rules_ownership, lookup_edge_cases) {
  const account_keys alice = make_account();
  std::vector<size_t> outs = {9};
  // A non-zero start tells a reset from an untouched value: success without outputs sets 0, while
  // the missing key leaves 3.
  uint64_t money = 3;

  const paid_tx none = pay({});
  ASSERT_TRUE(lookup_acc_outs(alice, none.tx, outs, money));
  EXPECT_EQ(std::vector<size_t>{9}, outs);
  EXPECT_EQ(0u, money);

  // No key in the extra: fails quietly, touching nothing.
  paid_tx keyless = pay({{&alice, 4}});
  keyless.tx.extra.clear();
  money = 3;
  {
    log_capture log(0);
    EXPECT_FALSE(lookup_acc_outs(alice, keyless.tx, outs, money));
    EXPECT_EQ("", log.text());
  }
  EXPECT_EQ(std::vector<size_t>{9}, outs);
  EXPECT_EQ(3u, money);

  // A script target after an owned output: fails, the owned one already counted.
  paid_tx scripted = pay({{&alice, 4}, {&alice, 6}});
  // Output 0 is handled before the wrong type at index 1 stops the scan, so outs and money hold
  // partial results after a failure and count only when the call returns true.
  scripted.tx.vout[1].target = txout_to_script{};
  outs.clear();
  {
    log_capture log(0);
    EXPECT_FALSE(lookup_acc_outs(alice, scripted.tx, outs, money));
    EXPECT_NE(std::string::npos, log.text().find("wrong type id in transaction out"));
  }
  EXPECT_EQ(std::vector<size_t>{0}, outs);
  EXPECT_EQ(4u, money);

  // Owned amounts that would wrap when summed: refused.
  const paid_tx huge = pay({{&alice, uint64_t(1) << 63}, {&alice, uint64_t(1) << 63}});
  outs.clear();
  {
    log_capture log(0);
    EXPECT_FALSE(lookup_acc_outs(alice, huge.tx, outs, money));
    EXPECT_NE(std::string::npos, log.text().find("owned outputs money overflow"));
  }
  EXPECT_EQ(std::vector<size_t>{0}, outs);
}

// The derived public key must equal the one in the output, and the derived secret must belong to
// it. The key image is then recomputed from that pair, so the three results are proven to fit
// together.
TEST(rules_ownership, key_image_helper_gives_the_spend_keys) {
  const account_keys alice = make_account();
  const paid_tx p = pay({{&alice, 1}, {&alice, 2}});
  for (size_t i = 0; i < 2; ++i) {
    keypair eph;
    crypto::key_image image;
    ASSERT_TRUE(generate_key_image_helper(alice, p.txkey.pub, i, eph, image));
    EXPECT_EQ(boost::get<txout_to_key>(p.tx.vout[i].target).key, eph.pub);
    crypto::public_key from_secret;
    ASSERT_TRUE(crypto::crypto_ops::secret_key_to_public_key(eph.sec, from_secret));
    EXPECT_EQ(eph.pub, from_secret);
    crypto::key_image expected;
    crypto::crypto_ops::generate_key_image(eph.pub, eph.sec, expected);
    EXPECT_EQ(expected, image);
  }
}

TEST(rules_ownership, transaction_key_that_is_not_a_point) {
  const account_keys alice = make_account();
  const paid_tx p = pay({{&alice, 1}});
  const crypto::public_key bad = not_a_point();
  EXPECT_FALSE(is_out_to_acc(alice, boost::get<txout_to_key>(p.tx.vout[0].target), bad, 0));

  log_capture log(0);
  keypair eph;
  crypto::key_image image;
  EXPECT_FALSE(generate_key_image_helper(alice, bad, 0, eph, image));
  const std::string line = "key image helper: failed to generate_key_derivation(<" +
                           keel::string_tools::pod_to_hex(bad) + ">)\n";
  const std::string text = log.text();
  // Only the end of the log is compared, so earlier lines do not matter. The size check comes
  // first because the subtraction below would otherwise wrap and substr would throw.
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(line, text.substr(text.size() - line.size()));
}

TEST(rules_ownership, spend_key_that_is_not_a_point) {
  account_keys alice = make_account();
  const paid_tx p = pay({{&alice, 1}});
  // The key is replaced after pay, which needs a valid spend key to build the output. The view
  // secret and the transaction key stay valid, so the derivation succeeds and the failure comes
  // from the later derive_public_key step.
  alice.m_account_address.m_spend_public_key = not_a_point();
  log_capture log(0);
  keypair eph;
  crypto::key_image image;
  EXPECT_FALSE(generate_key_image_helper(alice, p.txkey.pub, 0, eph, image));
  EXPECT_NE(std::string::npos, log.text().find("key image helper: failed to derive_public_key(0, <" +
                                               keel::string_tools::pod_to_hex(alice.m_account_address.m_spend_public_key) +
                                               ">)"));
}

}  // namespace
