// The transaction, key-image and output indexes as transactions join and leave them, and the
// chain store's small operations.
#include <gtest/gtest.h>

#include <functional>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "foundation/log_capture.h"

namespace {

using namespace chain_test;

// An amount with no entry counts as 0, and so does one whose list has been emptied; a test that
// must tell the two apart looks into outputs() itself.
size_t outputs_of(const test_chain& chain, uint64_t amount) {
  const auto it = chain.outputs().find(amount);
  return it == chain.outputs().end() ? 0 : it->second.size();
}

TEST(chain_indexes, coinbase_and_transactions_join_and_leave_in_order) {
  chain_fixture f;
  // A coinbase output unlocks at its block's height plus 60. With 61 mined blocks the chain holds
  // 62, so the coinbases of blocks 1 and 2, ring outputs 0 to 9, can be spent.
  f.grow(61);
  const size_t ring_before = outputs_of(f.m_chain, RING_AMOUNT);
  const transaction tx = f.spend({0, 1}, 3, 1000);
  ASSERT_TRUE(f.to_pool(tx));
  // Taken while tx waits in the pool, because the purge below puts it back there; a state taken
  // before to_pool would differ in pool_count.
  const chain_state before = f.state();
  const block b = f.make_block({tx});
  ASSERT_TRUE(f.add(b));

  // Two outputs of one amount get consecutive indexes; a new amount starts at 0.
  std::vector<uint64_t> coinbase_indexes;
  // The coinbase enters the indexes with five outputs of RING_AMOUNT, which follow on from the
  // ring_before outputs already listed.
  ASSERT_TRUE(f.m_chain.get_tx_outputs_gindexs(get_transaction_hash(b.miner_tx), coinbase_indexes));
  ASSERT_EQ(RING_OUTPUTS_PER_BLOCK + 1, coinbase_indexes.size());
  for (size_t i = 0; i < RING_OUTPUTS_PER_BLOCK; ++i) EXPECT_EQ(ring_before + i, coinbase_indexes[i]);
  EXPECT_EQ(0u, coinbase_indexes.back()) << "the remainder amount is new";
  std::vector<uint64_t> tx_indexes = {42};
  // tx spends two outputs of 1000000000000 and leaves a fee of 1000, so its single output of
  // 1999999999000 is the first of its amount and gets index 0. The 42 put in beforehand shows
  // whether the call clears the vector.
  ASSERT_TRUE(f.m_chain.get_tx_outputs_gindexs(get_transaction_hash(tx), tx_indexes));
  EXPECT_EQ((std::vector<uint64_t>{0}), tx_indexes) << "replaced, not appended";
  EXPECT_EQ(f.m_chain.get_current_blockchain_height() - 1,
            f.m_chain.transactions().at(get_transaction_hash(tx)).keeper_block_height);

  // Taking the block's data out again restores every index and returns the transaction.
  f.m_pool.lock();
  // The count leaves out the coinbase, so 1 stands for tx alone. The pool's lock is held around
  // the call because the purge hands tx back to the pool.
  EXPECT_TRUE(f.m_chain.purge_block_data_from_blockchain(b, 1));
  f.m_pool.unlock();
  f.m_chain.blocks().pop_back();  // the element itself is not the indexes' business
  chain_state after = f.state();
  // The size limit is copied over to keep it out of the comparison: this test takes out only the
  // block's index data and its record.
  after.size_limit = before.size_limit;
  EXPECT_EQ(before, after);
  EXPECT_TRUE(f.m_pool.have_tx(get_transaction_hash(tx)));
  // No earlier block had this amount, as index 0 showed above, so its list is empty once the
  // block's data is out. The entry itself must still be found, which outputs_of could not show.
  const uint64_t remainder = b.miner_tx.vout.back().amount;
  ASSERT_NE(f.m_chain.outputs().end(), f.m_chain.outputs().find(remainder)) << "an emptied list stays";
  EXPECT_TRUE(f.m_chain.outputs().at(remainder).empty());
}

TEST(chain_indexes, purge_counts_and_missing_entries) {
  chain_fixture f;
  f.grow(2);
  // The reference stays good through the purges below, since they change the indexes and leave the
  // block record in blocks().
  const block& top = f.m_chain.blocks().back().block;
  block fake = top;
  // The copy now lists one transaction, so a count of 2 is more than it has. The purge refuses
  // before it removes the coinbase, which is why the later purge of the real block with count 0
  // still finds it.
  fake.tx_hashes.push_back(crypto::hash{});
  log_capture log(0);
  f.m_pool.lock();
  EXPECT_FALSE(f.m_chain.purge_block_data_from_blockchain(fake, 2));
  EXPECT_NE(std::string::npos, log.text().find("wrong processed_tx_count in purge_block_data_from_blockchain"));
  // Count 0 takes only the coinbase.
  const size_t txs = f.m_chain.transactions().size();
  EXPECT_TRUE(f.m_chain.purge_block_data_from_blockchain(top, 0));
  EXPECT_EQ(txs - 1, f.m_chain.transactions().size());
  // The purge above has already removed this coinbase, so a second removal finds no entry and must
  // fail instead of passing silently.
  EXPECT_FALSE(f.m_chain.purge_transaction_from_blockchain(get_transaction_hash(top.miner_tx)));
  EXPECT_NE(std::string::npos, log.text().find("purge_block_data_from_blockchain: transaction not found in blockchain index!!"));
  f.m_pool.unlock();
}

TEST(chain_indexes, a_refusing_pool_does_not_leave_the_transaction_half_removed) {
  chain_fixture f;
  f.grow(61);
  const transaction tx = f.spend({3}, 2, 1000);
  ASSERT_TRUE(f.to_pool(tx));
  const block b = f.make_block({tx});
  ASSERT_TRUE(f.add(b));
  // A copy of the transaction already pooled (it came again with a block) makes the pool refuse it.
  tx_verification_context tvc;
  // The last argument adds tx as one that came with a block. That is how a copy can enter the pool
  // while the chain already holds the transaction.
  ASSERT_TRUE(f.m_pool.add_tx(tx, tvc, true));
  const crypto::hash id = get_transaction_hash(tx);
  log_capture log(0);
  f.m_pool.lock();
  // The result is false because tx could not go back to the pool, yet the removal is carried
  // through: the checks below find neither its entry, its key image nor its outputs. A caller
  // cannot read false as "nothing changed".
  EXPECT_FALSE(f.m_chain.purge_transaction_from_blockchain(id));
  f.m_pool.unlock();
  EXPECT_NE(std::string::npos, log.text().find("failed to add transaction to transaction pool"));
  EXPECT_EQ(0u, f.m_chain.transactions().count(id));
  EXPECT_FALSE(f.m_chain.have_tx_keyimges_as_spent(tx));
  // Walks the lists of all amounts, so that no output of the transaction can be left under an
  // amount the test did not think of.
  for (const auto& out : f.m_chain.outputs())
    for (const auto& pair : out.second) EXPECT_NE(id, pair.first);
}

TEST(chain_indexes, refused_additions_release_only_their_own_key_images) {
  chain_fixture f;
  f.grow(61);
  // The transactions below go straight into the indexes without a block of their own. The tail's
  // id and the next height only fill in the block arguments.
  const crypto::hash block_id = f.m_chain.get_tail_id();
  const uint64_t height = f.m_chain.get_current_blockchain_height();

  // The same image twice in one transaction: the second insert fails, the first is released.
  const transaction twice = f.spend({4, 4}, 2, 1000);
  log_capture log(0);
  EXPECT_FALSE(f.m_chain.add_transaction_from_block(twice, get_transaction_hash(twice), block_id, height));
  EXPECT_NE(std::string::npos, log.text().find(" have input marked as spent with key image: "));
  EXPECT_NE(std::string::npos, log.text().find("critical internal error: add_transaction_input_visitor failed."));
  // The mined blocks hold coinbases alone and nothing else was spent, so an empty set shows that
  // the first input's mark was taken back.
  EXPECT_TRUE(f.m_chain.spent_keys().empty());

  // An image already spent by another transaction stays spent when a later one is refused.
  const transaction a = f.spend({5}, 2, 1000);
  ASSERT_TRUE(f.m_chain.add_transaction_from_block(a, get_transaction_hash(a), block_id, height));
  // Output 6 comes first, so its image is marked before output 5 collides with a. Undoing must
  // release the image of 6, which this call marked, and leave that of 5, which belongs to a.
  const transaction b = f.spend({6, 5}, 2, 1000);
  EXPECT_FALSE(f.m_chain.add_transaction_from_block(b, get_transaction_hash(b), block_id, height));
  EXPECT_TRUE(f.m_chain.have_tx_keyimges_as_spent(a));
  EXPECT_FALSE(f.m_chain.have_tx_keyimg_as_spent(boost::get<txin_to_key>(b.vin[0]).k_image));

  // A duplicate id releases the images that the refused copy had just marked.
  ASSERT_TRUE(f.m_chain.purge_transaction_keyimages_from_blockchain(a, true));
  EXPECT_FALSE(f.m_chain.add_transaction_from_block(a, get_transaction_hash(a), block_id, height));
  EXPECT_NE(std::string::npos, log.text().find(" already in blockchain"));
  EXPECT_FALSE(f.m_chain.have_tx_keyimges_as_spent(a));
}

TEST(chain_indexes, output_lists_are_checked_when_popping) {
  chain_fixture f;
  f.grow(2);
  // Blocks 1 and 2 each add five ring outputs: this coinbase holds indexes 0 to 4 and the next one
  // 5 to 9. Outputs can only be popped from the end of their list, so the coinbase of block 1
  // cannot go before that of block 2.
  const transaction& older = f.m_chain.blocks().at(1).block.miner_tx;
  log_capture log(0);
  // Its last output ends its list but the others do not: nothing of it is removed.
  const auto counts = f.state().output_counts;
  EXPECT_FALSE(f.m_chain.pop_transaction_from_global_index(older, get_transaction_hash(older)));
  EXPECT_NE(std::string::npos, log.text().find("transactions outs global index consistency broken: tx id missmatch"));
  EXPECT_EQ(counts, f.state().output_counts);

  transaction none;
  std::vector<uint64_t> indexes;
  // A transaction without outputs has nothing to pop, so the call succeeds whatever the id.
  EXPECT_TRUE(f.m_chain.pop_transaction_from_global_index(none, null_hash));
  const crypto::hash block_id = f.m_chain.get_tail_id();
  txin_gen gen;
  // A coinbase input carries no key image, so this transaction without outputs can join the index
  // and be looked up below.
  none.vin.push_back(gen);
  ASSERT_TRUE(f.m_chain.add_transaction_from_block(none, get_transaction_hash(none), block_id, 3));
  // The transaction is found, but its list of output indexes is empty, and the lookup treats that
  // as a failure just as it does an id it does not have.
  EXPECT_FALSE(f.m_chain.get_tx_outputs_gindexs(get_transaction_hash(none), indexes));
  EXPECT_NE(std::string::npos, log.text().find(" is empty"));
  EXPECT_FALSE(f.m_chain.get_tx_outputs_gindexs(crypto::hash{}, indexes));
}

TEST(chain_model, known_ids_and_invalid_blocks) {
  chain_fixture f;
  f.grow(1);
  const crypto::hash main_id = f.m_chain.get_tail_id();
  // make_block only builds the block and does not add it, so its id is unknown until it is filed
  // as invalid.
  block other = f.make_block();
  const crypto::hash invalid_id = get_block_hash(other);
  blockchain_storage::block_extended_info alt;
  crypto::hash alt_id = main_id;
  // Flipping a bit in byte 0 here and in byte 1 for the unknown id gives two ids that differ from
  // the main one and from each other.
  alt_id.data[0] ^= 1;
  // Written straight into the container: have_block is asked about the id alone, so an empty
  // record is enough.
  f.m_chain.alternative_chains()[alt_id] = alt;
  crypto::hash unknown = main_id;
  unknown.data[1] ^= 1;

  EXPECT_TRUE(f.m_chain.have_block(main_id));
  EXPECT_TRUE(f.m_chain.have_block(alt_id));
  EXPECT_FALSE(f.m_chain.have_block(invalid_id));
  EXPECT_FALSE(f.m_chain.have_block(unknown));

  log_capture log(0);
  EXPECT_TRUE(f.m_chain.add_block_as_invalid(other, invalid_id));
  EXPECT_NE(std::string::npos, log.text().find("BLOCK ADDED AS INVALID: "));
  EXPECT_NE(std::string::npos, log.text().find(", m_invalid_blocks count=1"));
  EXPECT_TRUE(f.m_chain.have_block(invalid_id));
  blockchain_storage::block_extended_info second;
  // A height that the first entry does not have, so the 0 read back below proves that the second
  // insertion did not overwrite it.
  second.height = 77;
  EXPECT_FALSE(f.m_chain.add_block_as_invalid(second, invalid_id));
  EXPECT_NE(std::string::npos, log.text().find("at insertion invalid by tx returned status existed"));
  EXPECT_EQ(0u, f.m_chain.invalid_blocks().at(invalid_id).height) << "the first entry stays";
  EXPECT_EQ(other.prev_id, f.m_chain.invalid_blocks().at(invalid_id).block.prev_id);
}

}  // namespace

namespace {

TEST(chain_block_transactions, the_chain_checks_each_transaction_itself) {
  chain_fixture f;
  f.grow(61);
  struct row {
    const char* name;
    std::function<void(transaction&)> change;
    bool ok;
    // Compared only in rows that pass; in the refused rows the 0 has no meaning.
    uint64_t fee;
  };
  const row rows[] = {
      {"sound", [](transaction&) {}, true, 1000},
      {"no inputs", [](transaction& tx) { tx.vin.clear(); }, false, 0},
      {"outputs above inputs", [](transaction& tx) { tx.vout[0].amount += 1001; }, false, 0},
      {"outputs equal to inputs: fee 0", [](transaction& tx) { tx.vout[0].amount += 1000; }, true, 0},
      {"output sum overflows",
       [](transaction& tx) {
         // The first output is 999999999000. Adding UINT64_MAX wraps the sum to 999999998999,
         // which is below the input of 1000000000000 and would look like a fee of 1001, so
         // comparing the sums alone would let this through.
         tx.vout.push_back(tx.vout[0]);
         tx.vout.back().amount = UINT64_MAX;
       },
       false, 0},
      {"an image twice", [](transaction& tx) { tx.vin.push_back(tx.vin[0]); }, false, 0},
  };
  for (const row& r : rows) {
    // Each row damages a fresh transaction. The row with fee 0 changes an output after signing and
    // still passes, so this check covers amounts and images, not signatures; those belong to the
    // input check.
    transaction tx = f.spend({0}, 2, 1000);
    r.change(tx);
    uint64_t fee = 0;
    log_capture log(0);
    EXPECT_EQ(r.ok, f.m_chain.check_tx_for_block(tx, get_transaction_hash(tx), fee)) << r.name;
    if (r.ok) {
      EXPECT_EQ(r.fee, fee) << r.name;
    }
  }
}

}  // namespace
