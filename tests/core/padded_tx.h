// A transaction whose blob is an exact size, for tests of size limits: padded through its extra.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "dravenholt_core/blob_hashing.h"

namespace test {

// make(extra) builds the transaction with the given extra. The extra's length count grows with
// it, so the padding is found by a few corrections. Throws when no padding gives the size.
template <class t_make>
dravenholt::transaction padded_to_size(t_make make, size_t size) {
  std::vector<uint8_t> extra;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const dravenholt::transaction tx = make(extra);
    const size_t got = dravenholt::tx_to_blob(tx).size();
    if (got == size) return tx;
    if (got > size && extra.size() < got - size) throw std::runtime_error("size too small for a transaction");
    extra.resize(extra.size() + size - got);
  }
  throw std::runtime_error("no padding gives the size");
}

}  // namespace test
