/*
 * Checks wallet2 from the outside: its parsing and file-name helpers, an instance with no wallet
 * opened, and how the chain view, transfers and key images change together. The clear and rollback
 * tests take one path: generate a wallet in a scratch folder, fill cache_members by hand, open the
 * wallet on them, act, store, and read the cache file back. The store has to follow the action,
 * because the inner containers are compared only through that file.
 */
#include <gtest/gtest.h>

#include <string>

#include "cache_image.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

using tools::wallet2;
using namespace wallet_tests;

TEST(wallet_state, payment_id_is_exactly_64_hex_digits) {
  const std::string good = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
  struct payment_id_case {
    std::string text;
    bool ok;
  };
  // Four of the refused texts keep the length at 64, the ones with g, a plus sign, a leading space
  // and a minus sign, so a length check alone would let them pass.
  const payment_id_case cases[] = {
      {good, true},
      {good.substr(0, 62), false},
      {good.substr(0, 63), false},  // the hex reader would take the odd digit as a 32nd byte
      {good + "00", false},
      {good.substr(0, 63) + "g", false},
      {"+" + good.substr(1), false},
      {" " + good.substr(1), false},
      {good.substr(0, 62) + "-1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    crypto::hash id;
    // The known fill shows whether a refused text left bytes behind: id must still equal before.
    std::memset(&id, 0x5c, sizeof(id));
    const crypto::hash before = id;
    EXPECT_EQ(c.ok, wallet2::parse_payment_id(c.text, id));
    if (!c.ok) {
      EXPECT_EQ(before, id);
    }
  }
  crypto::hash id;
  ASSERT_TRUE(wallet2::parse_payment_id(good, id));
  EXPECT_EQ(0x00, id.data[0]);
  EXPECT_EQ(0x11, id.data[1]);
  // Bytes 15 and 16 come from the digits ff and FF, so both letter cases are covered.
  EXPECT_EQ(0xff, id.data[15]);
  EXPECT_EQ(0xff, id.data[16]);
  EXPECT_EQ(0x00, id.data[31]);
}

TEST(wallet_state, file_names_follow_the_path) {
  struct names_case {
    std::string path, keys, cache;
  };
  // Only a lower-case .keys at the very end is taken off to get the cache name; other dots stay. A
  // path that is nothing but that ending, or empty, leaves an empty cache name.
  const names_case cases[] = {
      {"wallet", "wallet.keys", "wallet"},
      {"wallet.keys", "wallet.keys", "wallet"},
      {"my.wallet", "my.wallet.keys", "my.wallet"},
      {"wallet.KEYS", "wallet.KEYS.keys", "wallet.KEYS"},
      {"a.b/wallet", "a.b/wallet.keys", "a.b/wallet"},
      {".keys", ".keys", ""},
      {"", ".keys", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string keys, cache;
    wallet2::derive_file_names(c.path, keys, cache);
    EXPECT_EQ(c.keys, keys);
    EXPECT_EQ(c.cache, cache);
  }
}

TEST(wallet_state, wallet_exists_reports_each_file) {
  scratch_dir dir;
  // Both start as true, so the first call has to write false to each.
  bool keys = true, cache = true;
  wallet2::wallet_exists(dir.path("w"), keys, cache);
  EXPECT_FALSE(keys);
  EXPECT_FALSE(cache);
  generate_wallet(dir.path("w"));
  wallet2::wallet_exists(dir.path("w.keys"), keys, cache);
  EXPECT_TRUE(keys);
  EXPECT_TRUE(cache);
  boost::filesystem::remove(dir.path("w"));
  wallet2::wallet_exists(dir.path("w"), keys, cache);
  EXPECT_TRUE(keys);
  EXPECT_FALSE(cache);
}

TEST(wallet_state, fresh_wallet_holds_nothing_and_deinit_changes_nothing) {
  wallet2 w;
  EXPECT_TRUE(w.deinit());
  EXPECT_EQ(0u, w.balance());
  EXPECT_EQ(0u, w.unlocked_balance());
  // Starts with two entries, so the empty result shows that get_transfers replaces the content and
  // does not append.
  wallet2::transfer_container transfers(2);
  w.get_transfers(transfers);
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(crypto::secret_key(), w.get_account().get_keys().m_spend_secret_key);
  w.init("http://127.0.0.1:1", 24400);
  EXPECT_TRUE(w.deinit());
}

// clear drops the transfers with the key images that index them; payments and unconfirmed
// transfers stay, and the chain view is the genesis id alone.
TEST(wallet_state, clear_resets_the_chain_view_with_its_indexes) {
  scratch_dir dir;
  const std::string path = dir.path("w");
  cache_members m = cache_for(generate_wallet(path), 30);
  add_transfers(m, {transfer(3, 100), transfer(4, 200)});
  tools::wallet2::unconfirmed_transfer_details utx;
  utx.m_change = 5;
  m.unconfirmed[crypto::hash{{1}}] = utx;
  tools::wallet2::payment_details pd;
  pd.m_amount = 100;
  m.payments.emplace(crypto::hash{{2}}, pd);
  auto w = open_with_cache(path, "", m);
  // 100 + 200 from the transfers and 5 from the unconfirmed change; the payment's 100 is not
  // added.
  EXPECT_EQ(305u, w->balance());

  EXPECT_TRUE(w->clear());
  EXPECT_EQ(5u, w->balance());
  w->store();
  const cache_members stored = read_cache(path);
  ASSERT_EQ(1u, stored.blockchain.size());
  EXPECT_EQ(cached_genesis_id(), stored.blockchain[0]);
  EXPECT_TRUE(stored.transfers.empty());
  EXPECT_TRUE(stored.key_images.empty());
  EXPECT_EQ(1u, stored.unconfirmed.size());
  EXPECT_EQ(1u, stored.payments.size());
}

// A rollback checks before it changes anything: a height it cannot detach at, or a record to
// drop whose key image the wallet does not hold, fails it with the wallet as it was.
TEST(wallet_state, a_rollback_that_cannot_be_done_changes_nothing) {
  struct rollback_case {
    const char* name;
    uint64_t height;
    bool key_image_missing;
  };
  const rollback_case cases[] = {
      {"at the genesis block", 0, false},
      {"above the chain view", 31, false},
      {"over a record without its key image", 4, true},
  };
  for (const rollback_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const std::string path = dir.path("w");
    cache_members m = cache_for(generate_wallet(path), 30);
    add_transfers(m, {transfer(3, 100), transfer(5, 200)});
    // Height 4 lies between the two records, so only the one at height 5 would be dropped, and it
    // is that one's key image that goes.
    if (c.key_image_missing) m.key_images.erase(m.transfers[1].m_key_image);
    // Copied after the erase, so the comparison at the end expects the image to be still absent.
    const cache_members before = m;
    auto w = open_with_cache(path, "", m);
    EXPECT_THROW(w->roll_back_to_height(c.height), tools::error::wallet_internal_error);
    EXPECT_EQ(300u, w->balance());
    w->store();
    const cache_members stored = read_cache(path);
    EXPECT_EQ(before.blockchain, stored.blockchain);
    EXPECT_EQ(before.key_images, stored.key_images);
    EXPECT_EQ(2u, stored.transfers.size());
  }
}
