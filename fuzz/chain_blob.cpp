// Outside bytes into the transaction and block readers; the first byte picks which. The reader
// is canonical, so whatever it accepts must write back to exactly the bytes it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dravenholt_core/blob_hashing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const dravenholt::blobdata blob(reinterpret_cast<const char*>(data) + 1, size - 1);
  dravenholt::blobdata again;
  if (data[0] & 1) {
    dravenholt::block b;
    if (!dravenholt::parse_and_validate_block_from_blob(blob, b)) return 0;
    if (!dravenholt::block_to_blob(b, again) || again != blob) __builtin_trap();
    crypto::hash id;
    if (!dravenholt::get_block_hash(b, id)) __builtin_trap();
  } else {
    dravenholt::transaction tx;
    crypto::hash id, prefix_hash;
    if (!dravenholt::parse_and_validate_tx_from_blob(blob, tx, id, prefix_hash)) return 0;
    if (!dravenholt::tx_to_blob(tx, again) || again != blob) __builtin_trap();
    if (dravenholt::get_transaction_hash(tx) != id) __builtin_trap();
  }
  return 0;
}
