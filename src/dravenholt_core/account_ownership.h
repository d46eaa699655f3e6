// The receiver's side of one-time output keys: whether an output pays an account, which outputs
// of a transaction do and how much they carry, and the one-time key pair and key image of an
// owned output, which spending it needs. No log line shows a secret key or a derivation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

// True when the output's key is the one the account's keys derive for this transaction key and
// output index. False when the transaction key is not a curve point.
bool is_out_to_acc(const account_keys& acc, const txout_to_key& out_key, const crypto::public_key& tx_pub_key,
                   size_t output_index);

// Appends the indexes of the account's outputs to outs (kept, not cleared) and sets money to
// their sum. Fails with an error line on an output that is not to-key and when the sum would
// overflow; what was found before stays in outs and money.
bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                     std::vector<size_t>& outs, uint64_t& money);
// The same with the transaction key from the extra; false, touching nothing, when it has none.
bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<size_t>& outs, uint64_t& money);

// The one-time key pair of output real_output_index of a transaction with key tx_public_key,
// and its key image. It does not check that the output really carries that public key; the
// caller compares. Fails with an error line when the keys are not curve points; in_ephemeral
// and ki must then not be used.
bool generate_key_image_helper(const account_keys& ack, const crypto::public_key& tx_public_key,
                               size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki);

}  // namespace dravenholt
