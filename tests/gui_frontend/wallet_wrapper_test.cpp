/*
 * Drives a WalletWrapper against a fake node and a delegate that records the events it is given.
 * The fixture creates a wallet and can fund it with blocks on the node; a test then calls refresh
 * and checks the recorded events, the balances and the transfer rows. Nothing added to the node
 * shows in the wallet before a refresh. Other tests check that arguments and results pass through
 * the wrapper unchanged, and that calls from several threads at once neither fail nor show a
 * half-updated list.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "test_delegate.h"
#include "vedurorovora/hash_text.h"
#include "wallet/account.h"
#include "wrapper/wallet_wrapper.h"

using namespace frontend_tests;

namespace {

// The order of the members matters: path needs dir, and wrapper takes the delegate's address and
// the node's, so both must exist before it. Destruction runs backwards, so the wrapper goes while
// the delegate and the node are still there. The constructor's body creates the wallet once all
// members are ready.
struct wrapper_fixture : ::testing::Test {
  wrapper_fixture() { EXPECT_TRUE(wrapper.generate(path, "pw")); }
  // Adds eleven blocks: one that pays the amounts to the wallet and ten empty ones on top, after
  // which a refresh shows the funds as unlocked. The caller must still refresh.
  void fund(const std::vector<uint64_t>& amounts) {
    node.add_block(wallet_tests::make_payment(parse_address(wrapper.address()), amounts, node.height()));
    for (int i = 0; i < 10; ++i) node.add_empty_block();
  }
  wallet_tests::fake_node node;
  wallet_tests::scratch_dir dir;
  const std::string path = dir.path("wallet");
  test_delegate delegate;
  WalletWrapper wrapper{&delegate, node.address()};
};

TEST_F(wrapper_fixture, events_reach_the_delegate_which_may_read_the_wallet_from_inside_them) {
  delegate.reader = &wrapper;
  fund({3000000000000, 20});
  ASSERT_EQ("", wrapper.refresh());
  const std::vector<event_record> e = delegate.recorded();
  // Two received events and eleven block events, one for the paying block and one for each of the
  // ten empty ones. The outputs are reported before the block that holds them, so e[2] is height 1
  // and e[12] is height 11.
  ASSERT_EQ(13u, e.size());
  EXPECT_EQ("received", e[0].kind);
  EXPECT_EQ(3000000000000u, e[0].amount);
  EXPECT_EQ("received", e[1].kind);
  EXPECT_EQ(1u, e[1].out_index);
  for (size_t i = 2; i < e.size(); ++i) {
    EXPECT_EQ("block", e[i].kind);
    EXPECT_EQ(i - 1, e[i].height);
  }
  for (const event_record& r : e) EXPECT_TRUE(is_id_text(r.id)) << r.id;
  // Read on the refresh's thread while it held the wallet: each read saw the output just added.
  EXPECT_EQ((std::vector<size_t>{1, 2}), delegate.transfer_counts_read);
  EXPECT_EQ((std::vector<std::string>{"3.000000000000 0.000000000000", "3.000000000020 0.000000000000"}),
            delegate.balances_read);
  EXPECT_EQ("3.000000000020", wrapper.unlockedBalance());
  EXPECT_TRUE(wrapper.save());
}

TEST_F(wrapper_fixture, a_spend_reaches_the_delegate_with_the_amount_received) {
  fund({5000000000000});
  ASSERT_EQ("", wrapper.refresh());
  dravenholt::account_base other;
  other.generate();
  ASSERT_EQ("", wrapper.transfer({"0", other.get_public_address_str(), "1"}));
  std::string blob;
  // The node keeps a sent transaction as hex text. It is turned back into a transaction so that it
  // can be put into a block.
  ASSERT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(node.sent_txs().back(), blob));
  dravenholt::transaction sent;
  ASSERT_TRUE(dravenholt::parse_and_validate_tx_from_blob(blob, sent));
  // This block pays nobody and only carries the sent transaction; the following refresh finds the
  // spend there.
  node.add_block(wallet_tests::make_payment(dravenholt::account_public_address{}, {}, node.height()), {sent});
  ASSERT_EQ("", wrapper.refresh());
  std::vector<event_record> received, spent;
  for (const event_record& r : delegate.recorded()) {
    // The funding block is at height 1. The filter leaves out anything received later, such as the
    // change from sending 1 out of 5.
    if (r.kind == "received" && r.height == 1) received.push_back(r);
    if (r.kind == "spent") spent.push_back(r);
  }
  ASSERT_EQ(1u, received.size());
  ASSERT_EQ(1u, spent.size());
  // A spent event names the output by the transaction and index it was received with; the
  // transaction that spends it is given separately as spending_id.
  EXPECT_EQ(received[0].id, spent[0].id);
  EXPECT_EQ(received[0].out_index, spent[0].out_index);
  EXPECT_EQ(received[0].amount, spent[0].amount);
  EXPECT_EQ(dravenholt::hash_to_text(dravenholt::get_transaction_hash(sent)), spent[0].spending_id);
  const std::vector<WalletTransfer> rows = wrapper.transfers();
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].spent);
  EXPECT_EQ("5.000000000000", rows[0].amount);
}

// Each number from 7 to 14 is used once, so two arguments swapped on the way to the delegate would
// show. The empty ids must arrive as empty strings.
TEST_F(wrapper_fixture, event_arguments_are_handed_on_unchanged_also_when_empty) {
  WalletCallback& callback = wrapper;
  callback.onNewBlock(7, "");
  callback.onMoneyReceived(8, "", 9, 10);
  callback.onMoneySpent(11, "paying", 12, "", 13);
  callback.onSkipTransaction(14, "skip");
  const std::vector<event_record> e = delegate.recorded();
  ASSERT_EQ(4u, e.size());
  EXPECT_EQ("block", e[0].kind);
  EXPECT_EQ(7u, e[0].height);
  EXPECT_EQ("", e[0].id);
  EXPECT_EQ("received", e[1].kind);
  EXPECT_EQ(8u, e[1].height);
  EXPECT_EQ(9u, e[1].amount);
  EXPECT_EQ(10u, e[1].out_index);
  EXPECT_EQ("spent", e[2].kind);
  EXPECT_EQ(11u, e[2].height);
  EXPECT_EQ("paying", e[2].id);
  EXPECT_EQ(12u, e[2].out_index);
  EXPECT_EQ("", e[2].spending_id);
  EXPECT_EQ(13u, e[2].amount);
  EXPECT_EQ("skipped", e[3].kind);
  EXPECT_EQ(14u, e[3].height);
  EXPECT_EQ("skip", e[3].id);
}

TEST_F(wrapper_fixture, results_come_back_unchanged) {
  EXPECT_TRUE(wrapper.isDaemonRunning());
  const std::string address = wrapper.address();
  ASSERT_TRUE(wrapper.close());
  // The same wrapper opens a wallet again.
  ASSERT_TRUE(wrapper.open(path, "pw"));
  EXPECT_EQ(address, wrapper.address());
  EXPECT_FALSE(wrapper.open(path, "wrong"));
  // The path already holds a wallet, and generate must refuse it; the open that follows with the
  // right password shows that the wallet is still usable.
  EXPECT_FALSE(wrapper.generate(path, "pw"));
  ASSERT_TRUE(wrapper.open(path, "pw"));
  EXPECT_EQ("wrong number of arguments", wrapper.transfer({"0"}));
  // With a directory in the place of the wallet file, the wallet can no longer be written there,
  // so both save and close must report failure.
  boost::filesystem::remove(path);
  boost::filesystem::create_directory(path);
  EXPECT_FALSE(wrapper.save());
  EXPECT_FALSE(wrapper.close());
}

TEST_F(wrapper_fixture, refresh_send_open_and_node_checks_from_several_threads_run_one_at_a_time) {
  delegate.reader = &wrapper;
  // Eight separate outputs serve four transfers of 0.1. No sent transaction is put into a block in
  // this test, so change does not come back and every transfer has to draw on these coins.
  fund(std::vector<uint64_t>(8, 1000000000000));
  ASSERT_EQ("", wrapper.refresh());
  // One thread below reopens the wallet from its file. Without this save the file would be the one
  // written before the funding, and a transfer after a reopen could find no money.
  ASSERT_TRUE(wrapper.save());
  dravenholt::account_base other;
  other.generate();
  const std::string to = other.get_public_address_str();

  // The threads count their failures here, and the main thread checks the total once after joining
  // them.
  std::atomic<int> failures{0};
  const int rounds = 4;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) {
      node.add_empty_block();
      if (!wrapper.refresh().empty()) ++failures;
      wrapper.save();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i)
      if (!wrapper.transfer({"0", to, "0.1"}).empty()) ++failures;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i)
      if (!wrapper.open(path, "pw")) ++failures;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 4 * rounds; ++i) {
      if (!wrapper.isDaemonRunning()) ++failures;
      wrapper.balance();
      wrapper.transfers();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  // Each of the four transfers must have reached the node exactly once.
  EXPECT_EQ(static_cast<size_t>(rounds), node.sent_txs().size());
  EXPECT_EQ("", wrapper.refresh());
}

// The list is read over and over, through nothing but transfers(), while a refresh on another
// thread appends the outputs it receives: every read is a whole list of that moment.
TEST_F(wrapper_fixture, transfers_read_beside_a_refresh_that_records_outputs_are_whole_lists) {
  const int rounds = 4;
  std::atomic<bool> done{false};
  // Only the reader thread touches this until join; the checks come after it, so no lock is
  // needed.
  std::vector<size_t> sizes;
  std::thread reader([&] {
    // The body runs before done is tested, so at least one size is recorded even if all the
    // refreshes finish first.
    do {
      const std::vector<WalletTransfer> rows = wrapper.transfers();
      // Repeated sizes are dropped: reads of 0, 0, 1 and 3 rows leave 0, 1, 3. The strict
      // comparison at the end therefore fails only if the list ever shrank.
      if (sizes.empty() || sizes.back() != rows.size()) sizes.push_back(rows.size());
      for (const WalletTransfer& row : rows) EXPECT_EQ("0.000000000700", row.amount);
    } while (!done.load());
  });
  // Collects the results of all refreshes for one check after the join. An ASSERT inside the loop
  // would return while the reader thread is still joinable, and destroying such a thread ends the
  // program.
  std::string errors;
  for (int i = 0; i < rounds; ++i) {
    node.add_block(wallet_tests::make_payment(parse_address(wrapper.address()), {700}, node.height()));
    errors += wrapper.refresh();
  }
  done = true;
  reader.join();
  EXPECT_EQ("", errors);
  ASSERT_FALSE(sizes.empty());
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LT(sizes[i - 1], sizes[i]);
  // The reader's last read may have come before the last refresh added its output, so fewer than
  // four rows are allowed here; the next check reads the final list.
  EXPECT_LE(sizes.back(), static_cast<size_t>(rounds));
  EXPECT_EQ(static_cast<size_t>(rounds), wrapper.transfers().size());
}

}  // namespace
