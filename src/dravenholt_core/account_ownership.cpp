/*
 * Finds the outputs that belong to an account and rebuilds the keys to spend them. Both jobs start
 * from the same derivation, made from the transaction's public key and the account's secret view
 * key. Scanning needs no secret spend key; only generate_key_image_helper uses it.
 */
#include "dravenholt_core/account_ownership.h"

#include "dravenholt_core/tx_extra.h"
#include "misc_log.h"

namespace dravenholt {

bool is_out_to_acc(const account_keys& acc, const txout_to_key& out_key, const crypto::public_key& tx_pub_key,
                   size_t output_index) {
  crypto::key_derivation derivation;
  if (!crypto::crypto_ops::generate_key_derivation(tx_pub_key, acc.m_view_secret_key, derivation)) return false;
  crypto::public_key pk;
  // The output index enters the derivation, so two outputs of one transaction to the same account
  // have different keys, and i must be the position in vout.
  if (!crypto::crypto_ops::derive_public_key(derivation, output_index, acc.m_account_address.m_spend_public_key, pk))
    return false;
  return pk == out_key.key;
}

bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                     std::vector<size_t>& outs, uint64_t& money) {
  money = 0;
  for (size_t i = 0; i < tx.vout.size(); ++i) {
    // The pointer form of boost::get gives null for another target type instead of throwing.
    const txout_to_key* key_out = boost::get<txout_to_key>(&tx.vout[i].target);
    CHECK_AND_ASSERT_MES(key_out, false, "wrong type id in transaction out");
    if (!is_out_to_acc(acc, *key_out, tx_pub_key, i)) continue;
    // Compares against the room left, because the sum itself would wrap: with money at UINT64_MAX
    // - 5, an amount of 6 fails. It runs before push_back, so the refused output is in neither
    // outs nor money.
    CHECK_AND_ASSERT_MES(tx.vout[i].amount <= UINT64_MAX - money, false, "owned outputs money overflow");
    outs.push_back(i);
    money += tx.vout[i].amount;
  }
  return true;
}

bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<size_t>& outs, uint64_t& money) {
  const crypto::public_key tx_pub_key = get_tx_pub_key_from_extra(tx);
  // The null key stands for an extra without a transaction key.
  if (tx_pub_key == null_pkey) return false;
  return lookup_acc_outs(acc, tx, tx_pub_key, outs, money);
}

bool generate_key_image_helper(const account_keys& ack, const crypto::public_key& tx_public_key,
                               size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki) {
  crypto::key_derivation recv_derivation;
  CHECK_AND_ASSERT_MES(crypto::crypto_ops::generate_key_derivation(tx_public_key, ack.m_view_secret_key, recv_derivation),
                       false, "key image helper: failed to generate_key_derivation(" << tx_public_key << ")");
  CHECK_AND_ASSERT_MES(crypto::crypto_ops::derive_public_key(recv_derivation, real_output_index,
                                                             ack.m_account_address.m_spend_public_key, in_ephemeral.pub),
                       false,
                       "key image helper: failed to derive_public_key(" << real_output_index << ", "
                                                                        << ack.m_account_address.m_spend_public_key
                                                                        << ")");
  // Applies the same derivation and index to the secret spend key, which yields the secret half
  // matching in_ephemeral.pub. The key image needs both halves, so it comes last, and the same
  // output gives the same image each time.
  crypto::crypto_ops::derive_secret_key(recv_derivation, real_output_index, ack.m_spend_secret_key, in_ephemeral.sec);
  crypto::crypto_ops::generate_key_image(in_ephemeral.pub, in_ephemeral.sec, ki);
  return true;
}

}  // namespace dravenholt
