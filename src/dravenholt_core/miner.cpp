#include "dravenholt_core/miner.h"

#include "dravenholt_core/blob_hashing.h"

namespace dravenholt {

bool miner::find_nonce_for_given_block(block& bl, const difficulty_type& diffic, uint64_t height) {
  for (; bl.nonce != UINT32_MAX; ++bl.nonce) {
    crypto::hash h;
    if (!get_block_longhash(bl, h, height)) return false;  // a block without a binary form
    if (check_hash(h, diffic)) return true;
  }
  return false;
}

}  // namespace dravenholt
