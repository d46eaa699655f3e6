/*
 * Serializes transactions and blocks, parses them back and derives their hashes in layers: an
 * object is written to a blob, and get_blob_hash hashes the blob. For a block, get_tx_tree_hash
 * reduces the transaction ids to a root, get_block_hashing_blob joins it to the header and a
 * count, and get_block_hash hashes the result. The boolean forms pass a failed write up through
 * these layers, and the value forms wrap them.
 */
#include "dravenholt_core/blob_hashing.h"

#include <exception>
#include <sstream>
#include <typeinfo>

#include "crypto/crypto.h"
#include "misc_log.h"

namespace dravenholt {

namespace {

std::string hash_text(const crypto::hash& h) {
  std::ostringstream text;
  crypto::print256(text, h);
  return text.str();
}

// Outside bytes never make the parser throw: a blob too large for memory is refused like any other.
template <class T>
bool parse_blob(const blobdata& blob, T& value) {
  // An oversized allocation throws std::bad_alloc or std::length_error, both derived from
  // std::exception and so turned into a plain refusal.
  try {
    return serialization::parse_binary(blob, value);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool tx_to_blob(const transaction& tx, blobdata& blob) { return t_serializable_object_to_blob(tx, blob); }

blobdata tx_to_blob(const transaction& tx) {
  blobdata blob;
  // A failed write can leave a partial blob, which must not reach the caller as if it were whole.
  if (!tx_to_blob(tx, blob)) blob.clear();
  return blob;
}

bool block_to_blob(const block& b, blobdata& blob) { return t_serializable_object_to_blob(b, blob); }

blobdata block_to_blob(const block& b) {
  blobdata blob;
  if (!block_to_blob(b, blob)) blob.clear();
  return blob;
}

bool parse_and_validate_tx_from_blob(const blobdata& blob, transaction& tx) {
  CHECK_AND_ASSERT_MES(parse_blob(blob, tx), false, "Failed to parse transaction from blob");
  return true;
}

bool parse_and_validate_tx_from_blob(const blobdata& blob, transaction& tx, crypto::hash& tx_hash,
                                     crypto::hash& tx_prefix_hash) {
  if (!parse_and_validate_tx_from_blob(blob, tx)) return false;
  // A parsed transaction always writes back; the check only keeps the promise of the header.
  crypto::hash prefix_hash;
  // Computed into a local before tx_hash is written, so a failure here changes neither output.
  CHECK_AND_ASSERT_MES(get_transaction_prefix_hash(tx, prefix_hash), false,
                       "Failed to parse transaction from blob");
  // The blob is canonical, so hashing it as received equals hashing a re-serialization.
  get_blob_hash(blob, tx_hash);
  tx_prefix_hash = prefix_hash;
  return true;
}

bool parse_and_validate_block_from_blob(const blobdata& blob, block& b) {
  CHECK_AND_ASSERT_MES(parse_blob(blob, b), false, "Failed to parse block from blob");
  return true;
}

void get_blob_hash(const blobdata& blob, crypto::hash& h) { crypto::cn_fast_hash(blob.data(), blob.size(), h); }

crypto::hash get_blob_hash(const blobdata& blob) {
  crypto::hash h;
  get_blob_hash(blob, h);
  return h;
}

// The parameter type makes the template write a transaction_prefix even when a full transaction is
// passed, which keeps the signatures out of the hash.
bool get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h) {
  blobdata blob;
  if (!t_serializable_object_to_blob(tx, blob)) return false;
  get_blob_hash(blob, h);
  return true;
}

crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx) {
  crypto::hash h;
  // h is read only after success, since a failed call does not set it.
  return get_transaction_prefix_hash(tx, h) ? h : null_hash;
}

bool get_transaction_hash(const transaction& tx, crypto::hash& h, size_t& blob_size) {
  blobdata blob;
  if (!tx_to_blob(tx, blob)) return false;
  get_blob_hash(blob, h);
  blob_size = blob.size();
  return true;
}

bool get_transaction_hash(const transaction& tx, crypto::hash& h) {
  size_t blob_size;
  return get_transaction_hash(tx, h, blob_size);
}

crypto::hash get_transaction_hash(const transaction& tx) {
  crypto::hash h;
  return get_transaction_hash(tx, h) ? h : null_hash;
}

bool get_block_hashing_blob(const block& b, blobdata& blob) {
  blobdata out;
  // The cast selects the header's own serialization; passing b as it is would write the whole
  // block.
  if (!t_serializable_object_to_blob(static_cast<const block_header&>(b), out)) return false;
  crypto::hash root;
  if (!get_tx_tree_hash(b, root)) return false;
  out.append(reinterpret_cast<const char*>(&root), sizeof(root));
  // The coinbase is not in tx_hashes but is a leaf of the root, so two listed ids give a count of
  // 3.
  out += tools::get_varint_data(b.tx_hashes.size() + 1);
  blob = std::move(out);
  return true;
}

blobdata get_block_hashing_blob(const block& b) {
  blobdata blob;
  return get_block_hashing_blob(b, blob) ? blob : blobdata();
}

bool get_tx_tree_hash(const block& b, crypto::hash& root) {
  std::vector<crypto::hash> ids;
  ids.reserve(b.tx_hashes.size() + 1);
  crypto::hash miner_id;
  if (!get_transaction_hash(b.miner_tx, miner_id)) return false;
  // The coinbase id goes first; another position would change the root and with it the block id.
  ids.push_back(miner_id);
  ids.insert(ids.end(), b.tx_hashes.begin(), b.tx_hashes.end());
  get_tx_tree_hash(ids, root);
  return true;
}

crypto::hash get_tx_tree_hash(const block& b) {
  crypto::hash root;
  return get_tx_tree_hash(b, root) ? root : null_hash;
}

void get_tx_tree_hash(const std::vector<crypto::hash>& ids, crypto::hash& root) {
  if (ids.empty()) {
    root = null_hash;
    return;
  }
  crypto::tree_hash(ids.data(), ids.size(), root);
}

crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& ids) {
  crypto::hash root;
  get_tx_tree_hash(ids, root);
  return root;
}

bool get_block_hash(const block& b, crypto::hash& h) {
  blobdata hashing_blob;
  if (!get_block_hashing_blob(b, hashing_blob)) return false;
  // The id hashes the hashing blob as a string, its length in front.
  blobdata id_blob;
  // An 80-byte hashing blob becomes 81 bytes, the varint 80 and then the blob. get_block_longhash
  // hashes the blob without that length.
  if (!t_serializable_object_to_blob(hashing_blob, id_blob)) return false;
  get_blob_hash(id_blob, h);
  return true;
}

crypto::hash get_block_hash(const block& b) {
  crypto::hash h;
  return get_block_hash(b, h) ? h : null_hash;
}

uint64_t get_block_height(const block& b) {
  // Must come before vin[0] is read. The 0 returned on failure can also be a real height, so the
  // value alone does not show an error.
  CHECK_AND_ASSERT_MES(b.miner_tx.vin.size() == 1, 0,
                       "wrong miner tx in block: " << hash_text(get_block_hash(b))
                                                   << ", b.miner_tx.vin.size() != 1");
  // Given a pointer, boost::get returns null for another input type instead of throwing.
  const txin_gen* gen = boost::get<txin_gen>(&b.miner_tx.vin[0]);
  CHECK_AND_ASSERT_MES(gen != nullptr, 0,
                       "wrong variant type: " << b.miner_tx.vin[0].type().name() << ", expected "
                                              << typeid(txin_gen).name());
  return gen->height;
}

}  // namespace dravenholt
