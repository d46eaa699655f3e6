// Apart from the other hashes so that code which never needs the proof-of-work hash does not
// link the slow hash.
#include "dravenholt_core/blob_hashing.h"

namespace dravenholt {

bool get_block_longhash(const block& b, crypto::hash& h, uint64_t /*height*/) {
  blobdata hashing_blob;
  if (!get_block_hashing_blob(b, hashing_blob)) return false;
  crypto::cn_slow_hash(hashing_blob.data(), hashing_blob.size(), h);
  return true;
}

crypto::hash get_block_longhash(const block& b, uint64_t height) {
  crypto::hash h;
  return get_block_longhash(b, h, height) ? h : null_hash;
}

}  // namespace dravenholt
