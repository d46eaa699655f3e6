/*
 * Checks how ids are derived from the binary form of transactions and blocks. A transaction id
 * hashes the whole blob, and the prefix hash covers the same bytes without the signatures. A block
 * id hashes the header, the tree root over the transaction ids and the transaction count, with a
 * length in front. The expected values are rebuilt here from the written bytes and the basic hash
 * functions. The later tests cover failures: a record that cannot be written has no hash, and
 * outputs passed by the caller keep their content.
 */
#include <gtest/gtest.h>

#include <random>
#include <typeinfo>

#include "dravenholt_core/blob_hashing.h"
#include "test_support.h"

namespace {

using dravenholt::block;
using dravenholt::blobdata;
using dravenholt::transaction;

// Hashes raw bytes directly, which gives the tests a reference that does not pass through the
// record hashing functions.
crypto::hash fast_hash(const std::string& bytes) { return crypto::cn_fast_hash(bytes.data(), bytes.size()); }
std::string bytes_of(const crypto::hash& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof(h)); }

// One key input of three ring members, one key output, three signatures.
transaction key_tx() {
  transaction tx;
  tx.version = 1;
  dravenholt::txin_to_key in;
  in.amount = 5;
  in.key_offsets = {1, 2, 3};
  in.k_image = test::filled<crypto::key_image>(0x40);
  tx.vin.push_back(in);
  dravenholt::tx_out out;
  out.amount = 7;
  dravenholt::txout_to_key target;
  target.key = test::filled<crypto::public_key>(0x10);
  out.target = target;
  tx.vout.push_back(out);
  // The single entry must hold as many signatures as the input has key offsets; with any other
  // number the transaction could not be written and would have no id.
  tx.signatures = {{test::filled<crypto::signature>(1), test::filled<crypto::signature>(2),
                    test::filled<crypto::signature>(3)}};
  return tx;
}

block coinbase_block() {
  block b;
  b.major_version = 1;
  b.timestamp = 1425168608;  // a five-byte varint
  b.prev_id = test::filled<crypto::hash>(0x33);
  b.nonce = 0x12345678;
  b.miner_tx.version = 1;
  dravenholt::txin_gen in;
  in.height = 12;
  b.miner_tx.vin.push_back(in);
  b.miner_tx.extra = {1, 2, 3};
  return b;
}

TEST(blob_hashing, empty_blob_hash_is_keccak_of_nothing) {
  // This is Keccak with its original padding; the standardised SHA3-256 gives another digest even
  // for empty input.
  EXPECT_EQ(test::to_hex(bytes_of(dravenholt::get_blob_hash(blobdata()))),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(blob_hashing, transaction_ids) {
  const transaction tx = key_tx();
  const blobdata blob = dravenholt::tx_to_blob(tx);
  // 9 bytes run from the version to the third key offset, 32 are the key image, 35 the output
  // count, amount, tag and key, 1 the empty extra, and 192 the three signatures.
  ASSERT_EQ(blob.size(), 9 + 32 + 35 + 1 + 192u);
  EXPECT_EQ(dravenholt::get_transaction_hash(tx), fast_hash(blob));
  size_t size = 0;
  crypto::hash id;
  ASSERT_TRUE(dravenholt::get_transaction_hash(tx, id, size));
  EXPECT_EQ(size, blob.size());
  // The prefix hash leaves the signatures out.
  const crypto::hash prefix_hash = fast_hash(blob.substr(0, blob.size() - 192));
  EXPECT_EQ(dravenholt::get_transaction_prefix_hash(tx), prefix_hash);

  transaction parsed;
  crypto::hash parsed_id, parsed_prefix_hash;
  ASSERT_TRUE(dravenholt::parse_and_validate_tx_from_blob(blob, parsed, parsed_id, parsed_prefix_hash));
  EXPECT_EQ(parsed_id, id);
  EXPECT_EQ(parsed_id, dravenholt::get_transaction_hash(parsed));
  EXPECT_EQ(parsed_prefix_hash, prefix_hash);
}

TEST(blob_hashing, failed_parse_leaves_outputs) {
  // The added zero byte is left over after a complete transaction, which is enough to refuse the
  // blob.
  const blobdata blob = dravenholt::tx_to_blob(key_tx()) + '\0';
  transaction parsed;
  crypto::hash id = dravenholt::null_hash, prefix_hash = dravenholt::null_hash;
  test::log_capture log;
  EXPECT_FALSE(dravenholt::parse_and_validate_tx_from_blob(blob, parsed, id, prefix_hash));
  EXPECT_TRUE(log.only_line_ends_with("Failed to parse transaction from blob"));
  EXPECT_EQ(id, dravenholt::null_hash);
  EXPECT_EQ(prefix_hash, dravenholt::null_hash);
}

TEST(blob_hashing, random_transactions_have_one_id) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200; ++i) {
    const blobdata blob = dravenholt::tx_to_blob(test::random_tx(rng));
    transaction parsed;
    crypto::hash id, prefix_hash;
    ASSERT_TRUE(dravenholt::parse_and_validate_tx_from_blob(blob, parsed, id, prefix_hash)) << i;
    // The parser reports the hashes of the bytes it was given, while this call writes the record
    // again. They agree only if the two blobs are identical.
    EXPECT_EQ(id, dravenholt::get_transaction_hash(parsed)) << i;
    EXPECT_EQ(prefix_hash, dravenholt::get_transaction_prefix_hash(parsed)) << i;
  }
}

TEST(blob_hashing, block_hashing_blob_and_id) {
  block b = coinbase_block();
  blobdata header_blob;
  ASSERT_TRUE(dravenholt::t_serializable_object_to_blob(static_cast<const dravenholt::block_header&>(b), header_blob));
  ASSERT_EQ(header_blob.size(), 43u);
  const crypto::hash miner_id = dravenholt::get_transaction_hash(b.miner_tx);

  const blobdata hashing_blob = dravenholt::get_block_hashing_blob(b);
  // 43 header bytes, 32 for the tree root and one for the transaction count, which includes the
  // miner transaction: 1 here and 3 once two ids are added.
  ASSERT_EQ(hashing_blob.size(), 76u);
  EXPECT_EQ(hashing_blob, header_blob + bytes_of(miner_id) + "\x01");
  EXPECT_EQ(dravenholt::get_tx_tree_hash(b), miner_id);
  // The id hashes the hashing blob with its length in front.
  const crypto::hash id = dravenholt::get_block_hash(b);
  // 0x4c is 76, the length of the hashing blob; below 128 it fits a one-byte varint.
  EXPECT_EQ(id, fast_hash("\x4c" + hashing_blob));
  EXPECT_NE(id, fast_hash(hashing_blob));

  const crypto::hash h1 = test::filled<crypto::hash>(0xa0), h2 = test::filled<crypto::hash>(0xc0);
  b.tx_hashes = {h1, h2};
  // The miner transaction's id goes first, ahead of the listed ids; another order would give
  // another root and so another block id.
  const crypto::hash ids[] = {miner_id, h1, h2};
  crypto::hash root;
  crypto::tree_hash(ids, 3, root);
  EXPECT_EQ(dravenholt::get_tx_tree_hash(b), root);
  EXPECT_EQ(dravenholt::get_block_hashing_blob(b), header_blob + bytes_of(root) + "\x03");
}

TEST(blob_hashing, block_height) {
  block b = coinbase_block();
  EXPECT_EQ(dravenholt::get_block_height(b), 12u);

  // A second input makes the height ambiguous even though the first is still valid, so the answer
  // is 0 and the logged line names the block by its id.
  b.miner_tx.vin.push_back(dravenholt::txin_gen());
  {
    test::log_capture log;
    EXPECT_EQ(dravenholt::get_block_height(b), 0u);
    const std::string id = keel::string_tools::pod_to_hex(dravenholt::get_block_hash(b));
    EXPECT_TRUE(log.only_line_ends_with("wrong miner tx in block: <" + id + ">, b.miner_tx.vin.size() != 1"));
  }
  // Back to exactly one input, so the count check passes and the wrong input type is what gets
  // reported.
  b.miner_tx.vin = {dravenholt::txin_to_key()};
  {
    test::log_capture log;
    EXPECT_EQ(dravenholt::get_block_height(b), 0u);
    EXPECT_TRUE(log.only_line_ends_with(std::string("wrong variant type: ") + typeid(dravenholt::txin_to_key).name() +
                                        ", expected " + typeid(dravenholt::txin_gen).name()));
  }
}

// Nothing is hashed over the bytes of a record that could be written only in part.
TEST(blob_hashing, unwritable_records_have_no_hash) {
  transaction tx = key_tx();
  tx.version = 2;
  // The marker differs from null_hash, so an output that was left alone can be told from one that
  // was set to null. The overloads that return the hash do give null_hash on failure.
  const crypto::hash marker = test::filled<crypto::hash>(0x77);
  crypto::hash h = marker;
  size_t size = 99;
  EXPECT_FALSE(dravenholt::get_transaction_hash(tx, h));
  EXPECT_FALSE(dravenholt::get_transaction_hash(tx, h, size));
  EXPECT_FALSE(dravenholt::get_transaction_prefix_hash(tx, h));
  EXPECT_EQ(h, marker);
  EXPECT_EQ(size, 99u);
  EXPECT_EQ(dravenholt::get_transaction_hash(tx), dravenholt::null_hash);
  EXPECT_EQ(dravenholt::get_transaction_prefix_hash(tx), dravenholt::null_hash);

  // The prefix writes but the signatures do not fit the inputs: there is a prefix hash, no id.
  transaction unsigned_tx = key_tx();
  unsigned_tx.signatures[0].pop_back();
  EXPECT_TRUE(dravenholt::get_transaction_prefix_hash(unsigned_tx, h));
  EXPECT_FALSE(dravenholt::get_transaction_hash(unsigned_tx, h));

  block b = coinbase_block();
  // The header is still fine here; the block has no hashing blob because its miner transaction has
  // no id.
  b.miner_tx = unsigned_tx;
  blobdata blob = "kept";
  EXPECT_FALSE(dravenholt::get_block_hashing_blob(b, blob));
  EXPECT_EQ(blob, "kept");
  EXPECT_TRUE(dravenholt::get_block_hashing_blob(b).empty());
  // The successful prefix hash above has overwritten h, so the marker is put back before the next
  // checks.
  h = marker;
  EXPECT_FALSE(dravenholt::get_tx_tree_hash(b, h));
  EXPECT_FALSE(dravenholt::get_block_hash(b, h));
  EXPECT_EQ(h, marker);
  EXPECT_EQ(dravenholt::get_block_hash(b), dravenholt::null_hash);

  block v2 = coinbase_block();
  // Now the coinbase is good and the header is what cannot be written, the other way for a block
  // to have no id.
  v2.major_version = 2;
  EXPECT_FALSE(dravenholt::get_block_hash(v2, h));
  EXPECT_EQ(h, marker);
}

TEST(blob_hashing, id_list_tree_hash) {
  const crypto::hash h1 = test::filled<crypto::hash>(1);
  // A single id is its own root, with no further hashing, and an empty list gives null_hash.
  EXPECT_EQ(dravenholt::get_tx_tree_hash(std::vector<crypto::hash>{h1}), h1);
  EXPECT_EQ(dravenholt::get_tx_tree_hash(std::vector<crypto::hash>{}), dravenholt::null_hash);
}

}  // namespace
