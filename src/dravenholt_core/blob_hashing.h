// Blobs of transactions and blocks, and the hashes that identify them: prefix hashes,
// transaction ids, block hashing blobs, Merkle roots, block ids and the proof-of-work hash.
//
// Parsing accepts exactly one canonical value per blob, so a transaction or block has one blob
// and one id. A record that cannot be written (a version above 1, a signature list that does
// not match the inputs) has no blob, id or hash: the boolean forms return false and leave their
// outputs untouched, the value forms return the empty blob or null_hash. Nothing keeps state;
// every function is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "crypto/hash.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "dravenholt_core/serialization/serialization.h"
#include "dravenholt_core/serialization/varint.h"

namespace dravenholt {

// Writes value in the binary form. blob gets everything written, also when writing failed;
// callers that hash or send it must check the result first.
template <class T>
bool t_serializable_object_to_blob(const T& value, blobdata& blob) {
  return serialization::dump_binary(value, blob);
}

bool tx_to_blob(const transaction& tx, blobdata& blob);
blobdata tx_to_blob(const transaction& tx);  // empty when the transaction cannot be written
bool block_to_blob(const block& b, blobdata& blob);
blobdata block_to_blob(const block& b);  // empty when the block cannot be written

// The blob must be exactly one transaction in canonical form; anything else is refused with the
// line "Failed to parse transaction from blob". tx then holds what was read before the failure.
// Never throws for bad input.
bool parse_and_validate_tx_from_blob(const blobdata& blob, transaction& tx);
// Also gives the id (the hash of the blob as received) and the prefix hash; both are written
// only on success.
bool parse_and_validate_tx_from_blob(const blobdata& blob, transaction& tx, crypto::hash& tx_hash,
                                     crypto::hash& tx_prefix_hash);
// The same for a block, with the line "Failed to parse block from blob". No id is computed.
bool parse_and_validate_block_from_blob(const blobdata& blob, block& b);

void get_blob_hash(const blobdata& blob, crypto::hash& h);
crypto::hash get_blob_hash(const blobdata& blob);

// The hash that the ring signatures sign: version, unlock time, inputs, outputs, extra.
bool get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h);
crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx);

// The transaction id: the hash of the whole blob, signatures included.
bool get_transaction_hash(const transaction& tx, crypto::hash& h);
bool get_transaction_hash(const transaction& tx, crypto::hash& h, size_t& blob_size);
crypto::hash get_transaction_hash(const transaction& tx);

// Header, Merkle root, then the varint of the transaction count (coinbase included).
bool get_block_hashing_blob(const block& b, blobdata& blob);
blobdata get_block_hashing_blob(const block& b);

// Merkle root of the coinbase id followed by tx_hashes.
bool get_tx_tree_hash(const block& b, crypto::hash& root);
crypto::hash get_tx_tree_hash(const block& b);
// Merkle root of ids in order; an empty list gives null_hash.
void get_tx_tree_hash(const std::vector<crypto::hash>& ids, crypto::hash& root);
crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& ids);

// The block id: the hash of the hashing blob with its varint length in front.
bool get_block_hash(const block& b, crypto::hash& h);
crypto::hash get_block_hash(const block& b);

// The proof-of-work hash: CryptoNight of the hashing blob. height has no effect. Needs the
// slow hash's 2 MiB scratchpad on the calling thread's stack.
bool get_block_longhash(const block& b, crypto::hash& h, uint64_t height);
crypto::hash get_block_longhash(const block& b, uint64_t height);

// The height carried by the coinbase input; 0, with an error line, when the coinbase does not
// hold exactly one txin_gen.
uint64_t get_block_height(const block& b);

}  // namespace dravenholt
