/*
 * Checks which outputs a wallet counts as its balance and which it lets be spent. Each test builds
 * cache members in memory, writes them as a cache file for a freshly generated account and opens a
 * wallet on it, so chain size, heights and amounts are chosen exactly. The generated address must
 * go into the cache, because a wallet refuses one that belongs to another account.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <list>
#include <string>

#include "cache_image.h"
#include "wallet/wallet2.h"
#include "wallet_test_support.h"

using tools::wallet2;
using namespace wallet_tests;

namespace {

class balances : public ::testing::Test {
protected:
  void SetUp() override { address = generate_wallet(path); }

  std::unique_ptr<wallet2> open(const cache_members& m) { return open_with_cache(path, "", m); }

  scratch_dir dir;
  // Initialised from dir, so it must stay declared after it.
  const std::string path = dir.path("w");
  dravenholt::account_public_address address;
};

}  // namespace

TEST_F(balances, unlock_time_boundaries) {
  auto w = open(cache_for(address, 30));
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  struct unlock_case {
    const char* name;
    uint64_t unlock_time;
    bool reached;
  };
  // Values below 500000000 are read as block heights and the rest as times in seconds. So
  // 499999999 is a height far above the 30 blocks here, while 500000000 is a moment in 1985.
  const unlock_case cases[] = {
      {"zero", 0, true},
      {"height equal to the chain size", 30, true},
      {"height one above the chain size", 31, false},
      {"largest height", 499999999, false},
      {"smallest time, long past", 500000000, true},
      {"time 120 s ahead", now + 120, true},
      {"time over 120 s ahead", now + 122, false},  // 122: a second of slack for the clock moving on
      {"largest time", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reached, w->unlock_time_reached(c.unlock_time));
  }
}

// Spendable once the chain size is at least the block height plus 10.
TEST_F(balances, outputs_are_spendable_ten_blocks_deep) {
  // The transfer is at height 100, so 100 + 10 = 110 is the first chain size that frees it and 109
  // is one short.
  for (const size_t chain_size : {109u, 110u}) {
    SCOPED_TRACE(chain_size);
    cache_members m = cache_for(address, chain_size);
    add_transfers(m, {transfer(100, 7)});
    auto w = open(m);
    wallet2::transfer_container transfers;
    w->get_transfers(transfers);
    ASSERT_EQ(1u, transfers.size());
    EXPECT_EQ(chain_size == 110, w->is_output_spendable(transfers[0]));
    EXPECT_EQ(chain_size == 110 ? 7u : 0u, w->unlocked_balance());
    // The full balance counts the output at either chain size; only the unlocked part waits for
    // depth.
    EXPECT_EQ(7u, w->balance());
    // The spent flag is not part of the test.
    transfers[0].m_spent = true;
    EXPECT_EQ(chain_size == 110, w->is_output_spendable(transfers[0]));
  }
}

TEST_F(balances, locked_spent_and_unconfirmed_amounts) {
  const uint64_t far_future = static_cast<uint64_t>(std::time(nullptr)) + 3600;
  cache_members m = cache_for(address, 50);
  // Each amount is double the one before, so no two selections of them give the same sum and a
  // wrong total shows which entry was miscounted.
  add_transfers(m, {
                       transfer(1, 1000),                // unlocked
                       transfer(2, 2000, far_future),    // time-locked
                       transfer(3, 4000, 60),            // locked by height
                       transfer(4, 8000, 0, true),       // spent
                       transfer(45, 16000),              // not yet 10 deep
                   });
  wallet2::unconfirmed_transfer_details utx;
  utx.m_change = 32000;
  m.unconfirmed[crypto::hash{{1}}] = utx;
  // A second unconfirmed transfer without change must add nothing to the balance.
  utx.m_change = 0;
  m.unconfirmed[crypto::hash{{2}}] = utx;
  auto w = open(m);
  // Only the spent 8000 is missing, and the change of 32000 counts although it is unconfirmed:
  // 55000 in all.
  EXPECT_EQ(1000u + 2000u + 4000u + 16000u + 32000u, w->balance());
  EXPECT_EQ(1000u, w->unlocked_balance());
}

TEST_F(balances, empty_wallet_has_nothing) {
  auto w = open(cache_for(address, 1));
  EXPECT_EQ(0u, w->balance());
  EXPECT_EQ(0u, w->unlocked_balance());
}

TEST_F(balances, transfer_list_is_replaced_and_payments_are_appended) {
  cache_members m = cache_for(address, 20);
  add_transfers(m, {transfer(1, 5), transfer(2, 6)});
  const crypto::hash id{{7}};
  // Three payments share one id, so the container has to keep duplicates.
  for (uint64_t i = 0; i < 3; ++i) {
    wallet2::payment_details pd;
    pd.m_amount = i + 1;
    m.payments.emplace(id, pd);
  }
  wallet2::payment_details other;
  other.m_amount = 99;
  m.payments.emplace(crypto::hash{{8}}, other);
  auto w = open(m);

  // Starts with five default entries; finding two afterwards shows that the old content was
  // discarded.
  wallet2::transfer_container transfers(5);
  w->get_transfers(transfers);
  ASSERT_EQ(2u, transfers.size());
  EXPECT_EQ(5u, transfers[0].amount());
  EXPECT_EQ(6u, transfers[1].amount());
  EXPECT_EQ(m.transfers[1].m_key_image, transfers[1].m_key_image);

  std::list<wallet2::payment_details> payments;
  wallet2::payment_details first;
  first.m_amount = 1000;
  payments.push_back(first);
  w->get_payments(id, payments);
  ASSERT_EQ(4u, payments.size());
  EXPECT_EQ(1000u, payments.front().m_amount);
  uint64_t sum = 0;
  for (const auto& p : payments) sum += p.m_amount;
  // The sum, 1006, does not depend on the order in which payments with equal ids come back.
  EXPECT_EQ(1000u + 1 + 2 + 3, sum);
  // An id without payments leaves the list as it was.
  w->get_payments(crypto::hash{{6}}, payments);
  EXPECT_EQ(4u, payments.size());
}
