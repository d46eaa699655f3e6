// Wallets against real nodes: coinbase outputs from the built-in miner, transfers with and without
// decoys, balances and records on both sides to the atomic unit, and a chain switch that drops
// the block of the transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <list>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem.hpp>

#include "dravenholt_core/account_address.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/tx_extra.h"
#include "foundation/temp_dir.h"
#include "node_harness.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"

namespace {

using namespace dravenholt;
using wallet_slow::node_process;
using wallet_slow::wait_until;

// The front end's fee, which is also the dust threshold of its transfers.
constexpr uint64_t fee = 5000000000;
// Blocks after which the wallet spends an output that is not time-locked.
constexpr uint64_t spendable_age = tools::wallet2::default_tx_spendable_age;

size_t slow_size() {
  const char* text = std::getenv("DRAVENHOLT_SLOW_SIZE");
  return text ? std::strtoul(text, nullptr, 10) : 40;
}

// The part of a change that goes to the fee: its lowest digits, as many as stay at or below the
// threshold taken together.
uint64_t change_dust(uint64_t change, uint64_t threshold) {
  uint64_t dust = 0;
  for (uint64_t p = 10;; p *= 10) {
    const uint64_t low = change % p;
    if (low > threshold) break;
    dust = low;
    if (low == change || p > UINT64_MAX / 10) break;
  }
  return dust;
}

uint64_t inputs_sum(const transaction& tx) {
  uint64_t sum = 0;
  for (const txin_variant& in : tx.vin) sum += boost::get<txin_to_key>(in).amount;
  return sum;
}

uint64_t outputs_sum(const transaction& tx) {
  uint64_t sum = 0;
  for (const tx_out& out : tx.vout) sum += out.amount;
  return sum;
}

std::vector<tools::wallet2::transfer_details> transfers(const tools::wallet2& w) {
  std::vector<tools::wallet2::transfer_details> t;
  w.get_transfers(t);
  return t;
}

std::list<tools::wallet2::payment_details> payments(const tools::wallet2& w, const crypto::hash& payment_id) {
  std::list<tools::wallet2::payment_details> p;
  w.get_payments(payment_id, p);
  return p;
}

// Sum of the amounts of a wallet's records that came with one transaction.
uint64_t received_with(const tools::wallet2& w, const crypto::hash& tx_id) {
  uint64_t sum = 0;
  for (const auto& td : transfers(w))
    if (get_transaction_hash(td.m_tx) == tx_id) sum += td.amount();
  return sum;
}

class wallet_end_to_end_slow : public ::testing::Test {
protected:
  wallet_end_to_end_slow() {
    for (const char* name : {"node1", "node2", "node3"}) boost::filesystem::create_directories(dir / name);
    for (tools::wallet2* w : {&a, &b}) {
      w->get_account().generate();
      w->clear();
      w->init(n1.rpc_url(), 24400);
    }
    c.generate();
    addr_b = b.get_account().get_keys().m_account_address;
    address_a = a.get_account().get_public_address_str();
    address_c = c.get_public_address_str();
  }
  void TearDown() override {
    if (HasFailure())
      for (node_process* n : {&n1, &n2, &n3}) std::cout << n->tail();
  }

  // Refreshes the wallet and reports a failure with the node's output.
  bool refresh(tools::wallet2& w) {
    try {
      w.refresh();
      return true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "refresh: " << e.what() << "\n" << n1.tail();
      return false;
    }
  }
  bool send(uint64_t amount, uint64_t mixin, const std::vector<uint8_t>& extra, transaction& tx) {
    try {
      a.transfer({tx_destination_entry(amount, addr_b)}, mixin, 0, fee, extra, tx);
      return true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "transfer with mixin " << mixin << ": " << e.what() << "\n" << n1.tail();
      return false;
    }
  }
  bool same_top(node_process& x, node_process& y) {
    const std::string top = x.top_id();
    return !top.empty() && top == y.top_id();
  }

  temp_dir dir;
  node_process n1{"node1", dir / "node1"};
  node_process n2{"node2", dir / "node2"};
  node_process n3{"node3", dir / "node3"};
  tools::wallet2 a, b;
  account_base c;  // takes the blocks that pay neither A nor B
  account_public_address addr_b{};
  std::string address_a, address_c;
};

}  // namespace

TEST_F(wallet_end_to_end_slow, mined_outputs_and_transfers_to_the_atomic_unit_and_a_chain_switch_takes_them_back) {
  const size_t size = slow_size();

  // Two linked nodes share the first part of the chain.
  ASSERT_TRUE(n1.start({&n2})) << n1.tail();
  ASSERT_TRUE(n2.start({&n1})) << n2.tail();
  ASSERT_TRUE(wait_until([&] { return n1.ready() && n2.ready(); }, 60));
  // A first block dated near the genesis block (time 0) stretches the difficulty window over
  // decades, so the chain stays at difficulty 1 at this size, also for the built-in miner.
  ASSERT_TRUE(n1.mine_block(address_c, 240));

  // The built-in miner pays A.
  const uint64_t first_a = n1.height();
  COMMAND_RPC_START_MINING::request start;
  start.miner_address = address_a;
  start.threads_count = 2;
  COMMAND_RPC_START_MINING::response started;
  ASSERT_TRUE(n1.call<COMMAND_RPC_START_MINING>("/start_mining", start, started));
  ASSERT_EQ("OK", started.status);
  const uint64_t a_blocks = std::max<uint64_t>(4, size / 8);
  const bool mined = wait_until([&] { return n1.height() >= first_a + a_blocks; }, 120);
  COMMAND_RPC_STOP_MINING::response stopped;
  ASSERT_TRUE(n1.call<COMMAND_RPC_STOP_MINING>("/stop_mining", {}, stopped));
  ASSERT_EQ("OK", stopped.status);
  ASSERT_TRUE(mined) << "the built-in miner made " << n1.height() - first_a << " blocks";
  ASSERT_TRUE(wait_until([&] { return !n1.mining(); }, 30));
  const uint64_t end_a = n1.height();  // A's blocks are [first_a, end_a)

  // Blocks to C until A's coinbase outputs unlock; they also give every coinbase amount of A's
  // enough outputs deep enough to serve as decoys.
  ASSERT_TRUE(n1.mine_blocks(address_c, end_a + MINED_MONEY_UNLOCK_WINDOW - n1.height()));
  ASSERT_TRUE(wait_until([&] { return same_top(n1, n2); }, 60));
  // Node 2 leaves with the shared chain; node 1 stays synchronised without it.
  ASSERT_EQ(0, n2.stop()) << n2.tail();
  ASSERT_TRUE(n1.ready());

  ASSERT_TRUE(refresh(a));
  ASSERT_TRUE(refresh(b));
  uint64_t coinbase_total = 0;
  std::map<uint64_t, uint64_t> a_by_height;
  for (const auto& td : transfers(a)) a_by_height[td.m_block_height] += td.amount();
  EXPECT_EQ(end_a - first_a, a_by_height.size());
  for (uint64_t h = first_a; h < end_a; ++h) {
    const uint64_t reward = n1.header_at(h).reward;
    EXPECT_EQ(reward, a_by_height[h]) << "height " << h;
    coinbase_total += reward;
  }
  ASSERT_GT(coinbase_total, 0u);
  EXPECT_EQ(coinbase_total, a.balance());
  EXPECT_EQ(coinbase_total, a.unlocked_balance());
  EXPECT_EQ(0u, b.balance());

  // A pays B twice: without decoys, then with two decoys per input and a payment id.
  const uint64_t x1 = 1234567891234;
  const uint64_t x2 = 2000000345678;
  crypto::hash payment_id;
  ASSERT_TRUE(tools::wallet2::parse_payment_id(std::string(32, '4') + std::string(32, 'c'), payment_id));
  std::string nonce;
  set_payment_id_to_tx_extra_nonce(nonce, payment_id);
  std::vector<uint8_t> extra;
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, nonce));
  transaction tx1, tx2;
  ASSERT_TRUE(send(x1, 0, {}, tx1));
  ASSERT_TRUE(send(x2, 2, extra, tx2));
  const crypto::hash tx1_id = get_transaction_hash(tx1), tx2_id = get_transaction_hash(tx2);

  for (const txin_variant& in : tx1.vin) EXPECT_EQ(1u, boost::get<txin_to_key>(in).key_offsets.size());
  for (const txin_variant& in : tx2.vin) EXPECT_EQ(3u, boost::get<txin_to_key>(in).key_offsets.size());
  // Without decoys one dust output goes first; with decoys dust waits while ordinary outputs last.
  EXPECT_TRUE(std::any_of(tx1.vin.begin(), tx1.vin.end(),
                          [](const txin_variant& in) { return boost::get<txin_to_key>(in).amount <= fee; }));
  EXPECT_TRUE(std::none_of(tx2.vin.begin(), tx2.vin.end(),
                           [](const txin_variant& in) { return boost::get<txin_to_key>(in).amount <= fee; }));
  const uint64_t in1 = inputs_sum(tx1), in2 = inputs_sum(tx2);
  const uint64_t fee1 = in1 - outputs_sum(tx1), fee2 = in2 - outputs_sum(tx2);
  EXPECT_EQ(fee + change_dust(in1 - x1 - fee, fee), fee1);
  EXPECT_EQ(fee + change_dust(in2 - x2 - fee, fee), fee2);
  const uint64_t a_total = coinbase_total - x1 - x2 - fee1 - fee2;
  const uint64_t a_unspent_coinbase = coinbase_total - in1 - in2;
  EXPECT_EQ(a_total, a.balance());  // the change counts while it is unconfirmed
  EXPECT_EQ(a_unspent_coinbase, a.unlocked_balance());
  EXPECT_EQ(2u, n1.info().tx_pool_size);

  // A block takes both transactions; B's outputs are locked until they are deep enough.
  const uint64_t tx_height = n1.height();
  ASSERT_TRUE(n1.mine_block(address_c));
  EXPECT_EQ(0u, n1.info().tx_pool_size);
  EXPECT_EQ(2u, n1.info().tx_count);
  ASSERT_TRUE(refresh(a));
  ASSERT_TRUE(refresh(b));
  EXPECT_EQ(x1 + x2, b.balance());
  EXPECT_EQ(0u, b.unlocked_balance());
  EXPECT_EQ(a_total, a.balance());
  EXPECT_EQ(a_unspent_coinbase, a.unlocked_balance());

  ASSERT_TRUE(n1.mine_blocks(address_c, spendable_age));
  ASSERT_TRUE(refresh(a));
  ASSERT_TRUE(refresh(b));
  EXPECT_EQ(x1 + x2, b.balance());
  EXPECT_EQ(x1 + x2, b.unlocked_balance());
  EXPECT_EQ(x1, received_with(b, tx1_id));
  EXPECT_EQ(x2, received_with(b, tx2_id));
  for (const auto& td : transfers(b)) {
    EXPECT_EQ(tx_height, td.m_block_height);
    EXPECT_FALSE(td.m_spent);
  }
  const auto paid = payments(b, payment_id);
  ASSERT_EQ(1u, paid.size());
  EXPECT_EQ(tx2_id, paid.front().m_tx_hash);
  EXPECT_EQ(x2, paid.front().m_amount);
  EXPECT_EQ(tx_height, paid.front().m_block_height);
  EXPECT_EQ(0u, paid.front().m_unlock_time);

  EXPECT_EQ(a_total, a.balance());
  EXPECT_EQ(a_total, a.unlocked_balance());
  EXPECT_EQ(in1 - x1 - fee1, received_with(a, tx1_id));
  EXPECT_EQ(in2 - x2 - fee2, received_with(a, tx2_id));
  // Exactly the outputs the two transactions spend are marked spent.
  std::unordered_set<crypto::key_image> spent_images;
  for (const transaction* tx : {&tx1, &tx2})
    for (const txin_variant& in : tx->vin) spent_images.insert(boost::get<txin_to_key>(in).k_image);
  size_t spent_count = 0;
  for (const auto& td : transfers(a)) {
    EXPECT_EQ(spent_images.count(td.m_key_image) == 1, td.m_spent) << "record at height " << td.m_block_height;
    spent_count += td.m_spent;
  }
  EXPECT_EQ(tx1.vin.size() + tx2.vin.size(), spent_count);
  // A's change came back with the payment id, but A spent more than it got back: no payment.
  EXPECT_TRUE(payments(a, payment_id).empty());

  // Node 2 makes a heavier chain from the shared part on its own, synchronised with a fresh
  // node 3 only; then node 1 comes back linked to node 2 and switches to that chain.
  const uint64_t light_height = n1.height();
  ASSERT_EQ(0, n1.stop()) << n1.tail();
  ASSERT_TRUE(n3.start({&n2})) << n3.tail();
  ASSERT_TRUE(n2.start({&n3})) << n2.tail();
  ASSERT_TRUE(wait_until([&] { return n2.ready(); }, 60));
  ASSERT_EQ(tx_height, n2.height());
  ASSERT_TRUE(n2.mine_blocks(address_c, light_height - tx_height + 1 + size / 20));
  ASSERT_TRUE(n1.start({&n2})) << n1.tail();
  ASSERT_TRUE(wait_until([&] { return same_top(n1, n2) && n1.ready(); }, 90));
  EXPECT_EQ(2u, n1.info().tx_pool_size);  // the dropped block's transactions wait again

  ASSERT_TRUE(refresh(b));
  EXPECT_EQ(0u, b.balance());
  EXPECT_EQ(0u, b.unlocked_balance());
  EXPECT_TRUE(transfers(b).empty());
  EXPECT_TRUE(payments(b, payment_id).empty());
  ASSERT_TRUE(refresh(a));
  EXPECT_EQ(a_total, a.balance());  // the change is unconfirmed again
  EXPECT_EQ(a_unspent_coinbase, a.unlocked_balance());
  for (const auto& td : transfers(a)) {
    EXPECT_LT(td.m_block_height, tx_height);
    EXPECT_EQ(spent_images.count(td.m_key_image) == 1, td.m_spent);
  }

  // The next block of node 1 confirms them again.
  const uint64_t again_height = n1.height();
  ASSERT_TRUE(n1.mine_block(address_c));
  EXPECT_EQ(0u, n1.info().tx_pool_size);
  ASSERT_TRUE(refresh(a));
  ASSERT_TRUE(refresh(b));
  EXPECT_EQ(x1 + x2, b.balance());
  EXPECT_EQ(0u, b.unlocked_balance());
  const auto paid_again = payments(b, payment_id);
  ASSERT_EQ(1u, paid_again.size());
  EXPECT_EQ(again_height, paid_again.front().m_block_height);
  EXPECT_EQ(a_total, a.balance());
  EXPECT_EQ(in1 - x1 - fee1, received_with(a, tx1_id));

  EXPECT_EQ(0, n1.stop()) << n1.tail();
  EXPECT_EQ(0, n2.stop()) << n2.tail();
  EXPECT_EQ(0, n3.stop()) << n3.tail();
}
