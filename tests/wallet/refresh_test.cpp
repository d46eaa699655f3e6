/*
 * Runs wallet refreshes against fake_node over loopback HTTP and checks what the wallet takes from
 * the chain: balances, transfers, payments, spends and callback counts. A test adds blocks to the
 * node, refreshes, and compares. Both sides start from the genesis block at height 0, so the first
 * added block has height 1 and the genesis block is not counted as fetched. Bad answers come from
 * hooks that reply in the node's place, from edited entries or from id lists that do not fit;
 * chain switches come from pop_to followed by new blocks. Tests that need a fresh wallet for each
 * case build their own beside the fixture's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "fake_node.h"
#include "string_tools.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

using namespace wallet_tests;

namespace {

// Counts the wallet's notifications. The blocks counter also rises for blocks that are appended
// without being scanned, so it follows the length of the chain and not the scanning work.
class counting_callback : public tools::i_wallet2_callback {
public:
  void block_added(uint64_t, const block&) override { ++blocks; }
  void output_received(uint64_t, const transaction&, uint64_t) override { ++received; }
  void output_spent(uint64_t, const transaction&, uint64_t, const transaction&) override { ++spent; }
  int blocks = 0, received = 0, spent = 0;
};

// A wallet with a fresh account, connected to a node that holds just the genesis block. The node
// is declared before the wallet, so it is destroyed after it.
struct refresh_fixture : ::testing::Test {
  refresh_fixture() {
    wallet.get_account().generate();
    wallet.clear();
    wallet.init(node.address(), 24400);
    wallet.callback(&callback);
    // Read after generate, because that call makes the keys this address consists of.
    addr = wallet.get_account().get_keys().m_account_address;
  }
  // Returns its own list, so a test can keep it and use the key images in it after later refreshes
  // have changed the wallet.
  std::vector<tools::wallet2::transfer_details> transfers() {
    std::vector<tools::wallet2::transfer_details> t;
    wallet.get_transfers(t);
    return t;
  }
  // Empty blocks until the outputs so far are spendable.
  void bury() {
    // For example, outputs at height 2 are unlocked once these ten blocks bring the top to height
    // 12.
    for (int i = 0; i < 10; ++i) node.add_empty_block();
  }
  fake_node node;
  tools::wallet2 wallet;
  counting_callback callback;
  account_public_address addr;
};

}  // namespace

// The whole path of money through a refresh: received by a coinbase and by a listed transaction,
// found by payment id, then spent, with the counters checked at each stage.
TEST_F(refresh_fixture, records_outputs_payments_and_spends_of_new_blocks) {
  crypto::hash payment_id;
  ASSERT_TRUE(tools::wallet2::parse_payment_id(std::string(64, 'a'), payment_id));
  node.add_block(make_payment(addr, {7000, 30}, 1));
  // The payment id travels in the extra nonce of this transaction alone, so the 7000 and the 30
  // must not show up among the payments.
  const transaction paid = make_payment(addr, {500}, 2, payment_id_nonce(payment_id));
  node.add_block(make_payment(addr, {}, 2), {paid});
  bury();

  uint64_t fetched = 0;
  bool received = false;
  wallet.refresh(fetched, received);
  // Two paying blocks and the ten from bury.
  EXPECT_EQ(12u, fetched);
  EXPECT_TRUE(received);
  // 7000 + 30 + 500.
  EXPECT_EQ(7530u, wallet.balance());
  EXPECT_EQ(7530u, wallet.unlocked_balance());
  const auto t = transfers();
  ASSERT_EQ(3u, t.size());
  EXPECT_EQ(1u, t[0].m_block_height);
  EXPECT_EQ(0u, t[0].m_global_output_index);  // the first output of amount 7000
  EXPECT_EQ(1u, t[1].m_internal_output_index);
  EXPECT_EQ(2u, t[2].m_block_height);
  EXPECT_EQ(3, callback.received);
  // One call for each block fetched, whether or not it pays the account.
  EXPECT_EQ(12, callback.blocks);
  std::list<tools::wallet2::payment_details> payments;
  wallet.get_payments(payment_id, payments);
  ASSERT_EQ(1u, payments.size());
  EXPECT_EQ(500u, payments.front().m_amount);
  EXPECT_EQ(get_transaction_hash(paid), payments.front().m_tx_hash);

  // A later block spends the 7000.
  node.add_block(make_payment(addr, {}, 13), {make_spend({{t[0].m_key_image, 7000}})});
  // The block at height 13 brings the account nothing, so received turns false, and 7530 - 7000
  // leaves 530.
  wallet.refresh(fetched, received);
  EXPECT_EQ(1u, fetched);
  EXPECT_FALSE(received);
  EXPECT_EQ(530u, wallet.balance());
  EXPECT_EQ(1, callback.spent);

  // Nothing new: one download, nothing fetched.
  wallet.refresh(fetched, received);
  // The node's answer starts with the newest block the wallet named, so it still holds one block
  // here; a block the wallet already has is not counted.
  EXPECT_EQ(0u, fetched);
}

TEST_F(refresh_fixture, secret_keys_never_reach_the_log_of_a_refresh) {
  const dravenholt::account_keys& keys = wallet.get_account().get_keys();
  node.add_block(make_payment(addr, {7000}, 1));
  // Started before both refreshes, so it covers the receipt of the 7000 as well as its spend.
  wallet_tests::log_capture capture(4);
  wallet.refresh();
  const auto t = transfers();
  ASSERT_EQ(1u, t.size());
  node.add_block(make_payment(addr, {}, 2), {make_spend({{t[0].m_key_image, 7000}})});
  wallet.refresh();
  EXPECT_EQ(0u, wallet.balance());
  const std::string log = capture.all();
  // Shows that the log did record the receipt; with an empty log the searches below would pass
  // without proving anything.
  EXPECT_NE(std::string::npos, log.find("Received money")) << log;
  for (const crypto::secret_key* key : {&keys.m_spend_secret_key, &keys.m_view_secret_key}) {
    // A key could leak as hex text or as its raw bytes, so the log is searched for both forms.
    const std::string bytes(reinterpret_cast<const char*>(key), sizeof(*key));
    EXPECT_EQ(std::string::npos, log.find(keel::string_tools::pod_to_hex(*key)));
    EXPECT_EQ(std::string::npos, log.find(bytes));
  }
}

TEST_F(refresh_fixture, short_chain_history_steps_double_after_ten) {
  // With the genesis block this makes 100 blocks, so the top is at height 99.
  for (int i = 0; i < 99; ++i) node.add_empty_block();
  // The node serves at most 20 blocks in an answer by default, so this one refresh has to download
  // several times to reach the top.
  wallet.refresh();
  std::list<crypto::hash> ids;
  // The size adds up as 11 + 5 + 1: eleven ids from 99 to 89, then gaps of 2, 4, 8, 16 and 32 down
  // to 27. A further gap of 64 would pass the start of the chain, so the genesis id closes the
  // list.
  wallet.get_short_chain_history(ids);
  // 99..89 one by one, then 87, 83, 75, 59, 27, then the genesis id.
  ASSERT_EQ(17u, ids.size());
  EXPECT_EQ(tools::wallet2::genesis_id(), ids.back());
}

TEST_F(refresh_fixture, a_block_whose_transactions_do_not_match_its_id_list_fails_the_refresh) {
  const transaction listed = make_payment(addr, {900}, 1);
  const transaction sent = make_payment(addr, {800}, 1);
  struct mismatch_case {
    const char* name;
    std::vector<transaction> txs;
    std::vector<crypto::hash> ids;
  };
  // In each case txs is what the node serves with the block and ids is what the block itself
  // lists. The last case has the right set in the wrong order, so comparing the two as sets would
  // not be enough.
  const mismatch_case cases[] = {
      {"another transaction", {sent}, {get_transaction_hash(listed)}},
      {"one missing", {}, {get_transaction_hash(listed)}},
      {"one too many", {listed, sent}, {get_transaction_hash(listed)}},
      {"out of order", {sent, listed}, {get_transaction_hash(listed), get_transaction_hash(sent)}},
  };
  for (const mismatch_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_node bad;
    bad.add_empty_block();
    // The ids given here replace the hashes add_block computes from txs, which is what makes the
    // served transactions and the block's own list disagree.
    bad.add_block(make_payment(addr, {5}, 2), c.txs, &c.ids);
    tools::wallet2 w;
    w.get_account().generate();
    w.clear();
    w.init(bad.address(), 24400);
    uint64_t fetched = 0;
    EXPECT_THROW(w.refresh(fetched), tools::error::wallet_internal_error);
    EXPECT_EQ(1u, fetched);  // the good block before it
    EXPECT_EQ(0u, w.balance());
    std::vector<tools::wallet2::transfer_details> t;
    w.get_transfers(t);
    EXPECT_TRUE(t.empty());
  }
}

// Answers "/get_o_indexes.bin" for the transaction with these indexes and this status.
fake_node::hook_t o_indexes_answer(const crypto::hash& txid, const std::vector<uint64_t>& indexes,
                                   const std::string& status) {
  // The arguments are captured by copy because the node keeps the hook and runs it on later calls.
  // Returning false leaves other paths and transactions to the node. The node holds its lock while
  // a hook runs, so a hook must not call members that take that lock; from_binary and to_binary
  // are static and do not.
  return [=](const std::string& path, const std::string& body, std::string& reply) {
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
    if (path != "/get_o_indexes.bin" || !fake_node::from_binary(body, req) || req.txid != txid) return false;
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
    res.o_indexes = indexes;
    res.status = status;
    reply = fake_node::to_binary(res);
    return true;
  };
}

// A node answer that does not fit, or a block that pays more than 64 bits hold, fails the refresh
// with its own error; the wallet keeps what it had before that block.
TEST_F(refresh_fixture, a_block_the_wallet_cannot_take_fails_the_refresh_and_changes_nothing) {
  struct bad_block_case {
    const char* name;
    std::function<void(fake_node&, const account_public_address&)> add_bad_block;
    std::string error;
  };
  // One output to the account and one to nobody it knows.
  const auto paid_and_other = [](const account_public_address& to) {
    // Two outputs of which one is the account's: the node must give an index for both, which is
    // why the size errors below speak of 2 outputs.
    transaction tx = make_payment(to, {500}, 2);
    txout_to_key other;
    crypto::secret_key ignored;
    crypto::generate_keys(other.key, ignored);
    tx_out out;
    out.amount = 700;
    out.target = other;
    tx.vout.push_back(out);
    return tx;
  };
  // Builds a case whose block is sound while the answer about its output indexes is not. The inner
  // lambda copies what it uses, since it runs after this call and its arguments are gone.
  const auto indexes_case = [&](const std::vector<uint64_t>& indexes, const std::string& status) {
    return [=](fake_node& n, const account_public_address& to) {
      const transaction tx = paid_and_other(to);
      n.add_block(tx);
      // make_payment draws a new transaction key on every call, so the hook has to be made from
      // the hash of the very transaction added above.
      n.set_hook(o_indexes_answer(get_transaction_hash(tx), indexes, status));
    };
  };
  // Each bad block lands at height 2, over a good one that pays 1000. In the last case the two
  // amounts, UINT64_MAX - 1 and 5, would wrap to 3 in 64 bits, so an unchecked sum would look like
  // a small payment.
  const bad_block_case cases[] = {
      {"a block blob that does not parse",
       [](fake_node& n, const account_public_address& to) {
         n.add_block(make_payment(to, {500}, 2));
         // Cuts the last byte of the served blob only; the node's id for the block stays the same.
         n.edit_entry(2, [](block_complete_entry& e) { e.block.pop_back(); });
       },
       "block parse error"},
      {"a transaction blob that does not parse",
       [](fake_node& n, const account_public_address& to) {
         n.add_block(make_payment(to, {}, 2), {make_payment(to, {500}, 2)});
         n.edit_entry(2, [](block_complete_entry& e) { e.txs.front().pop_back(); });
       },
       "transaction parse error"},
      {"fewer output indexes than outputs", indexes_case({4}, CORE_RPC_STATUS_OK),
       "transactions outputs size=2 not match with COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES response size=1"},
      {"more output indexes than outputs", indexes_case({4, 5, 6}, CORE_RPC_STATUS_OK),
       "transactions outputs size=2 not match with COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES response size=3"},
      {"output indexes with status Failed", indexes_case({4, 5}, "Failed"), "failed to get out indices"},
      {"output indexes with status BUSY", indexes_case({4, 5}, CORE_RPC_STATUS_BUSY), "daemon is busy"},
      {"outputs to the account past 64 bits",
       [](fake_node& n, const account_public_address& to) { n.add_block(make_payment(to, {UINT64_MAX - 1, 5}, 2)); },
       "account outs lookup error"},
  };
  for (const bad_block_case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::wallet2 w;
    w.get_account().generate();
    w.clear();
    fake_node bad;
    w.init(bad.address(), 24400);
    counting_callback seen;
    w.callback(&seen);
    const account_public_address to = w.get_account().get_keys().m_account_address;
    bad.add_block(make_payment(to, {1000}, 1));
    c.add_bad_block(bad, to);
    uint64_t fetched = 0;
    // Caught by hand and not with EXPECT_THROW, because the cases are told apart by the text of
    // the error.
    try {
      w.refresh(fetched);
      ADD_FAILURE() << "refreshed";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.error, e.what());
    }
    EXPECT_EQ(1u, fetched);
    // The callback must not hear of the bad block either: one block and one output are those of
    // height 1.
    EXPECT_EQ(1, seen.blocks);
    EXPECT_EQ(1, seen.received);
    EXPECT_EQ(1000u, w.balance());
    std::vector<tools::wallet2::transfer_details> t;
    w.get_transfers(t);
    EXPECT_EQ(1u, t.size());
  }
}

TEST_F(refresh_fixture, a_block_failing_part_way_is_taken_in_again_without_double_counting) {
  crypto::hash payment_id;
  ASSERT_TRUE(tools::wallet2::parse_payment_id(std::string(64, 'd'), payment_id));
  // How many payments the wallet holds for the id at the moment of the call.
  const auto payments = [&] {
    std::list<tools::wallet2::payment_details> found;
    wallet.get_payments(payment_id, found);
    return found.size();
  };
  node.add_block(make_payment(addr, {1000}, 1));
  const transaction first = make_payment(addr, {200}, 2, payment_id_nonce(payment_id));
  const transaction second = make_payment(addr, {30}, 2);
  node.add_block(make_payment(addr, {4000}, 2), {first, second});
  node.add_block(make_payment(addr, {5}, 3));
  // The node does not answer for the block's last transaction: the coinbase and the first
  // transaction of the block were scanned already when the refresh fails.
  const crypto::hash failing = get_transaction_hash(second);
  // The hook refers to this flag, so clearing it later makes the same hook step aside and the node
  // answer normally.
  bool failing_on = true;
  node.set_hook([&](const std::string& path, const std::string& body, std::string&) {
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
    // True with the reply left empty makes the node close the connection without an answer; false
    // lets it answer itself.
    return failing_on && path == "/get_o_indexes.bin" && fake_node::from_binary(body, req) && req.txid == failing;
  });
  uint64_t fetched = 0;
  EXPECT_THROW(wallet.refresh(fetched), tools::error::no_connection_to_daemon);
  EXPECT_EQ(1u, fetched);
  // The 4000 and the 200 were scanned before the failure, yet neither they nor the payment of the
  // 200 may show.
  EXPECT_EQ(1000u, wallet.balance());
  EXPECT_EQ(1u, transfers().size());
  EXPECT_EQ(0u, payments());

  failing_on = false;
  wallet.refresh(fetched);
  // The blocks at heights 2 and 3; the one at height 1 was kept from the failed refresh.
  EXPECT_EQ(2u, fetched);
  // 1000 + 4000 + 200 + 30 + 5, each once. Leftovers of the first attempt would raise this sum,
  // the number of transfers or the number of payments.
  EXPECT_EQ(5235u, wallet.balance());
  EXPECT_EQ(5u, transfers().size());
  EXPECT_EQ(1u, payments());
}

TEST_F(refresh_fixture, three_failed_downloads_are_retried_and_the_fourth_is_thrown) {
  node.add_block(make_payment(addr, {1000}, 1));
  // With 3 failures the fourth download succeeds within the same refresh; with 4 the attempts are
  // used up.
  for (int failures : {3, 4}) {
    SCOPED_TRACE(failures);
    int left = failures;
    node.set_hook([&](const std::string& path, const std::string&, std::string&) {
      // The path is tested first, so left goes down for block downloads only.
      return path == "/getblocks.bin" && left-- > 0;
    });
    tools::wallet2 w;
    w.get_account().generate();
    w.clear();
    w.init(node.address(), 24400);
    uint64_t fetched = 0;
    if (failures == 3) {
      w.refresh(fetched);
      EXPECT_EQ(1u, fetched);
    } else {
      EXPECT_THROW(w.refresh(fetched), tools::error::no_connection_to_daemon);
      // Both start as true, so the false checked for ok below must have been written by the
      // refresh.
      bool received = true, ok = true;
      // The refresh above used up all four failures, so they are set again for the overload that
      // reports a failure by its result instead of throwing.
      left = 4;
      EXPECT_FALSE(w.refresh(fetched, received, ok));
      EXPECT_FALSE(ok);
    }
    // The hook refers to left, which ends with this pass of the loop, so the hook has to be
    // removed first.
    node.set_hook(nullptr);
  }
}

TEST_F(refresh_fixture, a_key_image_seen_twice_counts_once) {
  // The same transaction gives the same output key and so the same key image, wherever the chain
  // holds it.
  const transaction paid = make_payment(addr, {600}, 1);
  node.add_block(make_payment(addr, {}, 1), {paid});
  node.add_block(make_payment(addr, {}, 2), {paid});  // the node repeats the transaction
  bury();
  wallet.refresh();
  EXPECT_EQ(600u, wallet.balance());
  const auto t = transfers();
  ASSERT_EQ(1u, t.size());
  // The first appearance is the one that is kept.
  EXPECT_EQ(1u, t[0].m_block_height);

  // Spent in a later block: nothing of it is left.
  node.add_block(make_payment(addr, {}, 13), {make_spend({{t[0].m_key_image, 600}})});
  wallet.refresh();
  EXPECT_EQ(0u, wallet.balance());
}

// A payment is what a transaction brings the account beyond what it spends of the account's
// money: the sender's own change is none. A payment id of 32 zero bytes names no payment.
TEST_F(refresh_fixture, a_payment_is_recorded_only_for_money_the_account_did_not_send_itself) {
  struct payment_case {
    const char* name;
    char id_digit;
    uint64_t spent, paid, payment;
  };
  // The columns are spent, paid and payment. Paying 1300 while spending 1000 brings in 300; paying
  // 300 while spending 1000 is change, so nothing is recorded. The digit is repeated 64 times to
  // form the id in hex.
  const payment_case cases[] = {
      {"money from another", 'e', 0, 500, 500},
      {"the sender's own change", 'e', 1000, 300, 0},
      {"more money than it spends", 'e', 1000, 1300, 300},
      {"a payment id of zeros", '0', 0, 500, 0},
  };
  for (const payment_case& c : cases) {
    SCOPED_TRACE(c.name);
    crypto::hash payment_id;
    ASSERT_TRUE(tools::wallet2::parse_payment_id(std::string(64, c.id_digit), payment_id));
    fake_node n;
    tools::wallet2 w;
    w.get_account().generate();
    w.clear();
    w.init(n.address(), 24400);
    const account_public_address to = w.get_account().get_keys().m_account_address;
    n.add_block(make_payment(to, {1000}, 1));
    // The wallet has to scan the 1000 first, because its key image, needed for the spend below, is
    // read from the transfer.
    w.refresh();
    std::vector<tools::wallet2::transfer_details> t;
    w.get_transfers(t);
    ASSERT_EQ(1u, t.size());
    transaction tx = make_payment(to, {c.paid}, 2, payment_id_nonce(payment_id));
    if (c.spent != 0) {
      const transaction spend = make_spend({{t[0].m_key_image, c.spent}});
      // Only the inputs and signatures are taken over. The extra has to stay, since it carries the
      // payment id and the key that the outputs were derived with.
      tx.vin = spend.vin;
      tx.signatures = spend.signatures;
    }
    n.add_block(make_payment(to, {}, 2), {tx});
    w.refresh();
    // Computed from left to right the unsigned value never drops below zero, as spent is at most
    // 1000. The sender's own change gives 1000 - 1000 + 300 = 300.
    EXPECT_EQ(1000 - c.spent + c.paid, w.balance());
    std::list<tools::wallet2::payment_details> payments;
    w.get_payments(payment_id, payments);
    // The balance has already been checked above, so an empty list here means that the money
    // arrived but was not recorded as a payment.
    if (c.payment == 0) {
      EXPECT_TRUE(payments.empty());
    } else {
      ASSERT_EQ(1u, payments.size());
      EXPECT_EQ(c.payment, payments.front().m_amount);
      EXPECT_EQ(get_transaction_hash(tx), payments.front().m_tx_hash);
    }
  }
}

// A block a day or more older than the account cannot pay it: it is appended unscanned, without
// a node call. One a second younger is scanned.
TEST_F(refresh_fixture, blocks_a_day_older_than_the_account_are_appended_unscanned) {
  // The cases are placed around this time; 86400 is the number of seconds in a day, and a block
  // exactly that much older is already skipped.
  const uint64_t created = wallet.get_account().get_createtime();
  struct age_case {
    const char* name;
    uint64_t timestamp;
    bool scanned;
  };
  const age_case cases[] = {
      {"a day and a second older", created - 86401, false},
      {"a day older", created - 86400, false},
      {"a day less a second older", created - 86399, true},
      {"as old as the account", created, true},
  };
  uint64_t expected_balance = 0;
  int scanned = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The amounts are 1, 2, 4 and 8, so the balance alone tells which blocks were scanned: the
    // last two give 12.
    const uint64_t amount = uint64_t(1) << i;
    node.set_block_time(cases[i].timestamp);
    node.add_block(make_payment(addr, {amount}, i + 1));
    if (cases[i].scanned) {
      expected_balance += amount;
      ++scanned;
    }
  }
  // Blocks added after this would take the clock's time again.
  node.set_block_time(0);
  uint64_t fetched = 0;
  wallet.refresh(fetched);
  EXPECT_EQ(std::size(cases), fetched);
  EXPECT_EQ(int(std::size(cases)), callback.blocks);
  EXPECT_EQ(scanned, callback.received);
  EXPECT_EQ(expected_balance, wallet.balance());
  // Each scanned block holds one paying transaction, its coinbase, and costs one call; a skipped
  // block costs none.
  EXPECT_EQ(scanned, node.calls("/get_o_indexes.bin"));
  const auto t = transfers();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const bool received = std::any_of(t.begin(), t.end(), [&](const tools::wallet2::transfer_details& td) {
      // The genesis block has height 0, so the block of case i is at height i + 1.
      return td.m_block_height == i + 1;
    });
    EXPECT_EQ(cases[i].scanned, received);
  }
  // The skipped blocks are in the chain view: nothing is downloaded again.
  wallet.refresh(fetched);
  EXPECT_EQ(0u, fetched);
}

// The records of dropped blocks go with their key images: the same transaction in a block of the
// new branch pays the account again, and its spend is seen.
TEST_F(refresh_fixture, a_transaction_of_a_dropped_block_counts_again_in_the_new_branch) {
  node.add_block(make_payment(addr, {1000}, 1));
  const transaction paid = make_payment(addr, {600}, 2);
  node.add_block(make_payment(addr, {}, 2), {paid});
  wallet.refresh();
  EXPECT_EQ(1600u, wallet.balance());

  // pop_to takes the new size of the chain: 2 keeps heights 0 and 1 and drops the block with the
  // 600.
  node.pop_to(2);
  node.add_empty_block();
  // The transaction has the same key image as before. If the wallet still held the dropped one,
  // this output would pass for a repeat and the balance would stay at 1000.
  node.add_block(make_payment(addr, {}, 3), {paid});
  wallet.refresh();
  EXPECT_EQ(1600u, wallet.balance());
  const auto t = transfers();
  ASSERT_EQ(2u, t.size());
  EXPECT_EQ(3u, t[1].m_block_height);

  node.add_block(make_payment(addr, {}, 4), {make_spend({{t[1].m_key_image, 600}})});
  // The spend is recognised by the key image recorded again at height 3: 1600 - 600.
  wallet.refresh();
  EXPECT_EQ(1000u, wallet.balance());
}

// A switch gives back the spends of the blocks it drops, once: a later switch that drops a block
// of the new branch does not give them back again.
TEST_F(refresh_fixture, a_second_chain_switch_gives_back_only_the_spends_of_the_blocks_it_drops) {
  node.add_block(make_payment(addr, {1000}, 1));
  bury();  // heights 2..11
  wallet.refresh();
  const auto t = transfers();
  ASSERT_EQ(1u, t.size());
  // Height 13 spends the 1000.
  node.add_empty_block();
  node.add_block(make_payment(addr, {}, 13), {make_spend({{t[0].m_key_image, 1000}})});
  wallet.refresh();
  EXPECT_EQ(0u, wallet.balance());

  // A branch from height 12 that spends it at 12.
  node.pop_to(12);
  node.add_block(make_payment(addr, {}, 12), {make_spend({{t[0].m_key_image, 1000}})});
  node.add_empty_block();
  wallet.refresh();
  // The spend at 13 is given back with its block, but the branch spends the same output at 12, so
  // the balance ends at 0 again.
  EXPECT_EQ(0u, wallet.balance());

  // A branch from height 13: the spend at 12 still holds.
  node.pop_to(13);
  node.add_empty_block();
  node.add_empty_block();
  uint64_t fetched = 0;
  wallet.refresh(fetched);
  // Heights 13 and 14 are new to the wallet, but the first block of a branch takes the place of a
  // dropped one and is not counted.
  EXPECT_EQ(1u, fetched);
  // Giving back the first branch's spend at 13 a second time, now that another block at 13 is
  // dropped, would show 1000 here.
  EXPECT_EQ(0u, wallet.balance());
  ASSERT_EQ(1u, transfers().size());
  EXPECT_TRUE(transfers()[0].m_spent);
}

TEST_F(refresh_fixture, a_chain_switch_drops_outputs_and_payments_and_gives_back_spends) {
  node.add_block(make_payment(addr, {1000}, 1));
  bury();  // heights 2..11
  wallet.refresh();
  const auto t = transfers();
  ASSERT_EQ(1u, t.size());
  crypto::hash payment_id;
  ASSERT_TRUE(tools::wallet2::parse_payment_id(std::string(64, 'b'), payment_id));
  // Height 12, where the branch starts, spends the 1000 and pays 70 to a payment id; height 13
  // pays 5 to it.
  node.add_block(make_payment(addr, {}, 12), {make_spend({{t[0].m_key_image, 1000}}),
                                              make_payment(addr, {70}, 12, payment_id_nonce(payment_id))});
  node.add_block(make_payment(addr, {}, 13), {make_payment(addr, {5}, 13, payment_id_nonce(payment_id))});
  wallet.refresh();
  // 1000 - 1000 + 70 + 5.
  EXPECT_EQ(75u, wallet.balance());
  std::list<tools::wallet2::payment_details> paid;
  wallet.get_payments(payment_id, paid);
  EXPECT_EQ(2u, paid.size());

  // The node switches to a branch from height 12 that holds neither.
  node.pop_to(12);
  // Together with the next two this fills heights 12 to 14, one block more than the node had
  // before the switch.
  node.add_empty_block();
  node.add_empty_block();
  node.add_empty_block();
  uint64_t fetched = 0;
  wallet.refresh(fetched);
  EXPECT_EQ(2u, fetched);  // the first block of the branch replaces a dropped one
  // The spend was in a dropped block, so the 1000 comes back, while the 70 and the 5 go with their
  // blocks.
  EXPECT_EQ(1000u, wallet.balance());
  EXPECT_EQ(1000u, wallet.unlocked_balance());
  EXPECT_EQ(1u, transfers().size());
  std::list<tools::wallet2::payment_details> payments;
  wallet.get_payments(payment_id, payments);
  EXPECT_TRUE(payments.empty());
}

// An answer that does not continue the wallet's chain is refused whole: one whose first block is
// not the wallet's block at that height, and one that starts at the wallet's chain size, where
// the wallet has no block of its own to compare its first block with.
TEST_F(refresh_fixture, an_answer_not_continuing_the_wallets_chain_changes_nothing) {
  node.add_block(make_payment(addr, {1000}, 1));
  node.add_empty_block();
  wallet.refresh();
  std::list<crypto::hash> history;
  wallet.get_short_chain_history(history);
  // Heights 2, 1 and 0: a chain this short is listed whole, so comparing the history later
  // compares the entire chain.
  ASSERT_EQ(3u, history.size());
  // Another chain, which pays the account at height 1.
  fake_node other;
  other.add_block(make_payment(addr, {3}, 1));
  // The other chain ends at height 4 and shares only the genesis block with the node's.
  for (int i = 0; i < 3; ++i) other.add_empty_block();
  struct foreign_case {
    const char* name;
    uint64_t start_height;
  };
  const foreign_case cases[] = {
      {"a split at the first block of the answer", 1},
      {"a start at the wallet's chain size", 3},
  };
  for (const foreign_case& c : cases) {
    SCOPED_TRACE(c.name);
    // From height 1 this gives four blocks, from height 3 two. The wallet holds heights 0 to 2, so
    // 3 is the first height at which it has nothing of its own.
    const std::vector<block_complete_entry> foreign = other.entries_from(c.start_height);
    // The ids the wallet sends are ignored, so it gets the foreign blocks whatever chain it
    // describes.
    node.set_hook([&](const std::string& path, const std::string&, std::string& reply) {
      if (path != "/getblocks.bin") return false;
      COMMAND_RPC_GET_BLOCKS_FAST::response res;
      res.blocks.assign(foreign.begin(), foreign.end());
      res.start_height = c.start_height;
      res.status = CORE_RPC_STATUS_OK;
      reply = fake_node::to_binary(res);
      return true;
    });
    EXPECT_THROW(wallet.refresh(), tools::error::wallet_internal_error);
    // From here on the node answers from its own chain again, which the last refresh below relies
    // on.
    node.set_hook(nullptr);
    EXPECT_EQ(1000u, wallet.balance());
    EXPECT_EQ(1u, transfers().size());
    std::list<crypto::hash> after;
    wallet.get_short_chain_history(after);
    EXPECT_EQ(history, after);
    uint64_t fetched = 0;
    wallet.refresh(fetched);
    // The wallet still matches the node's chain up to the top; had it taken in or dropped a block,
    // there would be something to fetch.
    EXPECT_EQ(0u, fetched);
  }
}
