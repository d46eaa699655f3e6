/*
 * Runs refreshes against a fake node and checks the three ways their outcome shows: recorded
 * events, printed text and the returned string, which is empty on success. Each test first shapes
 * the chain with payments and empty blocks, or sets a hook that replaces some of the node's
 * answers, and then calls refresh. Balances and transfer rows are read afterwards, since they
 * reflect only blocks already fetched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "frontend_test_support.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "vedurorovora/hash_text.h"
#include "vedurorovora/simple_wallet.h"

using namespace frontend_tests;

namespace {

// Carriage return, 64 spaces, carriage return: on a terminal this blanks a progress line of up to
// 64 characters and leaves the cursor at its start. The texts expected for failed refreshes do not
// contain it.
const std::string wipe = "\r" + std::string(64, ' ') + "\r";

struct refresh_fixture : ::testing::Test {
  // Runs after all members are built, so the node, the folder and the wallet exist. The address is
  // parsed once because payments need its keys, not its text.
  refresh_fixture() {
    EXPECT_TRUE(wallet.new_wallet(dir.path("wallet"), "pw"));
    addr = parse_address(wallet.get_address());
  }
  wallet_tests::fake_node node;
  wallet_tests::scratch_dir dir;
  event_recorder events;
  dravenholt::simple_wallet wallet{&events, node.address()};
  dravenholt::account_public_address addr{};
};

TEST_F(refresh_fixture, events_carry_heights_ids_and_amounts_in_chain_order) {
  const dravenholt::transaction pay = wallet_tests::make_payment(addr, {7000, 30}, 1);
  const crypto::hash id1 = node.add_block(pay);
  const crypto::hash id2 = node.add_empty_block();
  ASSERT_EQ("", wallet.refresh());
  const std::vector<event_record> e = events.events();
  // Two outputs of one payment plus two blocks make four events; the empty block adds only its
  // own.
  ASSERT_EQ(4u, e.size());
  const std::string pay_id = dravenholt::hash_to_text(dravenholt::get_transaction_hash(pay));
  EXPECT_TRUE(is_id_text(pay_id));
  // Outputs of a block come before the block itself.
  EXPECT_EQ("received", e[0].kind);
  EXPECT_EQ(1u, e[0].height);
  EXPECT_EQ(pay_id, e[0].id);
  EXPECT_EQ(7000u, e[0].amount);
  EXPECT_EQ(0u, e[0].out_index);
  EXPECT_EQ("received", e[1].kind);
  EXPECT_EQ(30u, e[1].amount);
  EXPECT_EQ(1u, e[1].out_index);
  EXPECT_EQ("block", e[2].kind);
  EXPECT_EQ(1u, e[2].height);
  EXPECT_EQ(dravenholt::hash_to_text(id1), e[2].id);
  EXPECT_EQ("block", e[3].kind);
  EXPECT_EQ(2u, e[3].height);
  EXPECT_EQ(dravenholt::hash_to_text(id2), e[3].id);
  for (const event_record& r : e) EXPECT_TRUE(is_id_text(r.id)) << r.id;
}

TEST_F(refresh_fixture, a_transaction_without_its_public_key_is_reported_skipped) {
  dravenholt::transaction keyless = wallet_tests::make_payment(addr, {500}, 1);
  // Must come before the block is added and before the hash is taken below, because the extra is
  // part of the transaction and clearing it changes the id.
  keyless.extra.clear();
  // The first transaction has no outputs, so the check for no "received" events depends on the
  // keyless one alone.
  node.add_block(wallet_tests::make_payment(addr, {}, 1), {keyless});
  ASSERT_EQ("", wallet.refresh());
  const std::vector<event_record> skipped = events.of_kind("skipped");
  ASSERT_EQ(1u, skipped.size());
  EXPECT_EQ(1u, skipped[0].height);
  EXPECT_EQ(dravenholt::hash_to_text(dravenholt::get_transaction_hash(keyless)), skipped[0].id);
  EXPECT_TRUE(events.of_kind("received").empty());
}

TEST_F(refresh_fixture, success_prints_the_count_and_the_balances) {
  node.add_block(wallet_tests::make_payment(addr, {2000000000000}, 1));
  // With the paying block this makes the 11 blocks of the first count, and the ten on top let the
  // output unlock. Amounts have 12 decimals, so 2000000000000 prints as 2.000000000000.
  for (int i = 0; i < 10; ++i) node.add_empty_block();
  {
    stdout_capture out;
    ASSERT_EQ("", wallet.refresh());
    EXPECT_EQ("Starting refresh...\n" + wipe +
                  "Refresh done, blocks received: 11\n"
                  "balance: 2.000000000000, unlocked balance: 2.000000000000\n",
              out.take());
  }
  // Nothing new: the count is 0, the balance line still comes.
  stdout_capture out;
  ASSERT_EQ("", wallet.refresh());
  EXPECT_EQ("Starting refresh...\n" + wipe +
                "Refresh done, blocks received: 0\n"
                "balance: 2.000000000000, unlocked balance: 2.000000000000\n",
            out.take());
}

TEST_F(refresh_fixture, balances_and_transfer_rows_follow_the_wallet) {
  EXPECT_EQ("0.000000000000", wallet.get_balance());
  EXPECT_EQ("0.000000000000", wallet.get_unlocked_balance());
  EXPECT_TRUE(wallet.get_transfers().empty());

  dravenholt::transaction pay = wallet_tests::make_payment(addr, {1500000000000, 25}, 1);
  // Set before the block is added, since it changes the id that the rows are compared with below.
  pay.unlock_time = 14;
  node.add_block(pay);
  for (int i = 0; i < 10; ++i) node.add_empty_block();
  ASSERT_EQ("", wallet.refresh());
  // Locked until the chain holds 14 blocks; the fake chain holds 12.
  EXPECT_EQ("1.500000000025", wallet.get_balance());
  // The payment already has ten blocks on top, so only its own unlock time still holds it back.
  EXPECT_EQ("0.000000000000", wallet.get_unlocked_balance());
  const std::vector<WalletTransfer> rows = wallet.get_transfers();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("1.500000000000", rows[0].amount);
  EXPECT_EQ("0.000000000025", rows[1].amount);
  for (const WalletTransfer& row : rows) {
    EXPECT_FALSE(row.spent);
    EXPECT_EQ(0u, row.globalOutputIndex);  // the first output of each amount
    EXPECT_EQ(dravenholt::hash_to_text(dravenholt::get_transaction_hash(pay)), row.transactionId);
    EXPECT_EQ(14u, row.unlockTime);
  }
  // Two more blocks bring the chain from 12 to 14, exactly the unlock time, and the next refresh
  // must show both outputs as unlocked.
  node.add_empty_block();
  node.add_empty_block();
  ASSERT_EQ("", wallet.refresh());
  EXPECT_EQ("1.500000000025", wallet.get_unlocked_balance());
}

TEST_F(refresh_fixture, a_busy_node_gives_the_busy_text) {
  node.set_hook([](const std::string& path, const std::string&, std::string& reply) {
    // Returning false leaves a request to the node's normal answer; returning true sends the reply
    // filled in here.
    if (path != "/getblocks.bin") return false;
    dravenholt::COMMAND_RPC_GET_BLOCKS_FAST::response res;
    res.status = dravenholt::CORE_RPC_STATUS_BUSY;
    reply = wallet_tests::fake_node::to_binary(res);
    return true;
  });
  stdout_capture out;
  // The returned text has no full stop; the printed line adds one before the block count.
  EXPECT_EQ("daemon is busy. Please try later", wallet.refresh());
  EXPECT_EQ("Starting refresh...\nError: refresh failed: daemon is busy. Please try later. Blocks received: 0\n",
            out.take());
}

TEST_F(refresh_fixture, a_node_status_other_than_ok_is_a_refresh_error_that_keeps_earlier_blocks) {
  // Each answer holds the wallet's top block and one new one.
  node.set_batch(2);
  node.add_empty_block();
  node.add_empty_block();
  int answered = 0;
  node.set_hook([&answered](const std::string& path, const std::string&, std::string& reply) {
    // The counter rises only for block requests, because || stops at the first true side. Answers
    // 1 and 2 each bring one new block and the third fails, which gives "Blocks received: 2".
    if (path != "/getblocks.bin" || ++answered <= 2) return false;
    dravenholt::COMMAND_RPC_GET_BLOCKS_FAST::response res;
    res.status = "Failed";
    reply = wallet_tests::fake_node::to_binary(res);
    return true;
  });
  // Level 0 is the lowest used in these tests, so finding the line shows that it is logged even
  // there.
  wallet_tests::log_capture log(0);
  stdout_capture out;
  // The caller gets the short result, while the printed line carries the more exact "failed to get
  // blocks".
  EXPECT_EQ("refresh error", wallet.refresh());
  const std::string printed = out.take();
  EXPECT_EQ("Starting refresh...\nError: refresh failed: failed to get blocks. Blocks received: 2\n", printed);
  EXPECT_TRUE(log.contains("refresh error: "));
  EXPECT_EQ(2u, events.of_kind("block").size());
}

using simple_wallet_refresh_without_node = wallet_without_node;
// The same failure during a transfer returns this text with a full stop at its end, so the two
// strings are not interchangeable.
TEST_F(simple_wallet_refresh_without_node, without_a_node_gives_the_connection_text_without_a_full_stop) {
  stdout_capture out;
  EXPECT_EQ("no connection to daemon. Please, make sure daemon is running", wallet.refresh());
  EXPECT_EQ("Starting refresh...\nError: refresh failed: no connection to daemon. Please, make sure daemon is "
            "running. Blocks received: 0\n",
            out.take());
}

}  // namespace
