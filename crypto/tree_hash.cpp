// Merkle root of a block's transaction hashes.
#include <cstring>
#include <vector>

#include "crypto/hash.h"

namespace crypto {

namespace {

// Fast hash of two adjacent hashes; the result may replace either of them.
inline void hash_pair(const hash* pair, hash& out) { cn_fast_hash(pair, 2 * sizeof(hash), out); }

// Largest power of two strictly below count (count >= 3). The shift-or steps run over the whole
// width of size_t: stopping early leaves stray low bits and lets hashes fall out of the tree.
size_t tree_width(size_t count) {
  size_t v = count - 1;
  for (unsigned shift = 1; shift < 8 * sizeof(size_t); shift <<= 1) v |= v >> shift;
  return v & ~(v >> 1);
}

}  // namespace

void tree_hash(const hash* hashes, size_t count, hash& root) {
  if (count == 0) {
    std::memset(root.data, 0, sizeof(root.data));
    return;
  }
  if (count == 1) {
    root = hashes[0];
    return;
  }
  if (count == 2) {
    hash_pair(hashes, root);
    return;
  }

  size_t cnt = tree_width(count);
  // The count is bounded only by what a block blob carries, so the array lives on the heap.
  std::vector<hash> work(cnt);
  const size_t unpaired = 2 * cnt - count;
  std::memcpy(work.data(), hashes, unpaired * sizeof(hash));
  for (size_t i = unpaired, j = unpaired; j < cnt; i += 2, ++j) hash_pair(hashes + i, work[j]);

  while (cnt > 2) {
    cnt /= 2;
    for (size_t j = 0; j < cnt; ++j) hash_pair(&work[2 * j], work[j]);
  }
  hash_pair(work.data(), root);
}

}  // namespace crypto
