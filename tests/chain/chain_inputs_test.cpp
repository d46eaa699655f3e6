// Input checks: rings resolved through the output index, locks, spent images, signatures.
#include <gtest/gtest.h>

#include <functional>

#include "chain/shared_chain.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace chain_test;

// Tests on this fixture hand transactions to check_tx_inputs and read the answer, the kind of
// failure and the log. The lock tests at the end build their own chains instead, because they
// depend on an exact height or clock.
class chain_inputs : public shared_chain {
protected:
  // The check with its log, for one transaction.
  bool check(const transaction& tx, std::string& log_text, input_check_failure* why = nullptr) {
    log_capture log(1);
    uint64_t height = 0;
    // The hash is computed from the transaction as it now stands. Ring signatures sign this hash,
    // so a change to an input or output after signing makes them fail even when the ring itself
    // still resolves.
    const bool ok = chain().check_tx_inputs(tx, get_transaction_prefix_hash(tx), &height, why);
    // Copied out before returning, because the capture ends with this function.
    log_text = log.text();
    return ok;
  }
};

TEST_F(chain_inputs, a_sound_transaction_passes_all_forms) {
  const transaction tx = f().spend({0, 7}, 5, 1000);
  uint64_t height = 99;
  EXPECT_TRUE(chain().check_tx_inputs(tx, &height));
  crypto::hash id = null_hash;
  uint64_t height2 = 0;
  EXPECT_TRUE(chain().check_tx_inputs(tx, height2, id));
  // The two variables start at 99 and 0, so they can agree only if the calls wrote to them.
  EXPECT_EQ(height, height2);
  EXPECT_EQ(get_block_hash(chain().blocks().at(height2).block), id);
}

TEST_F(chain_inputs, each_fault_is_refused_with_its_line) {
  struct row {
    const char* name;
    std::function<void(transaction&)> damage;
    const char* log;
  };
  // Returns a reference so that a row edits the input in place. boost::get throws for another
  // input type, so this suits only the key inputs that spend() builds.
  auto first_input = [](transaction& tx) -> txin_to_key& { return boost::get<txin_to_key>(tx.vin[0]); };
  // Each transaction has two inputs with rings of five, hence "index= 1" for the missing list and
  // 4 against 5 for the missing signature. Offsets after the first are relative to the member
  // before, so a last offset of UINT64_MAX after index n would wrap to n - 1, an index that
  // exists; the wrap therefore needs a check of its own and is not caught as an index beyond the
  // outputs.
  const row rows[] = {
      {"an unknown key image", [&](transaction& tx) { first_input(tx).k_image.data[3] ^= 0x40; },
       "Failed to check ring signature for tx "},
      {"a bad signature", [](transaction& tx) { tx.signatures[1][2].c.data[5] ^= 1; },
       "Failed to check ring signature for tx "},
      {"a ring member of another amount",
       [&](transaction& tx) { first_input(tx).amount = chain().blocks().at(1).block.miner_tx.vout.back().amount; },
       "Failed to check ring signature for tx "},
      {"no ring offsets", [&](transaction& tx) { first_input(tx).key_offsets.clear(); },
       "empty in_to_key.key_offsets in transaction with id "},
      {"offsets beyond the outputs",
       [&](transaction& tx) { first_input(tx).key_offsets.back() += 1000000; },
       "Wrong index in transaction inputs: "},
      {"offsets that wrap around",
       [&](transaction& tx) { first_input(tx).key_offsets.back() = UINT64_MAX; },
       "Ring offsets of input wrap around 64 bits"},
      {"a signature list too few", [](transaction& tx) { tx.signatures.pop_back(); },
       "wrong transaction: not signature entry for input with index= 1"},
      {"one signature too few for the ring", [](transaction& tx) { tx.signatures[0].pop_back(); },
       "internal error: tx signatures count=4 mismatch with outputs keys count for inputs=5"},
      {"a coinbase input",
       [](transaction& tx) {
         // The coinbase input goes in front so that it is the first one met. At the end it would
         // be a third input without a signature list, which is another fault.
         txin_gen gen;
         tx.vin.insert(tx.vin.begin(), gen);
       },
       "wrong type id in tx input at blockchain_storage::check_tx_inputs"},
  };
  for (const row& r : rows) {
    transaction tx = f().spend({10, 11}, 5, 1000);
    r.damage(tx);
    std::string log;
    // Starts as none, so that the comparison below shows the check really reported consensus.
    input_check_failure why = input_check_failure::none;
    EXPECT_FALSE(check(tx, log, &why)) << r.name;
    EXPECT_EQ(input_check_failure::consensus, why) << r.name;
    EXPECT_NE(std::string::npos, log.find(r.log)) << r.name << "\n" << log;
  }
}

TEST_F(chain_inputs, a_spent_key_image_is_refused_also_in_a_later_input) {
  const transaction first = f().spend({20}, 3, 1000);
  ASSERT_TRUE(f().to_pool(first));
  ASSERT_TRUE(f().add(f().make_block({first})));
  // The unspent output 21 comes first and the spent 20 second, so a check that stopped after the
  // first input would miss it.
  const transaction again = f().spend({21, 20}, 3, 1000);
  std::string log;
  EXPECT_FALSE(check(again, log));
  EXPECT_NE(std::string::npos, log.find("Key image already spent in blockchain: " +
                                        keel::string_tools::pod_to_hex(boost::get<txin_to_key>(first.vin[0]).k_image)));
  // One spent image among the inputs is enough for true, as output 21 is still unspent here.
  EXPECT_TRUE(chain().have_tx_keyimges_as_spent(again));
  EXPECT_FALSE(chain().have_tx_keyimges_as_spent(f().spend({22}, 3, 1000)));
}

TEST_F(chain_inputs, repeated_ring_members_and_the_last_index) {
  // Relative offsets 5, 0, 3: the ring 5, 5, 8 holds output 5 twice and needs three signatures.
  const transaction dup = f().spend_with_ring(8, {5, 5, 8}, 1000);
  EXPECT_EQ((std::vector<uint64_t>{5, 0, 3}), boost::get<txin_to_key>(dup.vin[0]).key_offsets);
  EXPECT_EQ(3u, dup.signatures[0].size());
  EXPECT_TRUE(chain().check_tx_inputs(dup));

  std::vector<crypto::public_key> keys;
  ASSERT_TRUE(chain().get_outs(RING_AMOUNT, keys));
  const uint64_t last = keys.size() - 1;
  // The newest outputs are still locked, so only the index resolution is looked at here.
  txin_to_key in = boost::get<txin_to_key>(dup.vin[0]);
  // A lone offset is the first one and so an absolute index. One signature goes with it to match
  // the ring of one, so that the count check does not answer in place of the index check.
  in.key_offsets = {last};
  log_capture log(0);
  EXPECT_FALSE(chain().check_tx_input(in, null_hash, {crypto::signature{}}));
  // Both calls return false, so only the log tells them apart. This must be looked at before the
  // second call, because the capture keeps adding to the same text.
  EXPECT_EQ(std::string::npos, log.text().find("Wrong index in transaction inputs: "));
  in.key_offsets = {last + 1};
  EXPECT_FALSE(chain().check_tx_input(in, null_hash, {crypto::signature{}}));
  EXPECT_NE(std::string::npos, log.text().find("Wrong index in transaction inputs: " + std::to_string(last + 1) +
                                               ", expected maximum " + std::to_string(last)));
}

TEST_F(chain_inputs, highest_block_is_the_maximum_over_every_ring) {
  // Ring members of the first input lie up to block 11 (outputs 50..54), of the second up to block 9.
  const transaction tx = f().spend({52, 40}, 3, 1000);
  uint64_t height = 0;
  crypto::hash id = null_hash;
  ASSERT_TRUE(chain().check_tx_inputs(tx, height, id));
  EXPECT_EQ(11u, height);
  EXPECT_EQ(get_block_hash(chain().blocks().at(11).block), id);
}

TEST_F(chain_inputs, no_inputs_pass_with_height_zero_and_the_genesis_id) {
  transaction empty;
  // Starts at 7 so that the 0 below must have been written by the check.
  uint64_t height = 7;
  EXPECT_TRUE(chain().check_tx_inputs(empty, &height));
  EXPECT_EQ(0u, height);
  crypto::hash id = null_hash;
  EXPECT_TRUE(chain().check_tx_inputs(empty, height, id));
  EXPECT_EQ(get_block_hash(chain().blocks().at(0).block), id);

  txin_gen gen;
  empty.vin.push_back(gen);
  log_capture log(0);
  // An input of an unexpected type is answered as spent, which leans towards refusing the
  // transaction.
  EXPECT_TRUE(chain().have_tx_keyimges_as_spent(empty));
  EXPECT_NE(std::string::npos, log.text().find("wrong variant type: dravenholt::txin_gen, expected dravenholt::txin_to_key"));
  // An amount without outputs counts as success and leaves the vector as it was: the key put in
  // here is neither cleared nor joined by others.
  std::vector<crypto::public_key> keys = {crypto::public_key{}};
  EXPECT_TRUE(chain().get_outs(12345, keys));
  EXPECT_EQ(1u, keys.size());
}

TEST(chain_inputs_locks, coinbase_outputs_unlock_at_their_height_plus_60) {
  chain_fixture f;
  f.grow(60);  // coinbase of block 1 unlocks at height 61; the chain now has 61 blocks
  // A ring of one holds output 0 alone, so no other member's lock can affect the result.
  const transaction tx = f.spend({0}, 1, 1000);
  // Chain height 61 reaches the unlock height 61.
  EXPECT_TRUE(f.m_chain.check_tx_inputs(tx));
  // One block less: locked, and judged final (a height lock is not clock-dependent).
  chain_fixture g;
  g.grow(59);
  // spend() builds and signs without asking whether the output is unlocked, so the refusal comes
  // from the check below. The chain has 60 blocks and the output needs 61.
  const transaction early = g.spend({0}, 1, 1000);
  input_check_failure why = input_check_failure::none;
  EXPECT_FALSE(g.m_chain.check_tx_inputs(early, get_transaction_prefix_hash(early), nullptr, &why));
  EXPECT_EQ(input_check_failure::consensus, why);
}

TEST(chain_inputs_locks, unlock_rule) {
  chain_fixture f;
  f.grow(9);  // 10 blocks
  // The rows pin both limits. A height passes up to the block count, so 10 does and 11 does not. A
  // time passes up to 120 seconds after the clock, so 1900000120 does and 1900000121 does not.
  // Values above MAX_BLOCK_NUMBER are read as times, which makes the first of them long past.
  f.m_chain.m_now = 1900000000;
  struct row {
    uint64_t unlock_time;
    bool unlocked;
  };
  const row rows[] = {
      {0, true},
      {10, true},
      {11, false},
      {MAX_BLOCK_NUMBER, false},  // still a height
      {MAX_BLOCK_NUMBER + 1, true},
      {1900000120, true},
      {1900000121, false},
      {UINT64_MAX, false},
  };
  for (const row& r : rows) EXPECT_EQ(r.unlocked, f.m_chain.is_tx_spendtime_unlocked(r.unlock_time)) << r.unlock_time;
  // Here now + 120 would wrap to 109 and wrongly keep the output locked, so the rule has to
  // compare without that addition overflowing.
  f.m_chain.m_now = UINT64_MAX - 10;
  EXPECT_TRUE(f.m_chain.is_tx_spendtime_unlocked(UINT64_MAX)) << "no wrap of now + 120";
}

}  // namespace
