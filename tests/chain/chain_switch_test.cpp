// Alternative chains and reorganisation: a main chain of 102 blocks and alternatives that fork
// off at height 100, overtake it, fail part way, or wait for a transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/difficulty.h"
#include "dravenholt_core/tx_checks.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace chain_test;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Every block made here weighs 1, so the longer chain is the heavier one. The tests build blocks
// with the fixture, offer them through intake, and compare snapshots of the main chain; the
// alternatives and the invalid blocks are looked up by id through the helpers.
class chain_switch : public ::testing::Test {
public:
  // Heights 0 to 100; each test adds the main block 101 itself.
  void SetUp() override { f.grow(100); }

  // Reads the chain as it stands at the call, so after a switch the same height gives another id.
  // A height above the top throws.
  crypto::hash main_id(uint64_t height) const { return get_block_hash(f.m_chain.blocks().at(height).block); }
  bool is_alternative(const block& b) { return f.m_chain.alternative_chains().count(get_block_hash(b)) != 0; }
  bool is_invalid(const block& b) const { return f.m_chain.invalid_blocks().count(get_block_hash(b)) != 0; }
  // A block that is filed as an alternative raises none of the flags, so a true return from intake
  // with a blank record means "stored, but not on the main chain".
  bool no_flags(const block_verification_context& bvc) const {
    return !bvc.m_added_to_main && !bvc.m_verification_failed && !bvc.m_orphaned && !bvc.m_already_known;
  }
  // Stores a block as an alternative and expects nothing else to happen.
  void store_alternative(const block& b) {
    block_verification_context bvc;
    // The ASSERT macros return only from this helper: after a failure here the calling test still
    // runs on, already marked as failed.
    ASSERT_TRUE(f.intake(b, bvc));
    ASSERT_TRUE(no_flags(bvc));
    ASSERT_TRUE(is_alternative(b));
  }
  // The block with its coinbase paying one unit more than allowed: a fault only connection finds.
  block overpaying(block b) {
    // The id covers the coinbase, so it has to be read before the amount changes. The fixture's
    // entry is then copied to the new id, because the tests go on to build on the changed block
    // and the fixture files its entries by id. A block the fixture did not make has no entry, and
    // the lookup throws.
    const crypto::hash old_id = get_block_hash(b);
    b.miner_tx.vout[0].amount += 1;
    f.m_alt_generated[get_block_hash(b)] = f.m_alt_generated.at(old_id);
    return b;
  }

  chain_fixture f;
};

TEST_F(chain_switch, a_heavier_alternative_chain_replaces_the_top_and_keeps_the_old_blocks) {
  ASSERT_TRUE(f.add(f.make_block()));
  const chain_state before = f.state();
  // These are copies because the switch below takes both blocks out of the chain's own list.
  const block old100 = f.m_chain.blocks()[100].block;
  const block old101 = f.m_chain.blocks()[101].block;

  const block a100 = f.make_block_on(main_id(99));
  block_verification_context bvc100;
  log_capture log(0);
  EXPECT_TRUE(f.intake(a100, bvc100));
  EXPECT_TRUE(no_flags(bvc100));
  EXPECT_TRUE(has(log.text(), "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT 100\nid:\t<"));
  EXPECT_TRUE(has(log.text(), "\ndifficulty:\t1"));
  EXPECT_EQ(before, f.state()) << "an alternative block changes nothing of the main chain";

  const block a101 = f.make_block_on(get_block_hash(a100));
  store_alternative(a101);
  // With a weight of 1 per block, the 102 main blocks total 102, and so do the 100 shared blocks
  // plus a100 and a101. A switch needs strictly more.
  EXPECT_EQ(f.m_chain.blocks()[101].cumulative_difficulty,
            f.m_chain.alternative_chains().at(get_block_hash(a101)).cumulative_difficulty)
      << "equal weight does not switch";
  EXPECT_EQ(101u, f.m_chain.alternative_chains().at(get_block_hash(a101)).height);

  // The third alternative block brings the fork to 103 against 102, so its arrival starts the
  // switch. It never rests among the alternatives afterwards: it ends up on the main chain within
  // the same call.
  const block a102 = f.make_block_on(get_block_hash(a101));
  block_verification_context bvc102;
  EXPECT_TRUE(f.intake(a102, bvc102));
  EXPECT_TRUE(bvc102.m_added_to_main);
  EXPECT_FALSE(bvc102.m_verification_failed);
  // The numbers in the message are the fork height, the old top height and the old total. The
  // alternative's size of 3 already includes the block that has just arrived.
  EXPECT_TRUE(has(log.text(), "###### REORGANIZE on height: 100 of 101 with cum_difficulty 102\n alternative "
                              "blockchain size: 3 with cum_difficulty 103"));
  EXPECT_TRUE(has(log.text(), "REORGANIZE SUCCESS! on height: 100, new blockchain size: 103"));

  ASSERT_EQ(103u, f.m_chain.get_current_blockchain_height());
  EXPECT_EQ(get_block_hash(a100), main_id(100));
  EXPECT_EQ(get_block_hash(a101), main_id(101));
  EXPECT_EQ(get_block_hash(a102), main_id(102));
  EXPECT_EQ(102u, f.m_chain.blocks()[102].height);
  // The two sides trade places: a100 to a102 leave the alternatives as they are connected, and the
  // old blocks 100 and 101 are filed there with their heights, so a later block could make them
  // win again.
  EXPECT_EQ(2u, f.m_chain.alternative_chains().size()) << "only the old blocks are alternatives now";
  ASSERT_TRUE(is_alternative(old100));
  ASSERT_TRUE(is_alternative(old101));
  EXPECT_EQ(100u, f.m_chain.alternative_chains().at(get_block_hash(old100)).height);
  EXPECT_EQ(101u, f.m_chain.alternative_chains().at(get_block_hash(old101)).height);
  EXPECT_FALSE(f.m_chain.transactions().count(get_transaction_hash(old101.miner_tx)) != 0) << "old coinbases left the indexes";
  EXPECT_TRUE(f.m_chain.transactions().count(get_transaction_hash(a102.miner_tx)) != 0);
}

TEST_F(chain_switch, a_reorganisation_moves_transactions_between_the_chain_and_the_pool) {
  const transaction t1 = f.spend({0}, 3, 1000);
  const transaction t2 = f.spend({1}, 3, 2000);
  ASSERT_TRUE(f.to_pool(t1));
  ASSERT_TRUE(f.add(f.make_block({t1})));
  // t2 is pooled after block 101 was made, so it is still unmined when the alternative block that
  // contains it is stored.
  ASSERT_TRUE(f.to_pool(t2));

  const block a100 = f.make_block_on(main_id(99));
  store_alternative(a100);
  // The alternative block refers to t2 while the transaction itself stays pooled. It is taken out
  // of the pool only when the block is connected during the switch.
  const block a101 = f.make_block_on(get_block_hash(a100), {t2});
  store_alternative(a101);
  EXPECT_TRUE(f.m_pool.have_tx(get_transaction_hash(t2))) << "storing an alternative takes nothing from the pool";
  const block a102 = f.make_block_on(get_block_hash(a101));
  block_verification_context bvc;
  ASSERT_TRUE(f.intake(a102, bvc));
  ASSERT_TRUE(bvc.m_added_to_main);

  EXPECT_TRUE(f.m_pool.have_tx(get_transaction_hash(t1))) << "the dropped block's transaction is pooled again";
  // Taking block 101 off has to release the key images of t1 as well; if they stayed marked as
  // spent, the pooled transaction would look like a double spend of itself.
  EXPECT_FALSE(f.m_chain.have_tx_keyimges_as_spent(t1));
  EXPECT_FALSE(f.m_pool.have_tx(get_transaction_hash(t2)));
  EXPECT_TRUE(f.m_chain.have_tx_keyimges_as_spent(t2));
  EXPECT_TRUE(f.m_chain.transactions().count(get_transaction_hash(t2)) != 0);
  // Only t1 is left: it came back from the dropped block, while t2 went into the chain with a101.
  EXPECT_EQ(1u, f.m_pool.get_transactions_count());
}

TEST_F(chain_switch, a_block_that_fails_to_connect_rolls_back_to_exactly_the_old_chain) {
  const transaction t1 = f.spend({0}, 3, 1000);
  ASSERT_TRUE(f.to_pool(t1));
  ASSERT_TRUE(f.add(f.make_block({t1})));
  const block a100 = f.make_block_on(main_id(99));
  store_alternative(a100);
  // The excess amount goes unnoticed while the block is only filed as an alternative. It comes to
  // light when the switch has already removed the old blocks and connected a100, which forces a
  // real rollback.
  const block a101 = overpaying(f.make_block_on(get_block_hash(a100)));
  store_alternative(a101);
  const block a102 = f.make_block_on(get_block_hash(a101));
  // The snapshot is taken before the failing switch. The one lasting difference allowed is two
  // more invalid blocks: a101, which failed, and a102, which builds on it.
  chain_state expected = f.state();
  expected.invalid_blocks += 2;

  block_verification_context bvc;
  log_capture log(0);
  EXPECT_FALSE(f.intake(a102, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_FALSE(bvc.m_added_to_main);
  EXPECT_TRUE(has(log.text(), "Failed to switch to alternative blockchain"));
  EXPECT_TRUE(has(log.text(), "Rollback success."));
  EXPECT_TRUE(has(log.text(), "The block was inserted as invalid while connecting new alternative chain,  block_id: "));
  EXPECT_EQ(expected, f.state()) << "the old top, its transaction and the pool are back";
  EXPECT_FALSE(f.m_chain.is_damaged());

  // The snapshot does not cover the alternatives, as the first test shows by storing one without
  // changing it, so they are checked one by one. Only a100 is left, since it connected without
  // fault.
  EXPECT_TRUE(is_alternative(a100)) << "the blocks before the failing one stay";
  EXPECT_FALSE(is_alternative(a101));
  EXPECT_FALSE(is_alternative(a102));
  EXPECT_TRUE(is_invalid(a101));
  EXPECT_TRUE(is_invalid(a102));
  EXPECT_TRUE(f.m_chain.invalid_blocks().at(get_block_hash(a101)).block.miner_tx.vout.empty())
      << "an invalid block is kept by id and header only";
  EXPECT_EQ(a101.prev_id, f.m_chain.invalid_blocks().at(get_block_hash(a101)).block.prev_id);

  // An id on the invalid list is answered as already known, so the failed switch is not tried a
  // second time.
  block_verification_context again;
  EXPECT_FALSE(f.intake(a102, again));
  EXPECT_TRUE(again.m_already_known);
  block child = f.make_block_on(main_id(99));
  // The child is built on main block 99 and then pointed at a102. Parents are looked for on the
  // main chain and among the alternatives, not among the invalid blocks, so the result is
  // "orphaned" even though the id is known.
  child.prev_id = get_block_hash(a102);
  block_verification_context orphan;
  EXPECT_FALSE(f.intake(child, orphan));
  EXPECT_TRUE(orphan.m_orphaned) << "a block on an invalid block finds no parent";
}

// A switch that fails while taking the old blocks off, or while filing them as alternatives,
// ends on exactly the old chain: its blocks, transactions and pool, and no old block left among
// the alternatives.
TEST(chain_switch_faults, a_failed_pop_or_move_of_the_old_blocks_rolls_back_to_exactly_the_old_chain) {
  using step = test_chain::switch_step;
  struct row {
    const char* name;
    step failing;
    int failing_call;
  };
  // Each row stops the switch half done. When the second pop fails, one old block is already off
  // the chain; when the second move fails, one old block is already filed as an alternative and
  // has to be taken out of there again.
  const row rows[] = {{"second pop", step::pop_old_block, 2},
                      {"first move", step::move_old_block, 1},
                      {"second move", step::move_old_block, 2}};
  for (const row& r : rows) {
    // Each row gets its own fixture, so nothing that a failed switch leaves behind can reach the
    // next row.
    chain_fixture f;
    f.grow(100);
    const transaction t1 = f.spend({0}, 3, 1000);
    ASSERT_TRUE(f.to_pool(t1));
    ASSERT_TRUE(f.add(f.make_block({t1})));
    const crypto::hash old100 = get_block_hash(f.m_chain.blocks()[100].block);
    const crypto::hash old101 = get_block_hash(f.m_chain.blocks()[101].block);
    const block a100 = f.make_block_on(get_block_hash(f.m_chain.blocks()[99].block));
    ASSERT_TRUE(f.intake(a100));
    const block a101 = f.make_block_on(get_block_hash(a100));
    ASSERT_TRUE(f.intake(a101));
    const block a102 = f.make_block_on(get_block_hash(a101));
    const chain_state before = f.state();

    int calls = 0;
    // The hook makes a step fail by returning true. Because of the short circuit only calls for
    // the row's own step are counted: with failing_call 2 the first such step passes and the
    // second fails.
    f.m_chain.m_failing_step = [&](step s) { return s == r.failing && ++calls == r.failing_call; };
    block_verification_context bvc;
    log_capture log(0);
    EXPECT_FALSE(f.intake(a102, bvc)) << r.name;
    // The hook refers to calls, which is destroyed before f, so it is removed as soon as the
    // switch is over.
    f.m_chain.m_failing_step = nullptr;
    // An exact match also shows that this step was not asked for again after it failed, neither by
    // the switch nor by its rollback.
    EXPECT_EQ(r.failing_call, calls) << r.name;
    EXPECT_TRUE(has(log.text(), "Rollback success.")) << r.name;
    EXPECT_EQ(before, f.state()) << r.name;
    EXPECT_EQ(old100, get_block_hash(f.m_chain.blocks().at(100).block)) << r.name;
    EXPECT_EQ(old101, get_block_hash(f.m_chain.blocks().at(101).block)) << r.name;
    EXPECT_FALSE(f.m_chain.is_damaged()) << r.name;
    std::set<std::string> alternatives;
    // Hex strings can be ordered in a set and stay readable when the comparison fails.
    for (const auto& entry : f.m_chain.alternative_chains()) alternatives.insert(keel::string_tools::pod_to_hex(entry.first));
    std::set<std::string> expected;
    // a102, whose arrival started the switch, stays as an alternative too. The failure was not the
    // fault of any block, so none is marked invalid, which the equal snapshots confirm through
    // their count of invalid blocks.
    for (const block* b : {&a100, &a101, &a102}) expected.insert(keel::string_tools::pod_to_hex(get_block_hash(*b)));
    EXPECT_EQ(expected, alternatives) << r.name;
  }
}

TEST_F(chain_switch, a_transaction_that_fails_its_inputs_is_recorded_invalid_once) {
  ASSERT_TRUE(f.add(f.make_block()));
  // Two transactions spending output 1: the first connects in a100, the second fails in a101.
  const transaction t2 = f.spend({1}, 3, 2000);
  const transaction t2_again = f.spend({1}, 2, 3000);
  ASSERT_TRUE(f.to_pool(t2));
  tx_verification_context tvc;
  // This transaction conflicts with t2, which is already pooled. The last argument, true, asks for
  // the exemption given to transactions that come with blocks, so that both can be pooled at once.
  ASSERT_TRUE(f.m_pool.add_tx(t2_again, tvc, true));
  const block a100 = f.make_block_on(main_id(99), {t2});
  store_alternative(a100);
  const block a101 = f.make_block_on(get_block_hash(a100), {t2_again});
  store_alternative(a101);
  const block a102 = f.make_block_on(get_block_hash(a101));
  const crypto::hash top = f.m_chain.get_tail_id();

  block_verification_context bvc;
  log_capture log(0);
  EXPECT_FALSE(f.intake(a102, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  // Main-chain acceptance has already recorded a101 as invalid when the switch tries to record it
  // as well. The second attempt finds the entry and reports it as existing.
  EXPECT_TRUE(has(log.text(), "at insertion invalid by tx returned status existed"));
  EXPECT_EQ(top, f.m_chain.get_tail_id());
  ASSERT_TRUE(is_invalid(a101));
  // The alternative a101 stood at height 101, so a height of 0 tells the two possible entries
  // apart: the one made first was not overwritten by the switch.
  EXPECT_EQ(0u, f.m_chain.invalid_blocks().at(get_block_hash(a101)).height) << "the acceptance's own entry stays";
  EXPECT_TRUE(is_invalid(a102));
  // t2 had left the pool when a100 was connected, and the rollback put it back.
  EXPECT_TRUE(f.m_pool.have_tx(get_transaction_hash(t2)));
  EXPECT_FALSE(f.m_pool.have_tx(get_transaction_hash(t2_again))) << "it lost the exemption of blocks";
}

TEST_F(chain_switch, a_missing_transaction_keeps_the_alternative_chain_for_later) {
  ASSERT_TRUE(f.add(f.make_block()));
  // t3 is built but deliberately not pooled, so a101 can be stored but not connected.
  const transaction t3 = f.spend({2}, 3, 1000);
  const block a100 = f.make_block_on(main_id(99));
  store_alternative(a100);
  const block a101 = f.make_block_on(get_block_hash(a100), {t3});
  store_alternative(a101);
  const block a102 = f.make_block_on(get_block_hash(a101));
  const chain_state before = f.state();

  block_verification_context bvc;
  log_capture log(0);
  EXPECT_FALSE(f.intake(a102, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_TRUE(has(log.text(), "Rollback success."));
  // The snapshot counts the invalid blocks, so equality shows that neither a101 nor a102 was
  // recorded. A missing transaction says nothing about the validity of a block, and marking it
  // would shut out the chain for good.
  EXPECT_EQ(before, f.state()) << "nothing is marked invalid for a transaction we do not hold";
  EXPECT_TRUE(is_alternative(a100));
  EXPECT_TRUE(is_alternative(a101));
  EXPECT_TRUE(is_alternative(a102));

  // Once the transaction arrives, the next block of the chain switches to it.
  ASSERT_TRUE(f.to_pool(t3));
  // Offering a102 again would be answered as already known, and the arrival of t3 alone starts
  // nothing. It takes a new block on top to weigh the chain again and retry the switch.
  const block a103 = f.make_block_on(get_block_hash(a102));
  block_verification_context later;
  EXPECT_TRUE(f.intake(a103, later));
  EXPECT_TRUE(later.m_added_to_main);
  EXPECT_EQ(104u, f.m_chain.get_current_blockchain_height());
  EXPECT_EQ(get_block_hash(a103), f.m_chain.get_tail_id());
  EXPECT_TRUE(f.m_chain.transactions().count(get_transaction_hash(t3)) != 0);
}

TEST_F(chain_switch, a_discarding_switch_drops_the_old_blocks_and_pools_their_transactions) {
  const transaction t1 = f.spend({0}, 3, 1000);
  ASSERT_TRUE(f.to_pool(t1));
  ASSERT_TRUE(f.add(f.make_block({t1})));
  const block old100 = f.m_chain.blocks()[100].block;
  const block old101 = f.m_chain.blocks()[101].block;
  const block a100 = f.make_block_on(main_id(99));
  store_alternative(a100);
  const block a101 = f.make_block_on(get_block_hash(a100));
  store_alternative(a101);

  auto& alternatives = f.m_chain.alternative_chains();
  // The switch takes pointers to the entries of the alternatives map, from the fork upwards. They
  // are good only as long as the entries exist, and the switch itself removes them, so the list
  // must not be used afterwards.
  blockchain_storage::alternative_chain chain = {&*alternatives.find(get_block_hash(a100)),
                                                 &*alternatives.find(get_block_hash(a101))};
  log_capture log(0);
  // Both chains weigh 102 here and the switch still goes through: it does not compare weights
  // itself, which is left to the caller. The second argument, true, makes it drop the old blocks
  // instead of filing them as alternatives.
  ASSERT_TRUE(f.m_chain.switch_to_alternative_blockchain(chain, true));
  EXPECT_TRUE(has(log.text(), "REORGANIZE SUCCESS! on height: 100, new blockchain size: 102"));
  EXPECT_EQ(get_block_hash(a101), f.m_chain.get_tail_id());
  EXPECT_TRUE(alternatives.empty());
  EXPECT_FALSE(f.m_chain.have_block(get_block_hash(old100)));
  EXPECT_FALSE(f.m_chain.have_block(get_block_hash(old101)));
  EXPECT_TRUE(f.m_pool.have_tx(get_transaction_hash(t1)));
}

TEST_F(chain_switch, refused_switches_and_pops_change_nothing) {
  ASSERT_TRUE(f.add(f.make_block()));
  const chain_state before = f.state();
  log_capture log(0);
  EXPECT_FALSE(f.m_chain.switch_to_alternative_blockchain({}, false));
  EXPECT_TRUE(has(log.text(), "switch_to_alternative_blockchain: empty chain passed"));

  blockchain_storage::blocks_ext_by_hash::value_type beyond{crypto::hash{}, {}};
  // The height of the first entry is the fork height. 102 is one past the top block at 101, so
  // there would be no main block to replace. The entry is not in the alternatives map either, so
  // the refusal has to come first.
  beyond.second.height = f.m_chain.get_current_blockchain_height();
  EXPECT_FALSE(f.m_chain.switch_to_alternative_blockchain({&beyond}, false));
  EXPECT_TRUE(has(log.text(), "switch_to_alternative_blockchain: blockchain size is lower than split height"));
  EXPECT_EQ(before, f.state());

  const crypto::hash top = f.m_chain.get_tail_id();
  ASSERT_TRUE(f.m_chain.pop_block_from_blockchain());
  EXPECT_EQ(before.height - 1, f.m_chain.get_current_blockchain_height());
  // A plain pop keeps no record of the block: it is neither an alternative nor invalid afterwards,
  // and the id index shrinks together with the chain.
  EXPECT_FALSE(f.m_chain.have_block(top));
  EXPECT_EQ(before.height - 1, f.m_chain.blocks_index().size());

  chain_fixture fresh;
  const chain_state genesis_only = fresh.state();
  // A chain with one block holds only the genesis block, which cannot be popped.
  EXPECT_FALSE(fresh.m_chain.pop_block_from_blockchain());
  EXPECT_TRUE(has(log.text(), "pop_block_from_blockchain: can't pop from blockchain with size = 1"));
  EXPECT_EQ(genesis_only, fresh.state());
}

TEST_F(chain_switch, refused_alternative_blocks_leave_no_trace) {
  ASSERT_TRUE(f.add(f.make_block()));
  struct refusal {
    const char* name;
    std::function<block(chain_switch&)> make;
    bool orphaned;  // else verification failed
    const char* log;
  };
  // Making blocks may move the test clock, so its value is kept and put back before each block is
  // offered. The case two hours ahead depends on that exact value.
  const uint64_t now = f.m_chain.m_now;
  const refusal refusals[] = {
      {"unknown parent",
       [](chain_switch& t) {
         block b = t.f.make_block_on(t.main_id(99));
         // One flipped bit turns the id of main block 99 into an id that no block has.
         b.prev_id.data[0] ^= 1;
         return b;
       },
       true, "Block recognized as orphaned and rejected, id = "},
      {"coinbase at height 0",
       [](chain_switch& t) {
         block b = t.f.make_block_on(t.main_id(99));
         boost::get<txin_gen>(b.miner_tx.vin[0]).height = 0;
         return b;
       },
       false, " (as alternative) have wrong miner transaction"},
      {"coinbase names another height",
       [](chain_switch& t) {
         block b = t.f.make_block_on(t.main_id(99));
         // The block stands on height 99, so its coinbase has to name 100.
         boost::get<txin_gen>(b.miner_tx.vin[0]).height = 101;
         return b;
       },
       false, " (as alternative) have wrong miner transaction."},
      {"below the median of its chain",
       [](chain_switch& t) {
         block b = t.f.make_block_on(t.main_id(99));
         // The median for a block at height 100 is taken over heights 40 to 99 and lies between
         // the times of blocks 69 and 70. With rising times that of block 60 is below it.
         b.timestamp = t.f.m_chain.blocks()[60].block.timestamp;
         return b;
       },
       false, " for alternative chain, have invalid timestamp: "},
      {"over two hours ahead of the clock",
       [now](chain_switch& t) {
         block b = t.f.make_block_on(t.main_id(99));
         // A block exactly at the limit still passes, so one second more is the first value
         // refused.
         b.timestamp = now + BLOCK_FUTURE_TIME_LIMIT + 1;
         return b;
       },
       false, " for alternative chain, have invalid timestamp: "},
  };
  for (const refusal& r : refusals) {
    const block b = r.make(*this);
    f.m_chain.m_now = now;
    const chain_state before = f.state();
    block_verification_context bvc;
    log_capture log(0);
    EXPECT_FALSE(f.intake(b, bvc)) << r.name;
    EXPECT_EQ(r.orphaned, bvc.m_orphaned) << r.name;
    EXPECT_EQ(!r.orphaned, bvc.m_verification_failed) << r.name;
    EXPECT_FALSE(bvc.m_added_to_main || bvc.m_already_known) << r.name;
    EXPECT_TRUE(has(log.text(), r.log)) << r.name << ": " << log.text();
    // The refused block must not go on the invalid list either: an unknown parent may still arrive
    // and the clock moves on, so the same block can be good later.
    EXPECT_FALSE(f.m_chain.have_block(get_block_hash(b))) << r.name << ": judged afresh when offered again";
    EXPECT_TRUE(f.m_chain.alternative_chains().empty()) << r.name;
    EXPECT_EQ(before, f.state()) << r.name;
  }

  // The block over two hours ahead is good once the clock has caught up.
  block ahead = f.make_block_on(main_id(99));
  ahead.timestamp = now + BLOCK_FUTURE_TIME_LIMIT + 1;
  // One second later the same timestamp is exactly at the limit, which is allowed. The clock is
  // set after the block is made, since making it may move the clock.
  f.m_chain.m_now = now + 1;
  store_alternative(ahead);
}

TEST_F(chain_switch, a_fork_at_or_below_a_passed_checkpoint_is_refused) {
  ASSERT_TRUE(f.add(f.make_block()));
  checkpoints table;
  // The checkpoint holds the main chain's own id at height 50, so the main chain agrees with it
  // and only forks are affected.
  ASSERT_TRUE(table.add_checkpoint(50, keel::string_tools::pod_to_hex(main_id(50))));
  f.m_chain.set_checkpoints(table);
  const block at_50 = f.make_block_on(main_id(49));
  block_verification_context bvc;
  log_capture log(0);
  EXPECT_FALSE(f.intake(at_50, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_TRUE(has(log.text(), " can't be accepted for alternative chain, block height: 50\n blockchain height: 102"));
  // A block on main block 50 has height 51, the lowest height at which a fork is still accepted.
  store_alternative(f.make_block_on(main_id(50)));
}

TEST_F(chain_switch, intake_refuses_known_ids_and_routes_the_rest) {
  ASSERT_TRUE(f.add(f.make_block()));
  const block alt = f.make_block_on(main_id(99));
  store_alternative(alt);
  const block invalid = f.make_block_on(main_id(100));
  ASSERT_TRUE(f.m_chain.add_block_as_invalid(invalid, get_block_hash(invalid)));
  // One block from each place where a known id can be found: the top, the genesis block, the
  // alternatives and the invalid list.
  const block known[] = {f.m_chain.blocks()[101].block, f.m_chain.blocks()[0].block, alt, invalid};
  for (const block& b : known) {
    block_verification_context bvc;
    log_capture log(3);
    EXPECT_FALSE(f.intake(b, bvc));
    EXPECT_TRUE(bvc.m_already_known);
    EXPECT_FALSE(bvc.m_added_to_main || bvc.m_verification_failed || bvc.m_orphaned);
    EXPECT_TRUE(has(log.text(), "block with id = <" + keel::string_tools::pod_to_hex(get_block_hash(b)) +
                                    "> already exists"));
  }

  // A record that arrives claiming "added" is cleared before the alternative handling.
  block_verification_context stale;
  stale.m_added_to_main = true;
  EXPECT_TRUE(f.intake(f.make_block_on(main_id(98)), stale));
  EXPECT_FALSE(stale.m_added_to_main);

  block_verification_context top;
  EXPECT_TRUE(f.intake(f.make_block(), top));
  EXPECT_TRUE(top.m_added_to_main) << "a block on the top goes to main-chain acceptance";
}

TEST_F(chain_switch, intake_computes_the_proof_of_work_with_no_lock_held) {
  size_t computed = 0;
  bool lock_free = true;
  bool pool_free = true;
  // The two flags start as true and can only fall, so one call with a lock held is enough to fail
  // the test. They would also stay true if the hook never ran, which is why the calls are counted.
  f.m_chain.m_on_pow = [&] {
    ++computed;
    lock_free = lock_free && f.m_chain.lock_is_free_elsewhere();
    pool_free = pool_free && f.m_chain.pool_lock_is_free_elsewhere();
  };
  EXPECT_TRUE(f.intake(f.make_block()));
  EXPECT_TRUE(f.intake(f.make_block_on(main_id(99))));
  // The hook refers to locals of this test, while the fixture outlives the test body, so it is
  // removed here.
  f.m_chain.m_on_pow = nullptr;
  EXPECT_EQ(2u, computed) << "once per block, main or alternative";
  EXPECT_TRUE(lock_free) << "other threads can use the store while a block is hashed";
  EXPECT_TRUE(pool_free) << "and the pool: transactions keep coming in while a block is hashed";
}

TEST_F(chain_switch, a_failed_rollback_marks_the_store_damaged) {
  // t1 pays the miner outputs locked until a Unix time; t2 spends one of them in the main block
  // 101 once the clock has reached it. Setting the clock back before a failing switch makes the
  // rollback unable to re-apply block 101.
  const uint64_t unlock_at = f.m_chain.m_now + 86400;
  f.add_spend_of_time_locked_output(unlock_at);
  // Heights 0 to 102 now, the fork at 101.

  const block a101 = f.make_block_on(main_id(100));
  store_alternative(a101);
  // The main chain weighs 103. With a102 the alternative only draws level, so the fault in it is
  // not found until a103 arrives and starts the switch.
  const block a102 = overpaying(f.make_block_on(get_block_hash(a101)));
  store_alternative(a102);
  const block a103 = f.make_block_on(get_block_hash(a102));
  // The clock goes back only after the blocks are made. By then the main chain holds a spend that
  // was valid when it was added but is locked at this time, so the rollback can take the block off
  // but not put it back.
  f.m_chain.m_now = unlock_at - 1000;

  block_verification_context bvc;
  log_capture log(0);
  EXPECT_FALSE(f.intake(a103, bvc));
  EXPECT_TRUE(has(log.text(), "PANIC!!! failed to add (again) block while chain switching during the rollback!"));
  EXPECT_TRUE(f.m_chain.is_damaged());
  EXPECT_TRUE(has(log.text(), "the node must stop"));

  block_verification_context after;
  // Without the damage this would be stored as an ordinary alternative; now intake refuses it.
  EXPECT_FALSE(f.intake(f.make_block_on(main_id(100)), after));
  EXPECT_FALSE(after.m_added_to_main);
  EXPECT_FALSE(f.m_chain.store_blockchain()) << "a damaged chain is never stored";
  EXPECT_TRUE(has(log.text(), "The main chain is damaged; it is not stored"));
}

}  // namespace

namespace {

using namespace chain_test;

// The last main blocks come fast, so the top blocks weigh 2 or more; blocks of an alternative
// that come late weigh 1, and the alternative can grow longer than the main chain without
// outweighing it.
class chain_switch_weights : public ::testing::Test {
public:
  // Heights 91 to 102 follow each other by one second, which raises the difficulty towards the
  // top. A failed ASSERT in SetUp keeps the test body from running on a shorter chain.
  void SetUp() override {
    f.grow(90);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(f.add(f.make_block_on(f.m_chain.get_tail_id(), {}, 1)));
  }
  crypto::hash main_id(uint64_t height) const { return get_block_hash(f.m_chain.blocks().at(height).block); }
  chain_fixture f;
};

// Alternative blocks on main block 99, each `gap` seconds after its parent.
TEST_F(chain_switch_weights, a_checkpoint_in_a_lighter_alternative_chain_switches_and_drops_the_old_blocks) {
  ASSERT_EQ(103u, f.m_chain.get_current_blockchain_height());
  const uint64_t main_weight = f.m_chain.blocks().back().cumulative_difficulty;
  std::vector<block> alt;
  crypto::hash parent = main_id(99);
  for (int i = 0; i < 5; ++i) {
    // The long pause before the first block and the 1000 seconds between the others keep the later
    // blocks at a weight of 1. Four blocks are stored, and the fifth, at height 104, is held back
    // because the checkpoints below need its id.
    alt.push_back(f.make_block_on(parent, {}, i == 0 ? 100000 : 1000));
    parent = get_block_hash(alt.back());
    if (i < 4) {
      block_verification_context bvc;
      ASSERT_TRUE(f.intake(alt.back(), bvc));
      ASSERT_FALSE(bvc.m_added_to_main);
    }
  }
  // One short means that a fifth block of weight 1 only draws level, and equal weight does not
  // switch. Whatever happens when it is offered is therefore decided by the checkpoint.
  ASSERT_EQ(main_weight, f.m_chain.alternative_chains().at(get_block_hash(alt[3])).cumulative_difficulty + 1)
      << "the alternative at height 103 weighs less than the top at 102";

  checkpoints wrong;
  // A well-formed hash that differs from the id of the fifth block.
  ASSERT_TRUE(wrong.add_checkpoint(104, std::string(64, 'e')));
  f.m_chain.set_checkpoints(wrong);
  block_verification_context refused;
  log_capture log(0);
  EXPECT_FALSE(f.intake(alt[4], refused));
  EXPECT_TRUE(refused.m_verification_failed);
  EXPECT_TRUE(has(log.text(), "CHECKPOINT VALIDATION FAILED"));
  // The refused block must leave no record, otherwise the second offer below would be answered as
  // already known.
  EXPECT_FALSE(f.m_chain.have_block(get_block_hash(alt[4])));

  checkpoints right;
  ASSERT_TRUE(right.add_checkpoint(104, keel::string_tools::pod_to_hex(get_block_hash(alt[4]))));
  f.m_chain.set_checkpoints(right);
  const block old100 = f.m_chain.blocks()[100].block;
  block_verification_context bvc;
  EXPECT_TRUE(f.intake(alt[4], bvc));
  EXPECT_TRUE(bvc.m_added_to_main);
  EXPECT_TRUE(has(log.text(), "###### REORGANIZE on height: 100 of 102, checkpoint is found in alternative chain on height 104"));
  EXPECT_EQ(105u, f.m_chain.get_current_blockchain_height());
  EXPECT_EQ(get_block_hash(alt[4]), f.m_chain.get_tail_id());
  // A switch by weight files the old blocks as alternatives; a switch by checkpoint does not, so
  // the dropped side cannot grow and win again from there.
  EXPECT_TRUE(f.m_chain.alternative_chains().empty()) << "the old blocks are dropped, not kept";
  EXPECT_FALSE(f.m_chain.have_block(get_block_hash(old100)));
}

TEST_F(chain_switch_weights, an_alternative_block_needs_the_proof_of_work_of_its_own_chain) {
  f.m_chain.m_fake_pow = false;
  block weak = f.make_block_on(main_id(99));
  // An empty list means that the block stands directly on the main chain, here on block 99, so its
  // difficulty comes from main blocks alone.
  const blockchain_storage::alternative_chain none;
  blockchain_storage::block_extended_info next;
  next.height = 100;
  const difficulty_type difficulty = f.m_chain.get_next_difficulty_for_alternative_chain(none, next);
  ASSERT_EQ(f.m_chain.block_difficulty(100), difficulty) << "the same history as the main block 100";
  // Every hash meets a difficulty of 1, so the search below for a nonce that fails would never
  // end. From 2 upwards both searches can finish.
  ASSERT_GE(difficulty, 2u);
  while (check_hash(get_block_longhash(weak, 100), difficulty)) ++weak.nonce;
  block_verification_context bvc;
  log_capture log(0);
  EXPECT_FALSE(f.intake(weak, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_TRUE(has(log.text(), " for alternative chain, have not enough proof of work: "));
  EXPECT_FALSE(f.m_chain.have_block(get_block_hash(weak)));
  while (!check_hash(get_block_longhash(weak, 100), difficulty)) ++weak.nonce;
  EXPECT_TRUE(f.intake(weak));
}

TEST_F(chain_switch_weights, an_alternative_chain_is_weighed_as_it_would_be_on_the_main_chain) {
  // Three quick alternative blocks overtake; the difficulty computed for the block after them
  // must be the main chain's once they are on it.
  std::vector<block> alt;
  crypto::hash parent = main_id(100);
  blockchain_storage::alternative_chain chain;
  for (int i = 0; i < 3; ++i) {
    alt.push_back(f.make_block_on(parent, {}, 7));
    parent = get_block_hash(alt.back());
    if (i == 2) break;
    block_verification_context stored;
    ASSERT_TRUE(f.intake(alt.back(), stored));
    ASSERT_FALSE(stored.m_added_to_main);
    // These pointers lead into the alternatives map. They are used before the third block is
    // offered, because the switch then removes the entries.
    chain.push_back(&*f.m_chain.alternative_chains().find(parent));
  }
  blockchain_storage::block_extended_info next;
  next.height = 103;
  // The first two blocks stand at heights 101 and 102, so this is the difficulty for height 103 on
  // top of them.
  const difficulty_type after_two = f.m_chain.get_next_difficulty_for_alternative_chain(chain, next);
  block_verification_context bvc;
  ASSERT_TRUE(f.intake(alt.back(), bvc));
  ASSERT_TRUE(bvc.m_added_to_main);
  // Popping the third block leaves the second on top at height 102. The main chain now has exactly
  // the history that the alternative had when after_two was computed.
  ASSERT_TRUE(f.m_chain.pop_block_from_blockchain());
  EXPECT_EQ(after_two, f.m_chain.get_difficulty_for_next_block());
}

TEST_F(chain_switch_weights, timestamps_are_completed_from_the_main_chain) {
  const auto& blocks = f.m_chain.blocks();
  std::vector<uint64_t> full(60, 7);
  EXPECT_TRUE(f.m_chain.complete_timestamps_vector(5, full));
  EXPECT_EQ(std::vector<uint64_t>(60, 7), full) << "60 are enough";

  std::vector<uint64_t> from_ten;
  EXPECT_TRUE(f.m_chain.complete_timestamps_vector(10, from_ten));
  // Timestamps are added from the start height downwards until there are 60 or height 1 is
  // reached.
  ASSERT_EQ(10u, from_ten.size()) << "heights 10 down to 1, never the genesis block";
  EXPECT_EQ(blocks[10].block.timestamp, from_ten.front());
  EXPECT_EQ(blocks[1].block.timestamp, from_ten.back());

  // Start height 0 is the exception in which the genesis block's timestamp is used, since there is
  // no other block to take one from.
  std::vector<uint64_t> from_zero;
  EXPECT_TRUE(f.m_chain.complete_timestamps_vector(0, from_zero));
  EXPECT_EQ(std::vector<uint64_t>{blocks[0].block.timestamp}, from_zero);

  // The 50 timestamps already there belong to the alternative chain and keep their places. The
  // missing 10 are appended newest first, from heights 100 to 91.
  std::vector<uint64_t> partial(50, 7);
  EXPECT_TRUE(f.m_chain.complete_timestamps_vector(100, partial));
  ASSERT_EQ(60u, partial.size());
  EXPECT_EQ(blocks[100].block.timestamp, partial[50]);
  EXPECT_EQ(blocks[91].block.timestamp, partial[59]);

  std::vector<uint64_t> beyond;
  log_capture log(0);
  // The start height has to name an existing block: with 103 blocks, 102 is the last one allowed.
  EXPECT_FALSE(f.m_chain.complete_timestamps_vector(blocks.size(), beyond));
  EXPECT_TRUE(has(log.text(), "internal error: passed start_height = 103 not less then m_blocks.size()=103"));
}

}  // namespace

namespace {

using namespace chain_test;

TEST(chain_side_blocks, past_their_bounds_the_oldest_alternative_and_invalid_blocks_go_first) {
  chain_fixture f;
  f.grow(3);
  f.m_chain.set_side_block_bounds(4, 3);
  // Alternatives on block 1 stand at height 2, below the top at height 3, so none of them can
  // outweigh the main chain and start a switch.
  const crypto::hash parent = get_block_hash(f.m_chain.blocks()[1].block);
  std::vector<block> alt;
  for (int i = 0; i < 6; ++i) {
    alt.push_back(f.make_block_on(parent));
    ASSERT_TRUE(f.intake(alt.back()));
  }
  EXPECT_EQ(4u, f.m_chain.alternative_chains().size());
  // Six blocks against a bound of 4 push out the first two, numbers 0 and 1.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(i >= 2, f.m_chain.have_block(get_block_hash(alt[i]))) << "alternative " << i;

  std::vector<crypto::hash> invalid;
  for (int i = 0; i < 5; ++i) {
    const block b = f.make_block_on(parent);
    invalid.push_back(get_block_hash(b));
    ASSERT_TRUE(f.m_chain.add_block_as_invalid(b, invalid.back()));
  }
  // Bounds are applied when a block comes in.
  ASSERT_TRUE(f.intake(f.make_block()));
  EXPECT_EQ(3u, f.m_chain.invalid_blocks().size());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(i >= 2, f.m_chain.have_block(invalid[i])) << "invalid " << i;
}

// The node runs with the default bounds: 10,000 blocks of each kind.
TEST(chain_side_blocks, by_default_ten_thousand_of_each_kind_are_kept) {
  chain_fixture f;
  f.grow(1);
  // The number fills the first bytes and the rest stay zero, so different numbers give different
  // ids. With the invalid ones starting at 100000 the two ranges do not meet, and each lookup
  // below concerns one kind only.
  auto id = [](uint32_t n) {
    crypto::hash h{};
    std::memcpy(h.data, &n, sizeof(n));
    return h;
  };
  constexpr uint32_t invalid_base = 100000;
  // The loop includes 10000 and so files 10,001 entries of each kind, one more than is kept.
  for (uint32_t n = 0; n <= 10000; ++n) {
    f.m_chain.file_side_block(true, id(n));
    f.m_chain.file_side_block(false, id(invalid_base + n));
  }
  // Filing entries directly does not apply the bounds; the arrival of a block does. This one goes
  // on top of the main chain, so it adds no side block of its own and only the very first entry of
  // each kind has to go.
  ASSERT_TRUE(f.intake(f.make_block()));
  EXPECT_EQ(10000u, f.m_chain.alternative_chains().size());
  EXPECT_EQ(10000u, f.m_chain.invalid_blocks().size());
  EXPECT_FALSE(f.m_chain.have_block(id(0)));
  EXPECT_TRUE(f.m_chain.have_block(id(1)));
  EXPECT_FALSE(f.m_chain.have_block(id(invalid_base)));
  EXPECT_TRUE(f.m_chain.have_block(id(invalid_base + 1)));
}

}  // namespace
