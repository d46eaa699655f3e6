// Synchronisation notifications: lists of blocks and packed id lists in both directions.
#include <gtest/gtest.h>

#include <string>

#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "message_test_support.h"

using namespace msg_test;
using namespace dravenholt;

TEST(sync_records, notification_ids) {
  // Both peers must agree on these numbers, so they are spelled out here; they do not simply count
  // up, as 2005 is left out.
  EXPECT_EQ(NOTIFY_NEW_BLOCK::ID, 2001);
  EXPECT_EQ(NOTIFY_NEW_TRANSACTIONS::ID, 2002);
  EXPECT_EQ(NOTIFY_REQUEST_GET_OBJECTS::ID, 2003);
  EXPECT_EQ(NOTIFY_RESPONSE_GET_OBJECTS::ID, 2004);
  EXPECT_EQ(NOTIFY_REQUEST_CHAIN::ID, 2006);
  EXPECT_EQ(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, 2007);
}

TEST(sync_records, new_block_without_hop_reads_zero) {
  portable_storage ps;
  // The only key in the storage: the missing hop reads 0, the missing block section leaves b
  // empty, and the load still succeeds.
  ps.set_value("current_blockchain_height", uint64_t(9), nullptr);
  NOTIFY_NEW_BLOCK::request r;
  ASSERT_TRUE(r.load(ps));
  EXPECT_EQ(r.hop, 0u);
  EXPECT_EQ(r.current_blockchain_height, 9u);
  EXPECT_TRUE(r.b.block.empty());
  EXPECT_TRUE(r.b.txs.empty());
}

TEST(sync_records, empty_block_list_writes_no_key) {
  NOTIFY_RESPONSE_GET_OBJECTS::request r;
  r.current_blockchain_height = 1;
  EXPECT_EQ(stored_keys(r), (std::set<std::string>{"current_blockchain_height=u64"}));
  NOTIFY_RESPONSE_GET_OBJECTS::request back;
  // The stored form has no "blocks" key, so the two elements placed here disappear only if the
  // load clears the list for a missing key.
  back.blocks.resize(2);
  ASSERT_TRUE(from_binary(to_binary(r), back));
  EXPECT_TRUE(back.blocks.empty());
}

TEST(sync_records, blocks_load_in_array_order_with_their_own_txs) {
  portable_storage ps;
  portable_storage::hsection sec = nullptr;
  // Opens the array and points sec at its first entry. Each insert_next_section moves sec on, so
  // the values set after it belong to the new entry.
  auto array = ps.insert_first_section("blocks", sec, nullptr);
  ASSERT_TRUE(array);
  ps.set_value("block", std::string("b0"), sec);
  ps.insert_first_value("txs", std::string("t0"), sec);
  ASSERT_TRUE(ps.insert_next_section(array, sec));
  // Sits between two entries that do have txs, so a list carried over from b0 would show up here
  // as "t0".
  ps.set_value("block", std::string("b1"), sec);  // no "txs"
  ASSERT_TRUE(ps.insert_next_section(array, sec));
  ps.set_value("block", std::string("b2"), sec);
  // The returned handle is what the second value is appended through.
  auto txs = ps.insert_first_value("txs", std::string("t2a"), sec);
  ps.insert_next_value(txs, std::string("t2b"));

  NOTIFY_RESPONSE_GET_OBJECTS::request r;
  ASSERT_TRUE(r.load(ps));
  ASSERT_EQ(r.blocks.size(), 3u);
  auto it = r.blocks.begin();
  EXPECT_EQ(it->block, "b0");
  EXPECT_EQ(it->txs, (std::list<blobdata>{"t0"}));
  ++it;
  EXPECT_EQ(it->block, "b1");
  EXPECT_TRUE(it->txs.empty());
  ++it;
  EXPECT_EQ(it->block, "b2");
  EXPECT_EQ(it->txs, (std::list<blobdata>{"t2a", "t2b"}));
}

TEST(sync_records, id_lists_are_packed_hashes_in_order) {
  const crypto::hash a = hash_n(1), b = hash_n(2);
  // The packed form is the raw hashes end to end with no count in front: a at offset 0, b at
  // offset 32, 64 bytes in all.
  std::string blob(reinterpret_cast<const char*>(&a), 32);
  blob.append(reinterpret_cast<const char*>(&b), 32);
  portable_storage ps;
  ps.set_value("block_ids", blob, nullptr);
  NOTIFY_REQUEST_CHAIN::request r;
  ASSERT_TRUE(r.load(ps));
  EXPECT_EQ(r.block_ids, (std::list<crypto::hash>{a, b}));

  // Stored back it is the same 64 bytes; an empty list leaves no key.
  portable_storage out;
  // Compared byte for byte below, so neither the order nor the packing may change on the way
  // through the list.
  ASSERT_TRUE(r.store(out));
  std::string stored;
  ASSERT_TRUE(out.get_value("block_ids", stored, nullptr));
  EXPECT_EQ(stored, blob);
  EXPECT_TRUE(stored_keys(NOTIFY_REQUEST_CHAIN::request{}).empty());
}
