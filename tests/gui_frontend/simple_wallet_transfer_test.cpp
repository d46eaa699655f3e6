/*
 * Sends transfers through the front end to a fake node and checks the returned string, the printed
 * line, the stored files and the events that follow. A fixture creates the wallet and a second
 * account to pay; fund() gives the wallet 7 spendable coins and must run before a test that sends.
 * Tests then read the transaction back from the node, because its id is not known beforehand.
 * Failures are provoked through the words given, the node's status or a blocked cache file.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "frontend_test_support.h"
#include "string_tools.h"
#include "vedurorovora/hash_text.h"
#include "vedurorovora/simple_wallet.h"
#include "wallet/account.h"

using namespace frontend_tests;

namespace {

// 64 hex digits, that is 32 bytes once decoded.
const std::string pid = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct transfer_fixture : ::testing::Test {
  transfer_fixture() {
    EXPECT_TRUE(wallet.new_wallet(path, "pw"));
    dravenholt::account_base other;
    other.generate();
    to = other.get_public_address_str();
  }
  // Two outputs of 3 and 4 coins, spendable after ten more blocks.
  void fund() {
    funding = wallet_tests::make_payment(parse_address(wallet.get_address()), {3000000000000, 4000000000000},
                                         node.height());
    node.add_block(funding);
    for (int i = 0; i < 10; ++i) node.add_empty_block();
    ASSERT_EQ("", wallet.refresh());
    events.clear();
  }
  dravenholt::transaction last_sent() {
    const std::vector<std::string> sent = node.sent_txs();
    dravenholt::transaction tx;
    EXPECT_FALSE(sent.empty());
    // EXPECT does not stop the function, and back() on an empty vector is undefined, so an empty
    // transaction is returned instead.
    if (sent.empty()) return tx;
    std::string blob;
    EXPECT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(sent.back(), blob));
    EXPECT_TRUE(dravenholt::parse_and_validate_tx_from_blob(blob, tx));
    return tx;
  }

  wallet_tests::fake_node node;
  wallet_tests::scratch_dir dir;
  const std::string path = dir.path("wallet");
  event_recorder events;
  dravenholt::simple_wallet wallet{&events, node.address()};
  std::string to;
  dravenholt::transaction funding;
};

TEST_F(transfer_fixture, a_sent_transfer_is_printed_stored_and_later_seen_spent_in_a_block) {
  fund();
  stdout_capture out;
  ASSERT_EQ("", wallet.transfer({"0", to, "1.5"}));
  const dravenholt::transaction sent = last_sent();
  const std::string sent_id = dravenholt::hash_to_text(dravenholt::get_transaction_hash(sent));
  EXPECT_EQ("Money successfully sent, transaction " + sent_id + "\n", out.take());
  EXPECT_EQ(0u, sent.unlock_time);

  // Stored at once: another front end reading the files sees the spent output.
  {
    // A separate recorder keeps this second front end from adding events to the ones checked
    // below.
    event_recorder other_events;
    dravenholt::simple_wallet other(&other_events, node.address());
    ASSERT_TRUE(other.open_wallet(path, "pw"));
    const std::vector<WalletTransfer> rows = other.get_transfers();
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(1, std::count_if(rows.begin(), rows.end(), [](const WalletTransfer& r) { return r.spent; }));
    // Equal balances show that the files hold the same state as the wallet in memory, before the
    // transfer is in any block.
    EXPECT_EQ(wallet.get_balance(), other.get_balance());
  }

  // In a block, the spend and the change come back as events.
  node.add_block(wallet_tests::make_payment(dravenholt::account_public_address{}, {}, node.height()), {sent});
  ASSERT_EQ("", wallet.refresh());
  const std::vector<event_record> spent = events.of_kind("spent");
  ASSERT_EQ(1u, spent.size());
  EXPECT_EQ(dravenholt::hash_to_text(dravenholt::get_transaction_hash(funding)), spent[0].id);
  EXPECT_EQ(sent_id, spent[0].spending_id);
  // Either output may have been chosen, so the amount is looked up by the reported index and not
  // fixed at 3 or 4 coins.
  EXPECT_EQ(funding.vout[spent[0].out_index].amount, spent[0].amount);
  // The first block is at height 0, the funding at 1 and the ten empty blocks at 2 to 11, so this
  // one is at 12.
  EXPECT_EQ(12u, spent[0].height);
  const std::vector<event_record> received = events.of_kind("received");
  ASSERT_FALSE(received.empty());
  // Change may arrive as several outputs, so they are summed. All must carry the id of the
  // transfer, as fund() cleared the earlier events.
  uint64_t change = 0;
  for (const event_record& r : received) {
    EXPECT_EQ(sent_id, r.id);
    change += r.amount;
  }
  // Out of the 3 or 4 coins: 1.5 sent, 0.005 fee, and the change's last digit (0.005, not above
  // the fee) added to the fee.
  EXPECT_EQ(spent[0].amount - 1500000000000 - 5000000000 - 5000000000, change);

  // The spent output is listed once, marked.
  const std::vector<WalletTransfer> rows = wallet.get_transfers();
  // The two funded outputs stay listed, and each change output adds a row.
  EXPECT_EQ(2u + received.size(), rows.size());
  EXPECT_EQ(1, std::count_if(rows.begin(), rows.end(), [](const WalletTransfer& r) { return r.spent; }));
}

TEST_F(transfer_fixture, a_payment_id_goes_into_the_extra) {
  fund();
  ASSERT_EQ("", wallet.transfer({"0", to, "1", pid}));
  const dravenholt::transaction sent = last_sent();
  std::string id_bytes;
  ASSERT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(pid, id_bytes));
  // A zero byte followed by the 32 bytes of the id. The count constructor is needed because a "\0"
  // literal would convert to an empty string.
  const std::string nonce = std::string(1, '\0') + id_bytes;
  const std::string extra(sent.extra.begin(), sent.extra.end());
  EXPECT_NE(std::string::npos, extra.find(nonce));
}

TEST_F(transfer_fixture, the_failures_of_the_send_come_back_as_texts) {
  fund();
  struct send_case {
    const char* name;
    std::vector<std::string> words;
    std::string status;
    std::string result;  // "*" stands for the id of the transaction sent
  };
  // No row may use up coins, since each one relies on the full 7 being available. In "money", 7
  // plus the fee of 0.005 is 7.005, just above that.
  const send_case cases[] = {
      {"words", {"0", to}, "OK", "wrong number of arguments"},
      {"money", {"0", to, "7"}, "OK",
       "not enough money to transfer, available only 7.000000000000, transaction amount 7.005000000000 = "
       "7.000000000000 + 0.005000000000 (fee)"},
      // The test node answers no request for decoys.
      {"decoys", {"1", to, "1"}, "OK", "no connection to daemon. Please, make sure daemon is running."},
      {"rejected", {"0", to, "1"}, "Failed", "transaction * was rejected by daemon with status \"Failed\""},
      {"busy", {"0", to, "1"}, "BUSY", "daemon is busy. Please try later"},
  };
  for (const send_case& c : cases) {
    SCOPED_TRACE(c.name);
    node.send_status = c.status;
    const size_t sent_before = node.sent_txs().size();
    stdout_capture out;
    const std::string result = wallet.transfer(c.words);
    std::string expected = c.result;
    const size_t star = expected.find('*');
    // The id exists only after the send, so the star is replaced here from the transaction that
    // the node received, even though it was refused.
    if (star != std::string::npos)
      expected.replace(star, 1, dravenholt::hash_to_text(dravenholt::get_transaction_hash(last_sent())));
    EXPECT_EQ(expected, result);
    const std::string printed = out.take();
    // Printed and returned texts differ only for "words", where the printed one adds the counts.
    // Wrapping the literal in std::string compares contents, not pointers.
    const std::string line = "Error: " + (c.name == std::string("words")
                                              ? "wrong number of arguments, expected at least 3, got 2"
                                              : expected) + "\n";
    EXPECT_EQ(line, printed);
    // A refused transaction still reached the node and counts there; the rows with status "OK"
    // fail before anything is sent.
    EXPECT_EQ(c.status == "OK" ? sent_before : sent_before + 1, node.sent_txs().size());
  }
  // Nothing was spent.
  EXPECT_EQ("7.000000000000", wallet.get_unlocked_balance());
}

TEST_F(transfer_fixture, a_store_that_fails_after_sending_is_printed_and_the_transfer_counts_as_sent) {
  fund();
  boost::filesystem::remove(path);
  // As the cache path is now a folder, the store cannot replace it. The wallet in memory is
  // untouched and can still send.
  boost::filesystem::create_directory(path);
  stdout_capture out;
  EXPECT_EQ("", wallet.transfer({"0", to, "1"}));
  const std::string printed = out.take();
  EXPECT_EQ(0u, printed.find("Money successfully sent, transaction <")) << printed;
  // The leading line end shows that the error follows the success line on a line of its own.
  EXPECT_NE(std::string::npos, printed.find("\nError: failed to save file \"" + path + "\"\n")) << printed;
}

using simple_wallet_transfer_without_node = wallet_without_node;
TEST_F(simple_wallet_transfer_without_node, without_a_node_nothing_is_parsed) {
  stdout_capture out;
  // One word is too few for a transfer, so a parser reached first would have returned "wrong
  // number of arguments".
  EXPECT_EQ("cannot connect to daemon", wallet.transfer({"x"}));
  const std::string printed = out.take();
  EXPECT_EQ(0u, printed.find("Error: wallet failed to connect to daemon (")) << printed;
  // Exactly one line end means that no second error was printed after the connection one.
  EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
}

}  // namespace
