// The pool's admission and removal of transactions, against a real chain.
#include <gtest/gtest.h>

#include "chain/shared_chain.h"
#include "dravenholt_core/blob_hashing.h"
#include "foundation/log_capture.h"

namespace {

using namespace chain_test;

// Checks what the pool does with good, damaged and conflicting transactions by reading the context
// flags, the captured log and the pool's contents after a call. Chain and pool are shared by the
// suite and outlive a single test, so TearDown takes out what a test pooled. Without that, the
// expected counts of 0 and the use of output 5 in two tests would depend on the order in which the
// tests run.
class tx_pool : public shared_chain {
protected:
  void empty_pool() {
    std::list<transaction> txs;
    // The pool fills a separate list, so the loop can take entries out without walking a container
    // that it changes.
    pool().get_transactions(txs);
    for (const transaction& tx : txs) f().take_from_pool(get_transaction_hash(tx));
  }
  // gtest calls this even when a failed ASSERT has ended the test body early, so entries pooled by
  // a broken test do not reach the next one.
  void TearDown() override { empty_pool(); }
};

TEST_F(tx_pool, an_ordinary_transaction_is_pooled_for_relay) {
  const transaction tx = f().spend({0}, 3, 5000);
  tx_verification_context tvc;
  ASSERT_TRUE(pool().add_tx(tx, tvc, false));
  EXPECT_TRUE(tvc.m_added_to_pool && tvc.m_should_be_relayed);
  EXPECT_FALSE(tvc.m_verification_failed || tvc.m_verification_impossible);
  const crypto::hash id = get_transaction_hash(tx);
  EXPECT_TRUE(pool().have_tx(id));
  EXPECT_TRUE(pool().have_tx_keyimges_as_spent(tx));

  // The same transaction again: alone it spends images the pool holds; with a block it is
  // refused as a known id with no flag. The entry stays.
  tx_verification_context again;
  log_capture log(0);
  EXPECT_FALSE(pool().add_tx(tx, again, false));
  EXPECT_TRUE(again.m_verification_failed);
  tx_verification_context kept;
  EXPECT_FALSE(pool().add_tx(tx, kept, true));
  EXPECT_FALSE(kept.m_added_to_pool || kept.m_verification_failed || kept.m_should_be_relayed);
  // The spelling has to match the pool's own message letter for letter, because the search is for
  // the exact text.
  EXPECT_NE(std::string::npos, log.text().find("intrnal error: transaction already exists at inserting in memorypool"));
  EXPECT_EQ(1u, pool().get_transactions_count());

  transaction out;
  size_t blob_size = 0;
  uint64_t fee = 0;
  ASSERT_TRUE(pool().take_tx(id, out, blob_size, fee));
  EXPECT_EQ(5000u, fee);
  EXPECT_EQ(tx_to_blob(tx).size(), blob_size);
  EXPECT_EQ(id, get_transaction_hash(out));
  // Line for line the reverse of the admission: the same query was true while the entry was
  // pooled, so taking it must release its key images too. The second take then finds no entry
  // under the id.
  EXPECT_FALSE(pool().have_tx_keyimges_as_spent(tx));
  EXPECT_FALSE(pool().take_tx(id, out, blob_size, fee));
}

TEST_F(tx_pool, refusals) {
  struct row {
    const char* name;
    transaction tx;
    const char* log;
  };
  // With a fee of 0 the outputs add up to exactly the inputs, 1000000000000 on both sides.
  // Equality is already refused, as the two amounts in the expected log text show.
  transaction no_fee = f().spend({1}, 2, 0);
  transaction bad_signature = f().spend({2}, 2, 10);
  // One flipped bit spoils the signature and leaves the amounts alone, so the fee of 10 still
  // holds and the refusal comes from the input check.
  bad_signature.signatures[0][0].r.data[0] ^= 1;
  transaction coinbase_input = f().spend({3}, 2, 10);
  // Appended after spend() has returned, so the transaction keeps its valid to-key input and gains
  // one of the wrong type.
  coinbase_input.vin.push_back(txin_gen{});
  const row rows[] = {
      {"no fee", no_fee, "transaction use more money then it has: use 1000000000000, have 1000000000000"},
      {"inputs that do not check", bad_signature, "tx used wrong inputs, rejected"},
      {"an input that is not to-key", coinbase_input, ""},
  };
  for (const row& r : rows) {
    tx_verification_context tvc;
    log_capture log(0);
    EXPECT_FALSE(pool().add_tx(r.tx, tvc, false)) << r.name;
    EXPECT_TRUE(tvc.m_verification_failed) << r.name;
    EXPECT_FALSE(tvc.m_added_to_pool) << r.name;
    EXPECT_NE(std::string::npos, log.text().find(r.log)) << r.name;
    EXPECT_EQ(0u, pool().get_transactions_count()) << r.name;
  }
}

TEST_F(tx_pool, a_refusal_after_the_checks_leaves_no_entry_or_key_image) {
  // Two inputs with one key image pass the chain's checks one by one; the pool refuses the pair.
  const transaction twice = f().spend({5, 5}, 2, 1000);
  // Coming from a block does not excuse this refusal. The second round also needs the first to
  // have left nothing behind, since it offers the same transaction to the same pool.
  for (bool kept_by_block : {false, true}) {
    tx_verification_context tvc;
    log_capture log(0);
    EXPECT_FALSE(pool().add_tx(twice, tvc, kept_by_block)) << kept_by_block;
    EXPECT_TRUE(tvc.m_verification_failed);
    EXPECT_FALSE(tvc.m_added_to_pool);
    EXPECT_NE(std::string::npos, log.text().find("internal error: try to insert duplicate iterator in key_image set"));
    EXPECT_EQ(0u, pool().get_transactions_count());
    EXPECT_FALSE(pool().have_tx_keyimges_as_spent(twice)) << "no key image is left behind";
  }
}

TEST_F(tx_pool, transactions_from_blocks_are_kept_even_when_they_conflict_or_fail) {
  const transaction first = f().spend({4}, 2, 100);
  const transaction rival = f().spend({5, 4}, 2, 200);  // spends output 4 again
  ASSERT_TRUE(f().to_pool(first));
  tx_verification_context tvc;
  log_capture log(0);
  EXPECT_FALSE(pool().add_tx(rival, tvc, false));
  EXPECT_TRUE(tvc.m_verification_failed);
  EXPECT_NE(std::string::npos, log.text().find(" used already spent key images"));

  tx_verification_context kept;
  // The same object was refused just above; only kept_by_block differs, and it lets two pooled
  // transactions spend output 4.
  EXPECT_TRUE(pool().add_tx(rival, kept, true));
  EXPECT_TRUE(kept.m_added_to_pool);
  EXPECT_EQ(2u, pool().get_transactions_count());
  // Taking one leaves the shared key image spent by the other.
  transaction out;
  size_t blob_size = 0;
  uint64_t fee = 0;
  ASSERT_TRUE(pool().take_tx(get_transaction_hash(first), out, blob_size, fee));
  EXPECT_TRUE(pool().have_tx_keyimg_as_spent(boost::get<txin_to_key>(first.vin[0]).k_image));

  transaction failing = f().spend({6}, 2, 10);
  // Damage of the kind that refusals expects to be rejected. With kept_by_block true the failed
  // input check is reported as m_verification_impossible instead of m_verification_failed, and the
  // entry is pooled but not relayed.
  failing.signatures[0][1].c.data[0] ^= 1;
  tx_verification_context impossible;
  EXPECT_TRUE(pool().add_tx(failing, impossible, true));
  EXPECT_TRUE(impossible.m_verification_impossible && impossible.m_added_to_pool);
  EXPECT_FALSE(impossible.m_should_be_relayed || impossible.m_verification_failed);
}

}  // namespace
