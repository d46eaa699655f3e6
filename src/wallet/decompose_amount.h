// Splits an amount into parts of one non-zero decimal digit each, from the lowest digit up; the
// low digits whose sum stays within the dust threshold form one dust part instead.
#pragma once

#include <cstdint>

namespace dravenholt {

// The dust handler is called at most once, before the first chunk that does not fit into the
// threshold (or at the end); the chunk handler for every further non-zero chunk. An amount of 0
// calls neither.
template <typename chunk_handler_t, typename dust_handler_t>
void decompose_amount_into_digits(uint64_t amount, uint64_t dust_threshold, const chunk_handler_t& chunk_handler,
                                  const dust_handler_t& dust_handler) {
  if (amount == 0) return;
  bool is_dust_handled = false;
  uint64_t dust = 0;
  uint64_t order = 1;
  while (amount != 0) {
    const uint64_t chunk = (amount % 10) * order;
    amount /= 10;
    order *= 10;  // wraps only after the last digit, when it is no longer used
    if (dust + chunk <= dust_threshold) {
      dust += chunk;
    } else {
      if (!is_dust_handled && dust != 0) {
        dust_handler(dust);
        is_dust_handled = true;
      }
      if (chunk != 0) chunk_handler(chunk);
    }
  }
  if (!is_dust_handled && dust != 0) dust_handler(dust);
}

}  // namespace dravenholt
