/*
 * Turns sources and destinations into a signed transaction, and converts ring indexes between
 * absolute and relative form. Construction runs in a fixed order: the inputs are checked and given
 * key images, the outputs are made, the totals are compared, and only then is the prefix hashed
 * and each ring signed over that hash. The one-time key pairs recovered for the inputs are kept in
 * source order for the signing pass.
 */
#include "dravenholt_core/construct_tx.h"

#include <algorithm>
#include <sstream>

#include "dravenholt_core/account_ownership.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/json_print.h"
#include "dravenholt_core/tx_extra.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

// The chain resolves a ring through its sorted indexes, so the keys must be signed in that order.
bool ring_in_chain_order(const std::vector<tx_source_entry::output_entry>& ring) {
  // Equal neighbours pass only if index and key both match, so 4, 7, 7 is accepted when both 7s
  // carry the same key. One index with two keys is refused. Empty and single-member rings pass
  // here.
  for (size_t i = 1; i < ring.size(); ++i) {
    const bool ascending = ring[i - 1].first < ring[i].first;
    const bool same_output = ring[i - 1].first == ring[i].first && ring[i - 1].second == ring[i].second;
    if (!ascending && !same_output) return false;
  }
  return true;
}

}  // namespace

// Indexes 5, 12, 9 are sorted to 5, 9, 12 and become 5, 4, 3.
std::vector<uint64_t> absolute_output_offsets_to_relative(const std::vector<uint64_t>& off) {
  std::vector<uint64_t> res = off;
  if (res.empty()) return res;
  std::sort(res.begin(), res.end());
  // Runs from the end so that each predecessor is still absolute when it is subtracted.
  for (size_t i = res.size() - 1; i != 0; --i) res[i] -= res[i - 1];
  return res;
}

// Turns 5, 4, 3 back into 5, 9, 12. It works on a copy that is handed over only after every sum
// has fitted.
bool relative_output_offsets_to_absolute(const std::vector<uint64_t>& off, std::vector<uint64_t>& absolute) {
  std::vector<uint64_t> res = off;
  for (size_t i = 1; i < res.size(); ++i) {
    // A wrapped sum would name a low output while the ring claims a high one.
    if (res[i] > UINT64_MAX - res[i - 1]) return false;
    res[i] += res[i - 1];
  }
  absolute = std::move(res);
  return true;
}

bool construct_tx(const account_keys& sender_account_keys, const std::vector<tx_source_entry>& sources,
                  const std::vector<tx_destination_entry>& destinations, std::vector<uint8_t> extra,
                  transaction& tx, uint64_t unlock_time) {
  tx.vin.clear();
  tx.vout.clear();
  tx.signatures.clear();

  tx.version = CURRENT_TRANSACTION_VERSION;
  tx.unlock_time = unlock_time;
  tx.extra = std::move(extra);

  keypair txkey;
  crypto::crypto_ops::generate_keys(txkey.pub, txkey.sec);
  // The key has to be in the extra before the prefix is hashed, since the signatures cover that
  // hash.
  add_tx_pub_key_to_extra(tx, txkey.pub);

  std::vector<keypair> in_contexts;
  in_contexts.reserve(sources.size());
  uint64_t summary_inputs_money = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const tx_source_entry& src_entr = sources[i];
    // Guards the lookup of the real output's key below and also refuses an empty ring.
    CHECK_AND_ASSERT_MES(src_entr.real_output < src_entr.outputs.size(), false,
                         "real_output index (" << src_entr.real_output << ")bigger than output_keys.size()="
                                               << src_entr.outputs.size());
    CHECK_AND_ASSERT_MES(ring_in_chain_order(src_entr.outputs), false,
                         "ring of source " << i << " is not in ascending order of global output index");
    CHECK_AND_ASSERT_MES(src_entr.amount <= UINT64_MAX - summary_inputs_money, false,
                         "Transaction inputs money overflows at source " << i);
    summary_inputs_money += src_entr.amount;

    keypair in_ephemeral;
    txin_to_key input_to_key;
    // Recovers the one-time key pair of the output being spent from the sender's keys, the
    // transaction key and the output's position, together with its key image.
    if (!generate_key_image_helper(sender_account_keys, src_entr.real_out_tx_key, src_entr.real_output_in_tx_index,
                                   in_ephemeral, input_to_key.k_image))
      return false;

    const crypto::public_key& real_key = src_entr.outputs[src_entr.real_output].second;
    // A wrong transaction key, position or account gives another public key. Without this test the
    // ring would be signed with a secret that does not belong to the member at real_output.
    CHECK_AND_ASSERT_MES(in_ephemeral.pub == real_key, false,
                         "derived public key missmatch with output public key! " << '\n' << "derived_key:"
                             << keel::string_tools::pod_to_hex(in_ephemeral.pub) << '\n' << "real output_public_key:"
                             << keel::string_tools::pod_to_hex(real_key));
    in_contexts.push_back(in_ephemeral);

    input_to_key.amount = src_entr.amount;
    std::vector<uint64_t> indexes;
    indexes.reserve(src_entr.outputs.size());
    for (const tx_source_entry::output_entry& member : src_entr.outputs) indexes.push_back(member.first);
    // The conversion sorts its input. The ring was checked to be ascending, so the sort moves
    // nothing and the offsets stay in step with the keys signed below.
    input_to_key.key_offsets = absolute_output_offsets_to_relative(indexes);
    tx.vin.push_back(input_to_key);
  }

  // Sorts a copy, leaving the caller's list alone. Payments of equal amount keep their given
  // order, and the position after sorting is the one used in key derivation.
  std::vector<tx_destination_entry> sorted_dsts = destinations;
  std::stable_sort(sorted_dsts.begin(), sorted_dsts.end(),
                   [](const tx_destination_entry& a, const tx_destination_entry& b) { return a.amount < b.amount; });

  uint64_t summary_outs_money = 0;
  size_t output_index = 0;
  for (const tx_destination_entry& dst_entr : sorted_dsts) {
    CHECK_AND_ASSERT_MES(dst_entr.amount > 0, false, "Destination with wrong amount: " << dst_entr.amount);
    crypto::key_derivation derivation;
    crypto::public_key out_eph_public_key;
    CHECK_AND_ASSERT_MES(crypto::crypto_ops::generate_key_derivation(dst_entr.addr.m_view_public_key, txkey.sec, derivation),
                         false,
                         "at creation outs: failed to generate_key_derivation(" << dst_entr.addr.m_view_public_key
                                                                                << ")");
    // output_index makes the keys differ even when two payments go to the same address.
    CHECK_AND_ASSERT_MES(crypto::crypto_ops::derive_public_key(derivation, output_index, dst_entr.addr.m_spend_public_key,
                                                               out_eph_public_key),
                         false,
                         "at creation outs: failed to derive_public_key(" << output_index << ", "
                                                                          << dst_entr.addr.m_spend_public_key
                                                                          << ")");
    CHECK_AND_ASSERT_MES(dst_entr.amount <= UINT64_MAX - summary_outs_money, false,
                         "Transaction outputs money overflows at output " << output_index);
    tx_out out;
    out.amount = dst_entr.amount;
    out.target = txout_to_key{out_eph_public_key};
    tx.vout.push_back(out);
    summary_outs_money += dst_entr.amount;
    ++output_index;
  }

  // Equal totals are accepted and mean a fee of zero. Both sums were guarded against wrapping, so
  // the comparison is between true totals.
  CHECK_AND_ASSERT_MES(summary_outs_money <= summary_inputs_money, false,
                       "Transaction inputs money (" << summary_inputs_money << ") less than outputs money ("
                                                    << summary_outs_money << ")");

  // Version, unlock time, inputs, outputs and extra must be final here; changing one afterwards
  // would invalidate the signatures.
  const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);

  std::ostringstream ss_ring_s;
  for (size_t i = 0; i < sources.size(); ++i) {
    const tx_source_entry& src_entr = sources[i];
    if (i != 0) ss_ring_s << '\n';
    ss_ring_s << "pub_keys:" << '\n';
    // Points into the caller's rings, which stay unchanged during the call, and keeps their order
    // so that real_output is also the signer's position.
    std::vector<const crypto::public_key*> keys_ptrs;
    keys_ptrs.reserve(src_entr.outputs.size());
    for (const tx_source_entry::output_entry& member : src_entr.outputs) {
      keys_ptrs.push_back(&member.second);
      ss_ring_s << member.second << '\n';
    }

    tx.signatures.push_back(std::vector<crypto::signature>(src_entr.outputs.size()));
    // This reference is used only until the next round, as another push_back on tx.signatures may
    // move its elements.
    std::vector<crypto::signature>& sigs = tx.signatures.back();
    // Inputs were added one per source in the same order, so vin[i] and in_contexts[i] belong to
    // source i.
    const txin_to_key& input = boost::get<txin_to_key>(tx.vin[i]);
    CHECK_AND_ASSERT_MES(crypto::crypto_ops::generate_ring_signature(tx_prefix_hash, input.k_image, keys_ptrs.data(),
                                                                     keys_ptrs.size(), in_contexts[i].sec,
                                                                     src_entr.real_output, sigs.data()),
                         false, "failed to sign input " << i << ": a ring member is not a curve point");
    ss_ring_s << "signatures:" << '\n';
    for (const crypto::signature& s : sigs) ss_ring_s << s << '\n';
    // Which member is the real one stays out of the log: hiding it is what the ring is for.
    ss_ring_s << "prefix_hash:" << tx_prefix_hash;
  }

  // The level is tested first so that the hash and JSON text are not produced when the entry would
  // not be logged.
  if (keel::log_space::level_enabled(3)) {
    LOG_PRINT_NAMED("construct_tx.log",
                    "transaction_created: " << get_transaction_hash(tx) << '\n' << obj_to_json_str(tx) << '\n'
                                            << ss_ring_s.str(),
                    3);
  }
  return true;
}

}  // namespace dravenholt
