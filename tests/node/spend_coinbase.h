// A transaction for tests: the largest output of a coinbase, alone in its ring, to one address.
#pragma once

#include <cstdint>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_core/tx_extra.h"

namespace node_tests {

inline size_t largest_output(const dravenholt::transaction& cb) {
  size_t best = 0;
  for (size_t i = 0; i < cb.vout.size(); ++i)
    if (cb.vout[i].amount > cb.vout[best].amount) best = i;
  return best;
}

// indexes: the global output indexes of cb's outputs. False when there are too few or the
// transaction cannot be built.
inline bool spend_largest_output(const dravenholt::account_keys& owner, const dravenholt::transaction& cb,
                                 const std::vector<uint64_t>& indexes, uint64_t fee, const std::vector<uint8_t>& extra,
                                 const dravenholt::account_public_address& to, dravenholt::transaction& tx) {
  using namespace dravenholt;
  const size_t best = largest_output(cb);
  if (indexes.size() <= best) return false;
  tx_source_entry src;
  src.outputs.emplace_back(indexes[best], boost::get<txout_to_key>(cb.vout[best].target).key);
  src.real_output = 0;
  src.real_out_tx_key = get_tx_pub_key_from_extra(cb);
  src.real_output_in_tx_index = best;
  src.amount = cb.vout[best].amount;
  std::vector<tx_destination_entry> dests;
  dests.emplace_back(src.amount - fee, to);
  return construct_tx(owner, {src}, dests, extra, tx, 0);
}

// False when the coinbase is not in c's chain or the transaction cannot be built.
inline bool spend_coinbase(dravenholt::core& c, const dravenholt::account_keys& owner, const dravenholt::transaction& cb,
                           uint64_t fee, const std::vector<uint8_t>& extra,
                           const dravenholt::account_public_address& to, dravenholt::transaction& tx) {
  std::vector<uint64_t> indexes;
  if (!c.get_tx_outputs_gindexs(dravenholt::get_transaction_hash(cb), indexes)) return false;
  return spend_largest_output(owner, cb, indexes, fee, extra, to, tx);
}

}  // namespace node_tests
