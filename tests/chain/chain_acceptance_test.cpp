// Main-chain acceptance: each fault of a block maps to its flags and leaves the chain as it was.
#include <gtest/gtest.h>

#include <functional>

#include "chain/shared_chain.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/miner.h"
#include "dravenholt_core/reward.h"
#include "dravenholt_core/tx_checks.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace chain_test;

// The bytes count up from the seed, so some_hash(1) holds 1, 2, 3 and so on. It serves as an id
// that no block or transaction in these tests has.
crypto::hash some_hash(uint8_t seed) {
  crypto::hash h;
  for (size_t i = 0; i < sizeof(h.data); ++i) h.data[i] = static_cast<uint8_t>(seed + i);
  return h;
}

// The tests on this fixture spend different ring outputs: 0 to 2, then 3, 4, 6 and 7, 8 and 9. A
// new test should pick unused ones as well, because an output's key image can be spent only once
// on a chain.
class chain_acceptance : public shared_chain {};

struct fault {
  const char* name;
  // Receives a sound block made for the current top and spoils one thing in it, so that the
  // refusal can be traced to that one fault.
  std::function<void(chain_fixture&, block&)> damage;
  // False only for the block with another parent: not following the top does not show that the
  // block itself breaks a rule.
  bool verification_failed;
  const char* log;  // a piece of the line that names the fault
};

TEST_F(chain_acceptance, each_block_fault_is_refused_and_changes_nothing) {
  auto set_coinbase_input = [](block& b, txin_variant in) { b.miner_tx.vin[0] = in; };
  // Limits are tried one step outside their edge. A sound coinbase unlocks at its height + 60, so
  // taking one away or adding one gives the two wrong unlock times. The size row adds 40001 bytes,
  // which passes a limit of 40000 whatever the rest of the block weighs.
  const fault faults[] = {
      {"parent is not the top", [](chain_fixture&, block& b) { b.prev_id = some_hash(1); }, false,
       "have wrong prev_id: "},
      {"timestamp 7201 s ahead", [](chain_fixture& c, block& b) { b.timestamp = c.m_chain.m_now + 7201; }, true,
       "bigger than adjusted time + 2 hours"},
      {"timestamp below the median", [](chain_fixture&, block& b) { b.timestamp = 0; }, true,
       "less than median of last 60 blocks"},
      {"coinbase without inputs", [](chain_fixture&, block& b) { b.miner_tx.vin.clear(); }, true,
       "coinbase transaction in the block has no inputs"},
      {"coinbase with two inputs", [](chain_fixture&, block& b) { b.miner_tx.vin.push_back(b.miner_tx.vin[0]); }, true,
       "coinbase transaction in the block has no inputs"},
      {"coinbase with a key input",
       [&](chain_fixture&, block& b) {
         txin_to_key in;
         in.key_offsets = {0};
         set_coinbase_input(b, in);
       },
       true, "coinbase transaction in the block has the wrong type"},
      {"coinbase names another height",
       [](chain_fixture&, block& b) { boost::get<txin_gen>(b.miner_tx.vin[0]).height += 1; }, true,
       "The miner transaction in block has invalid height: "},
      {"unlock time height + 59", [](chain_fixture&, block& b) { b.miner_tx.unlock_time -= 1; }, true,
       "have wrong unlock time="},
      {"unlock time height + 61", [](chain_fixture&, block& b) { b.miner_tx.unlock_time += 1; }, true,
       "have wrong unlock time="},
      {"coinbase outputs overflow",
       [](chain_fixture&, block& b) {
         // One output of 2^64 - 1 still fits in 64 bits; added to the amounts already there, the
         // sum does not. The overflow must be found before the sum can be compared with the
         // reward.
         tx_out out = b.miner_tx.vout[0];
         out.amount = UINT64_MAX;
         b.miner_tx.vout.push_back(out);
       },
       true, "miner transaction have money overflow in block "},
      {"coinbase pays one unit more", [](chain_fixture&, block& b) { b.miner_tx.vout.back().amount += 1; }, true,
       "coinbase transaction spend too much money ("},
      {"coinbase pays one unit less", [](chain_fixture&, block& b) { b.miner_tx.vout.back().amount -= 1; }, true,
       "coinbase transaction doesn't use full amount of block reward:  spent: "},
      {"block over twice the median size",
       [](chain_fixture&, block& b) { b.miner_tx.extra.resize(b.miner_tx.extra.size() + 40001, 0); }, true,
       " is bigger than allowed for this blockchain"},
      {"transaction not in the pool", [](chain_fixture&, block& b) { b.tx_hashes.push_back(some_hash(7)); }, true,
       "have at least one unknown transaction with id: "},
  };
  for (const fault& row : faults) {
    const chain_state before = f().state();
    block b = f().make_block();
    row.damage(f(), b);
    block_verification_context bvc;
    log_capture log(1);
    EXPECT_FALSE(f().add(b, bvc)) << row.name;
    EXPECT_EQ(row.verification_failed, bvc.m_verification_failed) << row.name;
    EXPECT_FALSE(bvc.m_added_to_main) << row.name;
    EXPECT_FALSE(bvc.m_orphaned || bvc.m_already_known) << row.name;
    // Several rows set the same flags, so the log line is what shows that the block failed at the
    // intended check and not at an earlier one.
    EXPECT_NE(std::string::npos, log.text().find(row.log)) << row.name << "\n" << log.text();
    EXPECT_EQ(before, f().state()) << row.name;
    // The id stays unknown, so the same block could be offered again. Compare the test of
    // deterministic transaction faults, where the id is remembered.
    EXPECT_FALSE(f().m_chain.have_block(get_block_hash(b))) << row.name << ": not remembered as invalid";
  }
  // The chain still takes a sound block afterwards.
  EXPECT_TRUE(f().add(f().make_block()));
}

// Makes two transactions, each spending one of the miner's outputs as if it were worth `amount`
// (the test files the outputs under that amount too) and paying 1000 on: two fees of amount - 1000.
std::vector<transaction> two_huge_fees(chain_fixture& f, uint64_t amount) {
  auto& ring = f.m_chain.outputs().at(RING_AMOUNT);
  // The same two outputs now also stand under the new amount at indexes 0 and 1, which is why the
  // loop below can use g both for the ring keys and for the source's output index.
  f.m_chain.outputs()[amount] = {ring.at(0), ring.at(1)};
  std::vector<crypto::public_key> keys;
  EXPECT_TRUE(f.m_chain.get_outs(RING_AMOUNT, keys));
  std::vector<transaction> txs;
  for (uint64_t g : {0, 1}) {
    tx_source_entry src;
    // The ring has a single member, the real output itself.
    src.outputs.emplace_back(g, keys.at(g));
    src.real_out_tx_key = f.m_ring_outputs.at(g).tx_key;
    src.real_output_in_tx_index = f.m_ring_outputs.at(g).index_in_tx;
    src.amount = amount;
    transaction tx;
    EXPECT_TRUE(construct_tx(f.m_miner, {src}, {tx_destination_entry(1000, f.m_miner.m_account_address)}, {}, tx, 0));
    EXPECT_TRUE(f.to_pool(tx));
    txs.push_back(tx);
  }
  return txs;
}

// Moves every main-chain block's cumulative difficulty up so that the top's is 2^64 - 1.
void weigh_to_the_limit(chain_fixture& f) {
  // With a top of 62, for example, the shift is 2^64 - 63. Every block gets the same shift, so the
  // differences between neighbours, which are the blocks' own difficulties, stay as they were.
  const difficulty_type shift = UINT64_MAX - f.m_chain.blocks().back().cumulative_difficulty;
  for (auto& bei : f.m_chain.blocks()) bei.cumulative_difficulty += shift;
}

// Sums the chain forms in 64 bits: a block whose sum would pass 2^64 - 1 is refused rather than
// let the sum wrap (to a light chain, or a coinbase that pays what the wrapped sum allows).
TEST(chain_acceptance_overflow, a_block_whose_sums_would_pass_64_bits_is_refused) {
  struct row {
    const char* name;
    // Prepares the fixture as the row needs and returns the block that must be refused. It may
    // change the chain and the pool on the way.
    std::function<block(chain_fixture&)> make;
    const char* log;
  };
  // The two fee rows fail at different sums. With 2^63 + 2^62 each, the fees come to 2^64 + 2^63 -
  // 2000 and already overflow by themselves. With 2^63 each they come to 2^64 - 2000, which still
  // fits, and only adding the block reward passes the limit.
  const row rows[] = {
      {"main chain cumulative difficulty",
       [](chain_fixture& f) {
         // The top now stands at 2^64 - 1, so even a difficulty of 1 for the next block would wrap
         // the sum.
         weigh_to_the_limit(f);
         return f.make_block();
       },
       "overflows the cumulative difficulty or the emitted coins"},
      {"alternative chain cumulative difficulty",
       [](chain_fixture& f) {
         weigh_to_the_limit(f);
         const auto& blocks = f.m_chain.blocks();
         // Block a is built on the parent of the top, so it stands beside the top and reaches the
         // same cumulative difficulty of 2^64 - 1. Equal weight does not displace the top, and it
         // is the next block on a that would overflow.
         const block a = f.make_block_on(get_block_hash(blocks[blocks.size() - 2].block));
         EXPECT_TRUE(f.intake(a)) << "as heavy as the top: kept as an alternative";
         EXPECT_EQ(UINT64_MAX, f.m_chain.alternative_chains().at(get_block_hash(a)).cumulative_difficulty);
         return f.make_block_on(get_block_hash(a));
       },
       "overflows the cumulative difficulty"},
      {"fee sum", [](chain_fixture& f) { return f.make_block(two_huge_fees(f, (1ull << 63) + (1ull << 62))); },
       "has fees or sizes that overflow"},
      {"reward plus fees", [](chain_fixture& f) { return f.make_block(two_huge_fees(f, 1ull << 63)); },
       "block reward plus fees overflows: "},
  };
  for (const row& r : rows) {
    chain_fixture f;
    f.grow(61);
    // The fixture pays the coinbase with the wrapped sum, as a forger would.
    const block b = r.make(f);
    // The snapshot comes after make(), because make() itself reweighs blocks, adds an alternative
    // or fills the pool.
    const chain_state before = f.state();
    block_verification_context bvc;
    log_capture log(0);
    EXPECT_FALSE(f.intake(b, bvc)) << r.name;
    EXPECT_FALSE(bvc.m_added_to_main) << r.name;
    EXPECT_NE(std::string::npos, log.text().find(r.log)) << r.name << "\n" << log.text();
    EXPECT_EQ(before, f.state()) << r.name;
    EXPECT_FALSE(f.m_chain.have_block(get_block_hash(b))) << r.name;
  }
}

TEST_F(chain_acceptance, timestamp_exactly_two_hours_ahead_passes) {
  block b = f().make_block();
  // The limit is inclusive: 7200 seconds ahead passes here, while the fault table has 7201
  // refused.
  b.timestamp = f().m_chain.m_now + 7200;
  EXPECT_TRUE(f().add(b));
  // Keep the fixture's clock ahead of its top block.
  f().m_chain.m_now = b.timestamp;
}

TEST_F(chain_acceptance, accepted_block_with_transactions_pays_their_fees_and_empties_the_pool) {
  const uint64_t fee = 1000000;
  const transaction a = f().spend({0}, 5, fee);
  // The fees differ, 1000000 and 2000000, so the coinbase has to carry the sum of both for the
  // block to be accepted.
  const transaction b = f().spend({1, 2}, 3, 2 * fee);
  ASSERT_TRUE(f().to_pool(a));
  ASSERT_TRUE(f().to_pool(b));
  const uint64_t height = f().m_chain.get_current_blockchain_height();
  const block bl = f().make_block({a, b});
  block_verification_context bvc;
  log_capture log(1);
  ASSERT_TRUE(f().add(bl, bvc));
  EXPECT_TRUE(bvc.m_added_to_main);
  EXPECT_FALSE(bvc.m_verification_failed);
  EXPECT_EQ(0u, f().m_pool.get_transactions_count());
  EXPECT_EQ(height + 1, f().m_chain.get_current_blockchain_height());
  EXPECT_EQ(get_block_hash(bl), f().m_chain.get_tail_id());
  EXPECT_TRUE(f().m_chain.have_tx_keyimges_as_spent(a));
  EXPECT_TRUE(f().m_chain.have_tx_keyimges_as_spent(b));
  const auto& top = f().m_chain.blocks().back();
  // The recorded size is the coinbase blob plus the transaction blobs; the header and the list of
  // ids do not count.
  EXPECT_EQ(top.block_cumulative_size, tx_to_blob(bl.miner_tx).size() + tx_to_blob(a).size() + tx_to_blob(b).size());
  // A block's height is its position in blocks(), so this is the parent of the new top.
  const auto& below = f().m_chain.blocks()[top.height - 1];
  uint64_t reward = 0;
  // The expected reward follows from the coins generated up to the parent. The coinbase pays this
  // and the fees, but only this part may raise already_generated_coins.
  ASSERT_TRUE(get_block_reward(0, 0, below.already_generated_coins, reward));
  EXPECT_EQ(below.already_generated_coins + reward, top.already_generated_coins) << "fees are not emission";
  EXPECT_EQ(below.cumulative_difficulty + 1, top.cumulative_difficulty);
  EXPECT_NE(std::string::npos, log.text().find("+++++ BLOCK SUCCESSFULLY ADDED"));
  EXPECT_NE(std::string::npos, log.text().find("PoW:\t<0000000000000000000000000000000000000000000000000000000000000000>"))
      << "the fixture's proof of work is the null hash";
}

TEST_F(chain_acceptance, missing_second_transaction_returns_the_first_to_the_pool) {
  const transaction a = f().spend({3}, 4, 1000);
  ASSERT_TRUE(f().to_pool(a));
  const chain_state before = f().state();
  block bl = f().make_block({a});
  // The unknown id comes after a's, so a has already been handled when the block fails. The
  // refusal has to undo that work and put a back, or the transaction would be lost.
  bl.tx_hashes.push_back(some_hash(9));
  block_verification_context bvc;
  EXPECT_FALSE(f().add(bl, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_EQ(before, f().state());
  EXPECT_TRUE(f().m_pool.have_tx(get_transaction_hash(a)));
  EXPECT_FALSE(f().m_chain.have_block(get_block_hash(bl)));
  // The same transaction still makes a good block.
  EXPECT_TRUE(f().add(f().make_block({a})));
}

TEST_F(chain_acceptance, deterministic_transaction_faults_make_the_block_invalid_for_good) {
  struct row {
    const char* name;
    std::function<transaction(chain_fixture&)> make;
  };
  // Neither fault depends on the clock: a bad signature stays bad, and a height lock gives the
  // same answer whenever this block is checked on its parent. That is why the refusal may be
  // remembered.
  const row rows[] = {
      {"bad ring signature",
       [](chain_fixture& c) {
         transaction tx = c.spend({4}, 3, 1000);
         tx.signatures[0][1].r.data[0] ^= 1;
         return tx;
       }},
      {"ring member still locked by height",
       [](chain_fixture& c) {
         // The top block's coinbase outputs unlock 60 blocks after it.
         std::vector<uint64_t> indexes;
         // The global indexes are looked up through the coinbase's transaction id, since spend()
         // names outputs by global index.
         c.m_chain.get_tx_outputs_gindexs(get_transaction_hash(c.m_chain.blocks().back().block.miner_tx), indexes);
         return c.spend({indexes.at(0)}, 1, 1000);
       }},
  };
  for (const row& r : rows) {
    const transaction tx = r.make(f());
    tx_verification_context tvc;
    // Only a transaction that comes with a block can be pooled with inputs that do not check.
    f().m_pool.add_tx(tx, tvc, true);
    // The result of add_tx is not used. What the test needs is that the transaction is in the
    // pool, so that the block fails on its inputs and not on an unknown id.
    ASSERT_TRUE(f().m_pool.have_tx(get_transaction_hash(tx))) << r.name;
    chain_state before = f().state();
    const block bl = f().make_block({tx});
    block_verification_context bvc;
    EXPECT_FALSE(f().add(bl, bvc)) << r.name;
    EXPECT_TRUE(bvc.m_verification_failed) << r.name;
    // The block is not on the chain, yet have_block() is true, because it also answers for blocks
    // remembered as invalid.
    EXPECT_TRUE(f().m_chain.have_block(get_block_hash(bl))) << r.name;
    // The snapshot was taken with the transaction already pooled. Adjusting just these two counts
    // and comparing the whole state shows that nothing else moved.
    ++before.invalid_blocks;
    --before.pool_count;
    EXPECT_EQ(before, f().state()) << r.name;
    EXPECT_FALSE(f().m_pool.have_tx(get_transaction_hash(tx))) << r.name << ": it broke the rules in a block";
  }
}

TEST_F(chain_acceptance, a_time_locked_ring_member_refuses_the_block_but_not_for_good) {
  // T1 pays the miner an output locked until a Unix time two days ahead.
  const uint64_t unlock_at = f().m_chain.m_now + 2 * 86400;
  // Unlock values below MAX_BLOCK_NUMBER are read as block heights. The assertion makes sure that
  // this one is read as a time, or the test would exercise the other rule.
  ASSERT_GT(unlock_at, MAX_BLOCK_NUMBER);
  // Two inputs of RING_AMOUNT pay outputs of RING_AMOUNT and RING_AMOUNT - 1000, which leaves the
  // fee of 1000. The first output has the ring's amount and is the one spent later.
  const transaction t1 =
      f().spend({6, 7}, 2, 1000, unlock_at,
                {tx_destination_entry(RING_AMOUNT, f().m_miner.m_account_address),
                 tx_destination_entry(RING_AMOUNT - 1000, f().m_miner.m_account_address)});
  ASSERT_TRUE(f().to_pool(t1));
  ASSERT_TRUE(f().add(f().make_block({t1})));
  f().record_outputs(t1);
  std::vector<uint64_t> t1_indexes;
  ASSERT_TRUE(f().m_chain.get_tx_outputs_gindexs(get_transaction_hash(t1), t1_indexes));
  uint64_t locked = 0;
  for (uint64_t g : t1_indexes)
    if (f().m_ring_outputs.count(g)) locked = g;
  ASSERT_NE(0u, locked);

  const transaction t2 = f().spend({locked}, 1, 1000);
  tx_verification_context tvc;
  EXPECT_FALSE(f().m_pool.add_tx(t2, tvc, false)) << "not spendable yet";
  ASSERT_TRUE(f().m_pool.add_tx(t2, tvc, true));
  // Taken after t2 was pooled, so the later comparison also demands that t2 goes back to the pool
  // and that the count of invalid blocks stays the same.
  const chain_state before = f().state();
  const block bl = f().make_block({t2});
  block_verification_context bvc;
  EXPECT_FALSE(f().add(bl, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_EQ(before, f().state());
  EXPECT_FALSE(f().m_chain.have_block(get_block_hash(bl))) << "a clock-dependent refusal is not remembered";

  // Once the clock reaches the unlock time (less the 120 s allowance) the same block is good.
  f().m_chain.m_now = unlock_at - 120;
  block_verification_context later;
  EXPECT_TRUE(f().add(bl, later));
  EXPECT_TRUE(later.m_added_to_main);
}

TEST(chain_acceptance_checkpoints, a_block_at_a_checkpoint_must_carry_its_id) {
  chain_fixture f;
  f.grow(3);
  // Built before any checkpoint is set, so the same block is judged against both tables and only
  // the id in the table differs.
  block good = f.make_block();
  const uint64_t height = f.m_chain.get_current_blockchain_height();
  checkpoints table;
  // A well-formed id of 64 hex digits that is not the block's own.
  ASSERT_TRUE(table.add_checkpoint(height, std::string(64, 'e')));
  f.m_chain.set_checkpoints(table);
  const chain_state before = f.state();
  block_verification_context bvc;
  log_capture log(0);
  EXPECT_FALSE(f.add(good, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_NE(std::string::npos, log.text().find("CHECKPOINT VALIDATION FAILED"));
  EXPECT_EQ(before, f.state());

  checkpoints right;
  ASSERT_TRUE(right.add_checkpoint(height, keel::string_tools::pod_to_hex(get_block_hash(good))));
  // This table takes the place of the first one. If the wrong id still counted, the block would be
  // refused again.
  f.m_chain.set_checkpoints(right);
  EXPECT_TRUE(f.add(good));
}

// Only a block that is itself checkpointed is spared its proof of work: below a checkpoint any
// other block may still be a forgery and must meet its difficulty.
TEST(chain_acceptance_pow, proof_of_work_is_spared_only_for_the_checkpointed_block) {
  struct row {
    const char* name;
    bool checkpoint;          // a checkpoint is set at the weak block's height + offset
    uint64_t offset;
    bool checkpoint_is_weak;  // ... naming the weak block itself
  };
  // The middle row is the telling one: its checkpoint lies one block higher, so the weak block is
  // inside the checkpoint zone without being named by a checkpoint itself.
  const row rows[] = {
      {"no checkpoint", false, 0, false},
      {"below a checkpoint", true, 1, false},
      {"at its own checkpoint", true, 0, true},
  };
  for (const row& r : rows) {
    // The default fixture gives every block the null hash as proof of work, which meets any
    // difficulty. Passing false makes the real hash count, without which no block here could be
    // too weak.
    chain_fixture f(false);
    // Two blocks 30 s apart raise the next difficulty to 4.
    block b1 = f.make_block();
    ASSERT_TRUE(f.add(b1));
    block b2 = f.make_block();
    b2.timestamp = b1.timestamp + 30;
    f.m_chain.m_now = b2.timestamp;
    ASSERT_TRUE(f.add(b2));
    ASSERT_EQ(4u, f.m_chain.get_difficulty_for_next_block());

    // The loop below raises the nonce until the hash misses difficulty 4. Only about one hash in
    // four meets it, so the search ends quickly.
    block weak = f.make_block();
    const uint64_t height = f.m_chain.get_current_blockchain_height();
    while (check_hash(get_block_longhash(weak, height), 4)) ++weak.nonce;
    if (r.checkpoint) {
      checkpoints table;
      // The id covers the nonce, so it can be taken only once the search has settled on one.
      const std::string id = r.checkpoint_is_weak ? keel::string_tools::pod_to_hex(get_block_hash(weak))
                                                  : std::string(64, 'e');
      ASSERT_TRUE(table.add_checkpoint(height + r.offset, id)) << r.name;
      // Guards the premise of both checkpoint rows. Outside the zone, a refusal would say nothing
      // about blocks below a checkpoint.
      ASSERT_TRUE(table.is_in_checkpoint_zone(height)) << r.name;
      f.m_chain.set_checkpoints(table);
    }
    if (r.checkpoint_is_weak) {
      EXPECT_TRUE(f.add(weak)) << r.name;
      continue;
    }
    const chain_state before = f.state();
    block_verification_context bvc;
    log_capture log(0);
    EXPECT_FALSE(f.add(weak, bvc)) << r.name;
    EXPECT_TRUE(bvc.m_verification_failed) << r.name;
    EXPECT_NE(std::string::npos, log.text().find("have not enough proof of work: ")) << r.name;
    EXPECT_EQ(before, f.state()) << r.name;

    // Only the nonce changes here, so acceptance afterwards shows that the proof of work was the
    // block's single fault. A checkpoint one block higher does not stand in its way.
    ASSERT_TRUE(miner::find_nonce_for_given_block(weak, 4, height));
    EXPECT_TRUE(f.add(weak)) << r.name;
    EXPECT_EQ(f.m_chain.blocks()[height - 1].cumulative_difficulty + 4,
              f.m_chain.blocks().back().cumulative_difficulty)
        << r.name;
  }
}

TEST(chain_acceptance_genesis, the_genesis_block_starts_the_chain) {
  // The pool and the chain each refer to the other. Members are built in the order declared, so
  // the pool receives a reference to a chain that does not exist yet and may only store it during
  // construction.
  struct holder {
    tx_memory_pool pool{chain};
    test_chain chain{pool};
  } h;
  EXPECT_EQ(null_hash, h.chain.get_tail_id());
  uint64_t top = 0;
  EXPECT_EQ(null_hash, h.chain.get_tail_id(top));
  // On an empty chain the top height is 2^64 - 1, so adding one wraps to 0, the height of the
  // genesis block.
  EXPECT_EQ(UINT64_MAX, top);
  EXPECT_EQ(1u, h.chain.get_difficulty_for_next_block());

  block genesis;
  ASSERT_TRUE(generate_genesis_block(genesis));
  block_verification_context bvc;
  // The test calls the chain directly instead of going through the fixture, so it holds the pool's
  // lock around the call itself.
  h.pool.lock();
  EXPECT_TRUE(h.chain.handle_block_to_main_chain(genesis, bvc));
  h.pool.unlock();
  EXPECT_TRUE(bvc.m_added_to_main);
  const auto& g = h.chain.blocks().at(0);
  EXPECT_EQ(0u, g.height);
  EXPECT_EQ(1u, g.cumulative_difficulty);
  uint64_t reward = 0;
  ASSERT_TRUE(get_block_reward(0, 0, 0, reward));
  // Nothing was generated before the genesis block, so its total is exactly the first reward.
  EXPECT_EQ(reward, g.already_generated_coins);
  EXPECT_EQ(get_block_hash(genesis), h.chain.get_tail_id(top));
  EXPECT_EQ(0u, top);
  // The size limit starts at 40000 bytes, the figure that the oversized block in the fault table
  // is padded to pass.
  EXPECT_EQ(40000u, h.chain.get_current_comulative_blocksize_limit());
  EXPECT_TRUE(h.chain.have_block(get_block_hash(genesis)));
}

}  // namespace

namespace {

TEST_F(chain_acceptance, two_transactions_of_one_block_spending_one_image_make_it_invalid) {
  const transaction a = f().spend({8}, 2, 1000);
  // Transaction b spends output 9 as well as 8, so it differs from a but shares the key image of
  // output 8. That conflict is why it has to enter the pool below as part of a block.
  const transaction b = f().spend({9, 8}, 2, 2000);
  ASSERT_TRUE(f().to_pool(a));
  tx_verification_context tvc;
  ASSERT_TRUE(f().m_pool.add_tx(b, tvc, true));
  chain_state before = f().state();
  const block bl = f().make_block({a, b});
  block_verification_context bvc;
  log_capture log(1);
  EXPECT_FALSE(f().add(bl, bvc));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_NE(std::string::npos, log.text().find("Key image already spent in blockchain: "));
  EXPECT_TRUE(f().m_chain.have_block(get_block_hash(bl)));
  ++before.invalid_blocks;
  // Both transactions were pooled when the snapshot was taken. After the refusal a goes back and b
  // does not, so the count falls by one.
  --before.pool_count;
  EXPECT_EQ(before, f().state());
  EXPECT_FALSE(f().m_pool.have_tx(get_transaction_hash(b)))
      << "b broke the rules in the block and, conflicting with a, does not hold as an ordinary transaction";
  // Transaction a is unharmed by the refused block: its key image was released again, so it can be
  // mined alone.
  EXPECT_TRUE(f().add(f().make_block({a})));
}

}  // namespace
