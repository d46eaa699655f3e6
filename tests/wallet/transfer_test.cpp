#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dravenholt_core/construct_tx.h"
#include "fake_node.h"
#include "string_tools.h"
#include "wallet/decompose_amount.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"

using namespace wallet_tests;

namespace {

constexpr uint64_t fee = 5000000000;

TEST(decompose_amount_into_digits, gives_chunks_from_the_lowest_digit_and_the_dust_once) {
  struct decompose_case {
    uint64_t amount;
    uint64_t threshold;
    std::vector<uint64_t> chunks;
    std::vector<uint64_t> dust;
    size_t chunks_before_dust;
  };
  const decompose_case cases[] = {
      {1234567, 500, {500, 4000, 30000, 200000, 1000000}, {67}, 0},
      {12345000000000, 5000000000, {40000000000, 300000000000, 2000000000000, 10000000000000}, {5000000000}, 0},
      {7000000123, 5000000000, {7000000000}, {123}, 0},
      {5000000000, 5000000000, {}, {5000000000}, 0},
      {10000000000, 5000000000, {10000000000}, {}, 0},
      {105, 0, {5, 100}, {}, 0},
      {0, 100, {}, {}, 0},
  };
  for (const decompose_case& c : cases) {
    SCOPED_TRACE(c.amount);
    std::vector<uint64_t> chunks, dust;
    size_t chunks_before_dust = 0;
    dravenholt::decompose_amount_into_digits(
        c.amount, c.threshold, [&](uint64_t chunk) { chunks.push_back(chunk); },
        [&](uint64_t d) {
          dust.push_back(d);
          chunks_before_dust = chunks.size();
        });
    EXPECT_EQ(c.chunks, chunks);
    EXPECT_EQ(c.dust, dust);
    EXPECT_EQ(c.chunks_before_dust, chunks_before_dust);
  }
  // The highest digit of the largest amount: 18446744073709551615 gives 18 non-zero chunks up to 10^19.
  std::vector<uint64_t> chunks;
  dravenholt::decompose_amount_into_digits(
      UINT64_MAX, 0, [&](uint64_t chunk) { chunks.push_back(chunk); }, [](uint64_t) { FAIL(); });
  ASSERT_EQ(18u, chunks.size());
  EXPECT_EQ(10000000000000000000u, chunks.back());
  uint64_t sum = 0;
  for (uint64_t chunk : chunks) sum += chunk;
  EXPECT_EQ(UINT64_MAX, sum);
}

TEST(digit_split_strategy, pays_every_part_of_a_destination_and_keeps_the_change_dust) {
  dravenholt::account_public_address to{};
  to.m_spend_public_key.data[0] = 1;
  dravenholt::account_public_address change_to{};
  change_to.m_spend_public_key.data[0] = 2;
  std::vector<dravenholt::tx_destination_entry> splitted;
  uint64_t dust = 1;
  tools::detail::digit_split_strategy({dravenholt::tx_destination_entry(12345000000000, to)},
                                      dravenholt::tx_destination_entry(7000000123, change_to), fee, splitted, dust);
  const std::vector<uint64_t> expected = {5000000000, 40000000000, 300000000000, 2000000000000, 10000000000000,
                                          7000000000};
  ASSERT_EQ(expected.size(), splitted.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i], splitted[i].amount);
    EXPECT_EQ((i + 1 < expected.size() ? to : change_to).m_spend_public_key, splitted[i].addr.m_spend_public_key);
  }
  EXPECT_EQ(123u, dust);
}

// A node and two wallets on it, A to be funded and B to be paid.
struct transfer_world {
  transfer_world() {
    for (tools::wallet2* w : {&a, &b}) {
      w->get_account().generate();
      w->clear();
      w->init(node.address(), 24400);
    }
    addr_a = a.get_account().get_keys().m_account_address;
    addr_b = b.get_account().get_keys().m_account_address;
  }
  void fund(const std::vector<uint64_t>& amounts) {
    node.add_block(make_payment(addr_a, amounts, node.height()));
    for (int i = 0; i < 10; ++i) node.add_empty_block();
    a.refresh();
  }
  std::vector<tools::wallet2::transfer_details> transfers(tools::wallet2& w) {
    std::vector<tools::wallet2::transfer_details> t;
    w.get_transfers(t);
    return t;
  }
  transaction last_sent() {
    const auto sent = node.sent_txs();
    transaction tx;
    std::string blob;
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return tx;
    EXPECT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(sent.back(), blob));
    EXPECT_TRUE(parse_and_validate_tx_from_blob(blob, tx));
    return tx;
  }
  static uint64_t inputs_less_outputs(const transaction& tx) {
    uint64_t in = 0, out = 0;
    for (const auto& input : tx.vin) in += boost::get<txin_to_key>(input).amount;
    for (const auto& output : tx.vout) out += output.amount;
    return in - out;
  }
  typedef COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS random_outs;
  // Answers "/getrandom_outs.bin" with an answer of status OK that answer fills from the request.
  void random_outs_answer(std::function<void(const random_outs::request&, random_outs::response&)> answer) {
    node.set_hook([answer](const std::string& path, const std::string& body, std::string& reply) {
      if (path != "/getrandom_outs.bin") return false;
      random_outs::request req;
      random_outs::response res;
      EXPECT_TRUE(fake_node::from_binary(body, req));
      res.status = CORE_RPC_STATUS_OK;
      answer(req, res);
      reply = fake_node::to_binary(res);
      return true;
    });
  }
  // Answers "/getrandom_outs.bin" with what make gives for each requested amount, whatever number
  // of outputs is asked; edit, when given, then changes the whole answer.
  void decoys(std::function<random_outs::outs_for_amount(uint64_t)> make,
              std::function<void(random_outs::response&)> edit = nullptr) {
    random_outs_answer([make, edit](const random_outs::request& req, random_outs::response& res) {
      for (uint64_t amount : req.amounts) res.outs.push_back(make(amount));
      if (edit) edit(res);
    });
  }
  static COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::out_entry out(uint64_t index) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::out_entry entry;
    entry.global_index = index;
    crypto::secret_key sec;
    crypto::generate_keys(entry.key, sec);
    return entry;
  }

  fake_node node;
  tools::wallet2 a, b;
  account_public_address addr_a, addr_b;
};

struct transfer_fixture : ::testing::Test, transfer_world {};

}  // namespace

TEST_F(transfer_fixture, mixin_0_spends_a_dust_output_first_and_the_change_counts_until_its_block) {
  fund({20000000000, 1000000000});
  std::vector<uint8_t> extra;
  crypto::hash payment_id;
  ASSERT_TRUE(tools::wallet2::parse_payment_id(std::string(64, 'c'), payment_id));
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, payment_id_nonce(payment_id)));
  transaction tx;
  a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, extra, tx);
  EXPECT_EQ(0, node.calls("/getrandom_outs.bin"));

  const transaction sent = last_sent();
  EXPECT_EQ(get_transaction_hash(tx), get_transaction_hash(sent));
  ASSERT_EQ(2u, sent.vin.size());
  EXPECT_EQ(1000000000u, boost::get<txin_to_key>(sent.vin[0]).amount);  // the dust output first
  for (const auto& input : sent.vin) EXPECT_EQ(1u, boost::get<txin_to_key>(input).key_offsets.size());
  EXPECT_EQ(fee, inputs_less_outputs(sent));
  // The change of 6000000000 counts at once, the spent outputs no longer.
  EXPECT_EQ(6000000000u, a.balance());
  EXPECT_EQ(0u, a.unlocked_balance());

  // The node puts it in a block: B gets paid to the payment id, A gets its change as an output.
  node.add_block(make_payment(addr_a, {}, node.height()), {sent});
  const size_t sent_height = node.height() - 1;
  for (int i = 0; i < 10; ++i) node.add_empty_block();
  a.refresh();
  b.refresh();
  EXPECT_EQ(6000000000u, a.balance());
  EXPECT_EQ(6000000000u, a.unlocked_balance());
  EXPECT_EQ(10000000000u, b.balance());
  std::list<tools::wallet2::payment_details> payments;
  b.get_payments(payment_id, payments);
  ASSERT_EQ(1u, payments.size());
  EXPECT_EQ(10000000000u, payments.front().m_amount);

  // A chain switch drops that block: the transaction is unconfirmed again, its outputs stay spent.
  node.pop_to(sent_height);
  for (int i = 0; i < 12; ++i) node.add_empty_block();
  a.refresh();
  b.refresh();
  EXPECT_EQ(6000000000u, a.balance());
  EXPECT_EQ(0u, a.unlocked_balance());
  EXPECT_EQ(0u, b.balance());
  const auto t = transfers(a);
  ASSERT_EQ(2u, t.size());
  EXPECT_TRUE(t[0].m_spent && t[1].m_spent);
  // A second transfer cannot pick them again.
  EXPECT_THROW(a.transfer({tx_destination_entry(1, addr_b)}, 0, 0, fee, {}), tools::error::not_enough_money);
}

// A block that fails part way is taken back whole: the output that an earlier transaction of it
// spent is unspent again, and the sent transaction that it confirmed is unconfirmed again.
TEST_F(transfer_fixture, a_block_failing_part_way_gives_back_its_spends_and_confirmations) {
  fund({20000000000, 1000000000});
  a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {});
  const transaction sent = last_sent();
  node.add_block(make_payment(addr_a, {300}, node.height()));
  a.refresh();
  ASSERT_EQ(6000000300u, a.balance());  // the unconfirmed change and the 300
  const auto before = transfers(a);
  ASSERT_EQ(3u, before.size());
  ASSERT_FALSE(before[2].m_spent);

  // The block spends the 300 and confirms the sent one; the node then fails on its last transaction.
  const transaction last = make_payment(addr_a, {40}, node.height());
  node.add_block(make_payment(addr_a, {}, node.height()), {make_spend({{before[2].m_key_image, 300}}), sent, last});
  const crypto::hash failing = get_transaction_hash(last);
  bool failing_on = true;
  node.set_hook([&](const std::string& path, const std::string& body, std::string&) {
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
    return failing_on && path == "/get_o_indexes.bin" && fake_node::from_binary(body, req) && req.txid == failing;
  });
  EXPECT_THROW(a.refresh(), tools::error::no_connection_to_daemon);
  const auto after = transfers(a);
  ASSERT_EQ(3u, after.size());
  EXPECT_FALSE(after[2].m_spent) << "the spend of the failed block stayed";
  EXPECT_TRUE(after[0].m_spent && after[1].m_spent);
  EXPECT_EQ(6000000300u, a.balance()) << "the 300 and the unconfirmed change count again";

  // Taken in again: the 300 is spent, the change is an output, nothing counts twice.
  failing_on = false;
  a.refresh();
  EXPECT_EQ(6000000040u, a.balance());
  EXPECT_EQ(5u, transfers(a).size());
}

// Only spendable outputs pay: one that is locked or whose block is not deep enough is never an
// input, also not as the dust output that mixin 0 takes first.
TEST(transfer, an_output_not_yet_spendable_is_never_chosen) {
  struct unspendable_case {
    const char* name;
    uint64_t unlock_time;  // 0: not locked
    int blocks_after;
  };
  const uint64_t in_an_hour = static_cast<uint64_t>(std::time(nullptr)) + 3600;
  const unspendable_case cases[] = {
      {"in a block 6 deep", 0, 5},
      {"locked until a height", 200, 10},
      {"locked until a time", in_an_hour, 10},
  };
  for (const unspendable_case& c : cases) {
    SCOPED_TRACE(c.name);
    transfer_world world;
    world.fund({20000000000});
    transaction locked = make_payment(world.addr_a, {1000000000}, world.node.height());
    locked.unlock_time = c.unlock_time;
    world.node.add_block(locked);
    for (int i = 0; i < c.blocks_after; ++i) world.node.add_empty_block();
    world.a.refresh();
    ASSERT_EQ(21000000000u, world.a.balance());
    ASSERT_EQ(20000000000u, world.a.unlocked_balance());

    // Both outputs would pay exactly the amount and the fee.
    EXPECT_THROW(world.a.transfer({tx_destination_entry(16000000000, world.addr_b)}, 0, 0, fee, {}),
                 tools::error::not_enough_money);
    EXPECT_TRUE(world.node.sent_txs().empty());

    EXPECT_NO_THROW(world.a.transfer({tx_destination_entry(10000000000, world.addr_b)}, 0, 0, fee, {}));
    const transaction sent = world.last_sent();
    EXPECT_EQ(1u, sent.vin.size());
    for (const auto& input : sent.vin) EXPECT_EQ(20000000000u, boost::get<txin_to_key>(input).amount);
    const auto t = world.transfers(world.a);
    ASSERT_EQ(2u, t.size());
    EXPECT_TRUE(t[0].m_spent);
    EXPECT_FALSE(t[1].m_spent);
  }
}

TEST_F(transfer_fixture, mixin_2_places_the_real_output_among_the_decoys_by_global_index) {
  node.add_block(make_payment(addr_b, {20000000000, 20000000000, 20000000000}, node.height()));
  fund({20000000000});  // global index 3 of its amount
  ASSERT_EQ(3u, transfers(a)[0].m_global_output_index);
  decoys([](uint64_t amount) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount entry;
    entry.amount = amount;
    entry.outs = {out(7), out(3), out(1), out(5)};  // unordered, the real one among them
    return entry;
  });
  a.transfer({tx_destination_entry(10000000000, addr_b)}, 2, 0, fee, {});
  const transaction sent = last_sent();
  ASSERT_EQ(1u, sent.vin.size());
  std::vector<uint64_t> absolute;
  ASSERT_TRUE(relative_output_offsets_to_absolute(boost::get<txin_to_key>(sent.vin[0]).key_offsets, absolute));
  EXPECT_EQ((std::vector<uint64_t>{1, 3, 5}), absolute);
  // The change of 5000000000 is dust: it goes to the fee and is not counted as coming back.
  EXPECT_EQ(fee + 5000000000u, inputs_less_outputs(sent));
  EXPECT_EQ(0u, a.balance());
}

// The node is asked for the mixin count + 1 outputs of each amount, so that a ring keeps the mixin
// count of decoys also when the node's answer holds the real output. The node here answers as
// many as it is asked, the real output first.
TEST(transfer, asks_for_one_output_more_than_the_mixin_count_per_amount) {
  for (uint64_t mixin : {1, 3}) {
    SCOPED_TRACE(mixin);
    transfer_world world;
    world.fund({20000000000, 10000000000});  // global index 0 of each amount
    std::mutex lock;
    std::vector<transfer_world::random_outs::request> asked;
    world.random_outs_answer(
        [&](const transfer_world::random_outs::request& req, transfer_world::random_outs::response& res) {
          std::lock_guard<std::mutex> guard(lock);
          asked.push_back(req);
          for (uint64_t amount : req.amounts) {
            transfer_world::random_outs::outs_for_amount entry;
            entry.amount = amount;
            for (uint64_t k = 0; k < req.outs_count; ++k)
              entry.outs.push_back(transfer_world::out(k == 0 ? 0 : 4 + k));
            res.outs.push_back(entry);
          }
        });
    // 29000000000 with the fee: both outputs.
    world.a.transfer({tx_destination_entry(24000000000, world.addr_b)}, mixin, 0, fee, {});
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(mixin + 1, asked[0].outs_count);
    std::vector<uint64_t> amounts(asked[0].amounts.begin(), asked[0].amounts.end());
    std::sort(amounts.begin(), amounts.end());
    EXPECT_EQ((std::vector<uint64_t>{10000000000, 20000000000}), amounts);
    // Each ring: the real output 0 and the decoys 5 up to 4 + mixin.
    std::vector<uint64_t> ring = {0};
    for (uint64_t k = 1; k <= mixin; ++k) ring.push_back(4 + k);
    const transaction sent = world.last_sent();
    ASSERT_EQ(2u, sent.vin.size());
    for (const auto& input : sent.vin) {
      std::vector<uint64_t> absolute;
      ASSERT_TRUE(relative_output_offsets_to_absolute(boost::get<txin_to_key>(input).key_offsets, absolute));
      EXPECT_EQ(ring, absolute);
    }
  }
}

// The outputs that pay are picked at random: over sends that the node refuses, which leave the
// wallet as it was, each of four equal outputs is the input at least once. A uniform pick leaves
// one of them out of 200 sends with a chance below 4 * (3/4)^200, about 4e-25.
TEST_F(transfer_fixture, the_outputs_that_pay_are_picked_at_random) {
  fund({20000000000, 20000000000, 20000000000, 20000000000});
  node.send_status = "Failed";
  std::unordered_map<crypto::key_image, int> picked;
  for (int i = 0; i < 200; ++i) {
    EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {}), tools::error::tx_rejected);
    const transaction sent = last_sent();
    ASSERT_EQ(1u, sent.vin.size());
    ++picked[boost::get<txin_to_key>(sent.vin[0]).k_image];
  }
  EXPECT_EQ(4u, picked.size());
  const auto t = transfers(a);
  ASSERT_EQ(4u, t.size());
  for (const auto& td : t) {
    EXPECT_FALSE(td.m_spent);
    EXPECT_EQ(1u, picked.count(td.m_key_image)) << "output " << td.m_internal_output_index << " never picked";
  }
}

// With a mixin count above 0, outputs up to the dust threshold (the fee) are spent only after
// every ordinary one: never while ordinary ones cover the amount, and after them when they do not.
// The node refuses each send, so every row picks from the same outputs.
TEST_F(transfer_fixture, with_decoys_dust_outputs_are_spent_after_every_ordinary_output) {
  fund({3000000000, 20000000000, 1000000000, 20000000000});
  node.send_status = "Failed";
  std::mutex lock;
  std::vector<uint64_t> asked;
  random_outs_answer([&](const random_outs::request& req, random_outs::response& res) {
    std::lock_guard<std::mutex> guard(lock);
    asked.assign(req.amounts.begin(), req.amounts.end());
    for (uint64_t amount : req.amounts) {
      random_outs::outs_for_amount entry;
      entry.amount = amount;
      entry.outs = {out(10), out(11), out(12)};
      res.outs.push_back(entry);
    }
  });
  struct dust_case {
    uint64_t amount;  // the fee comes on top
    size_t ordinary;
    size_t dust;
  };
  const dust_case cases[] = {
      {10000000000, 1, 0},
      {30000000000, 2, 0},
      {36000000000, 2, 1},
      {39000000000, 2, 2},
  };
  for (const dust_case& c : cases) {
    SCOPED_TRACE(c.amount);
    // Eight sends a row: a pick that mixed the two kinds would show within them.
    for (int i = 0; i < 8; ++i) {
      EXPECT_THROW(a.transfer({tx_destination_entry(c.amount, addr_b)}, 2, 0, fee, {}), tools::error::tx_rejected);
      std::lock_guard<std::mutex> guard(lock);
      ASSERT_EQ(c.ordinary + c.dust, asked.size());
      for (size_t k = 0; k < asked.size(); ++k)
        EXPECT_EQ(k < c.ordinary, fee < asked[k]) << "input " << k << " of " << asked[k];
      EXPECT_EQ(c.ordinary + c.dust, last_sent().vin.size());
    }
  }
}

TEST_F(transfer_fixture, a_failed_transfer_changes_nothing) {
  fund({20000000000, 3000000000});
  const uint64_t balance = a.balance();
  const uint64_t unlocked = a.unlocked_balance();
  typedef COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount outs_t;
  struct failure_case {
    const char* name;
    std::function<outs_t(uint64_t)> answer;                   // the decoys of each amount asked
    std::function<void(random_outs::response&)> edit_answer;  // then changes the whole answer
    std::string send_status;                                  // empty: the node does not answer the send
    std::function<void()> run;
  };
  const auto expect_internal = [this] {
    EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 2, 0, fee, {}),
                 tools::error::wallet_internal_error);
  };
  // A decoy answer with another number of entries than outputs asked, for a send of amount.
  const auto expect_wrong_count = [this](uint64_t amount, const std::string& counts) {
    return [this, amount, counts] {
      try {
        a.transfer({tx_destination_entry(amount, addr_b)}, 2, 0, fee, {});
        ADD_FAILURE() << "sent";
      } catch (const tools::error::wallet_internal_error& e) {
        EXPECT_EQ("daemon returned wrong response for getrandom_outs.bin, wrong amounts count = " + counts,
                  std::string(e.what()));
      }
    };
  };
  const auto three_decoys = [](uint64_t amount) {
    outs_t e;
    e.amount = amount;
    e.outs = {out(10), out(11), out(12)};
    return e;
  };
  const failure_case cases[] = {
      {"decoys of another amount",
       [](uint64_t amount) {
         outs_t e;
         e.amount = amount + 1;
         e.outs = {out(10), out(11), out(12)};
         return e;
       },
       nullptr, "OK", expect_internal},
      {"a decoy given twice",
       [](uint64_t amount) {
         outs_t e;
         e.amount = amount;
         e.outs = {out(10), out(11), out(10)};
         return e;
       },
       nullptr, "OK", expect_internal},
      {"too few decoys",
       [](uint64_t amount) {
         outs_t e;
         e.amount = amount;
         e.outs = {out(10)};
         return e;
       },
       nullptr, "OK",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 2, 0, fee, {}),
                      tools::error::not_enough_outs_to_mix);
       }},
      // The answer holds one entry per output asked, in the request's order.
      {"no decoy entry for the output asked", three_decoys, [](random_outs::response& res) { res.outs.clear(); },
       "OK", expect_wrong_count(10000000000, "0, expected 1")},
      // 21000000000 with the fee: the 20000000000 and then the dust output.
      {"one decoy entry for the two outputs asked", three_decoys,
       [](random_outs::response& res) { res.outs.pop_back(); }, "OK", expect_wrong_count(16000000000, "1, expected 2")},
      {"a decoy entry too many", three_decoys,
       [](random_outs::response& res) { res.outs.push_back(res.outs.back()); }, "OK",
       expect_wrong_count(10000000000, "2, expected 1")},
      {"decoys with status Failed", three_decoys, [](random_outs::response& res) { res.status = "Failed"; }, "OK",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 2, 0, fee, {}),
                      tools::error::get_random_outs_error);
       }},
      {"decoys with status BUSY", three_decoys, [](random_outs::response& res) { res.status = CORE_RPC_STATUS_BUSY; },
       "OK",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 2, 0, fee, {}),
                      tools::error::daemon_busy);
       }},
      {"refused by the node", nullptr, nullptr, "Failed",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {}),
                      tools::error::tx_rejected);
       }},
      {"node busy", nullptr, nullptr, "BUSY",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {}),
                      tools::error::daemon_busy);
       }},
      {"the send reaching no node", nullptr, nullptr, "",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {}),
                      tools::error::no_connection_to_daemon);
       }},
      {"no destination", nullptr, nullptr, "OK",
       [this] { EXPECT_THROW(a.transfer({}, 0, 0, fee, {}), tools::error::zero_destination); }},
      {"a later destination of 0", nullptr, nullptr, "OK",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(1, addr_b), tx_destination_entry(0, addr_b)}, 0, 0, fee, {}),
                      tools::error::zero_destination);
       }},
      {"sum overflow", nullptr, nullptr, "OK",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(uint64_t(1) << 63, addr_b),
                                  tx_destination_entry(uint64_t(1) << 63, addr_b)},
                                 0, 0, fee, {}),
                      tools::error::tx_sum_overflow);
       }},
      {"not enough money", nullptr, nullptr, "OK",
       [this] {
         EXPECT_THROW(a.transfer({tx_destination_entry(18000000001, addr_b)}, 0, 0, fee, {}),
                      tools::error::not_enough_money);
       }},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer)
      decoys(c.answer, c.edit_answer);
    else if (c.send_status.empty())
      node.set_hook([](const std::string& path, const std::string&, std::string& reply) {
        reply.clear();  // no answer: the connection is closed
        return path == "/sendrawtransaction";
      });
    else
      node.set_hook(nullptr);
    node.send_status = c.send_status;
    const size_t sent_before = node.sent_txs().size();
    c.run();
    EXPECT_EQ(balance, a.balance());
    EXPECT_EQ(unlocked, a.unlocked_balance());
    for (const auto& td : transfers(a)) EXPECT_FALSE(td.m_spent);
    if (c.send_status == "OK") {
      EXPECT_EQ(sent_before, node.sent_txs().size());
    }
  }
  node.set_hook(nullptr);
  node.send_status = "OK";
  // The same outputs can still be sent.
  a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {});
}

TEST_F(transfer_fixture, a_transaction_at_the_size_limit_is_refused) {
  fund({20000000000});
  transaction tx;
  a.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {}, tx);
  const size_t size = tx_to_blob(tx).size();
  // The same selection again, in a second wallet of the same keys whose limit is that size.
  tools::wallet2 twin;
  twin.get_account() = a.get_account();
  twin.clear();
  twin.init(node.address(), size);
  twin.refresh();
  // One output in the wallet, so the same amounts: the size differs only by the signature's
  // randomness, which leaves the length unchanged.
  EXPECT_THROW(twin.transfer({tx_destination_entry(10000000000, addr_b)}, 0, 0, fee, {}), tools::error::tx_too_big);
  EXPECT_EQ(20000000000u, twin.balance());
}
