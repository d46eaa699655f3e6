/*
 * Checks an account's life from its empty state to the wiping of its secret keys. Keys made by
 * generate are checked against the public keys derived from them, then sent through a
 * portable_storage blob and loaded into a second account. Hand-built storages cover entries that
 * load must skip, convert or refuse. The last test swaps in a global wipe observer and puts the
 * old one back, since that hook and the list it fills outlive the account being destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/account_address.h"
#include "string_tools.h"
#include "wallet/account.h"
#include "wallet/secure_wipe.h"
#include "wallet_test_support.h"

using dravenholt::account_base;

TEST(account, fresh_account_is_zero) {
  const account_base a;
  EXPECT_EQ(dravenholt::account_keys().m_account_address.m_spend_public_key,
            a.get_keys().m_account_address.m_spend_public_key);
  EXPECT_EQ(crypto::public_key(), a.get_keys().m_account_address.m_view_public_key);
  EXPECT_EQ(crypto::secret_key(), a.get_keys().m_spend_secret_key);
  EXPECT_EQ(crypto::secret_key(), a.get_keys().m_view_secret_key);
  EXPECT_EQ(0u, a.get_createtime());
}

TEST(account, generate_makes_two_independent_valid_key_pairs_now) {
  account_base a, b;
  // The two clock readings bracket both generate calls, so the creation time must lie between
  // them. Both bounds are inclusive because std::time usually counts whole seconds and all of this
  // can happen within one.
  const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
  a.generate();
  b.generate();
  const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
  const auto& ka = a.get_keys();
  const auto& kb = b.get_keys();
  EXPECT_NE(ka.m_spend_secret_key, kb.m_spend_secret_key);
  EXPECT_NE(ka.m_view_secret_key, kb.m_view_secret_key);
  EXPECT_NE(ka.m_spend_secret_key, ka.m_view_secret_key);
  crypto::public_key pub;
  // Deriving the public key again from the secret one shows that the halves of a pair belong
  // together. ASSERT stops the test on failure, so pub is not compared without a successful
  // derivation.
  ASSERT_TRUE(crypto::secret_key_to_public_key(ka.m_spend_secret_key, pub));
  EXPECT_EQ(ka.m_account_address.m_spend_public_key, pub);
  ASSERT_TRUE(crypto::secret_key_to_public_key(ka.m_view_secret_key, pub));
  EXPECT_EQ(ka.m_account_address.m_view_public_key, pub);
  EXPECT_LE(before, a.get_createtime());
  EXPECT_GE(after, a.get_createtime());
  EXPECT_EQ(dravenholt::get_account_address_as_str(ka.m_account_address), a.get_public_address_str());
}

TEST(account, key_map_round_trip_with_its_keys) {
  account_base a;
  a.generate();
  keel::serialization::portable_storage stg;
  a.store(stg);
  std::string blob;
  ASSERT_TRUE(stg.store_to_binary(blob));

  keel::serialization::portable_storage read;
  ASSERT_TRUE(read.load_from_binary(blob));
  auto keys = read.open_section("m_keys", nullptr, false);
  ASSERT_NE(nullptr, keys);
  // The address is nested in the keys section, so keys is its parent here, while the creation time
  // further down is read from the root with a null parent.
  auto address = read.open_section("m_account_address", keys, false);
  ASSERT_NE(nullptr, address);
  std::string spend_sec, view_pub;
  uint64_t created = 0;
  ASSERT_TRUE(read.get_value("m_spend_secret_key", spend_sec, keys));
  ASSERT_TRUE(read.get_value("m_view_public_key", view_pub, address));
  ASSERT_TRUE(read.get_value("m_creation_timestamp", created, nullptr));
  // Keys are stored as their raw 32 bytes, not as hex, so the stored string is compared with the
  // key's memory.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.get_keys().m_spend_secret_key), 32), spend_sec);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a.get_keys().m_account_address.m_view_public_key), 32), view_pub);
  EXPECT_EQ(a.get_createtime(), created);

  // A second, default-constructed account does the loading, so the matching keys can only have
  // come from the storage.
  account_base b;
  ASSERT_TRUE(b.load(read));
  EXPECT_EQ(a.get_keys().m_spend_secret_key, b.get_keys().m_spend_secret_key);
  EXPECT_EQ(a.get_keys().m_view_secret_key, b.get_keys().m_view_secret_key);
  EXPECT_EQ(a.get_keys().m_account_address.m_spend_public_key, b.get_keys().m_account_address.m_spend_public_key);
  EXPECT_EQ(a.get_keys().m_account_address.m_view_public_key, b.get_keys().m_account_address.m_view_public_key);
  EXPECT_EQ(a.get_createtime(), b.get_createtime());
}

// A key entry of the wrong size is named in the log (without its bytes) and left out; a number
// stored in another integer kind still loads.
TEST(account, wrong_sized_key_is_left_unchanged) {
  keel::serialization::portable_storage stg;
  auto keys = stg.open_section("m_keys", nullptr, true);
  // One byte short of the 32 a secret key takes. The repeated byte gives a run that is easy to
  // search for in the log.
  const std::string secret(31, '\x42');
  stg.set_value("m_spend_secret_key", secret, keys);
  stg.set_value("m_creation_timestamp", uint32_t(77), nullptr);
  wallet_tests::log_capture capture(4);
  account_base a;
  // The load as a whole still succeeds: the bad key stays at its default value and the timestamp
  // after it is read.
  EXPECT_TRUE(a.load(stg));
  EXPECT_EQ(crypto::secret_key(), a.get_keys().m_spend_secret_key);
  EXPECT_EQ(77u, a.get_createtime());
  EXPECT_TRUE(capture.contains("unserialize_t_val_as_blob: size of crypto::secret_key = 32, but stored blod size = 31, "
                               "value name = m_spend_secret_key"));
  // The secret must not leak in either form, as raw bytes or as hex digits.
  EXPECT_EQ(std::string::npos, capture.all().find(secret));
  EXPECT_EQ(std::string::npos, capture.all().find(keel::string_tools::buff_to_hex_nodelimer(secret)));
}

TEST(account, entry_of_an_unconvertible_kind_fails_the_load) {
  keel::serialization::portable_storage stg;
  // Text cannot become a timestamp, unlike the 32-bit number in the test above, so here load
  // returns false.
  stg.set_value("m_creation_timestamp", std::string("soon"), nullptr);
  wallet_tests::log_capture capture(0);
  account_base a;
  EXPECT_FALSE(a.load(stg));
  EXPECT_TRUE(capture.contains("Exception on unserializing: "));
}

namespace {
struct wiped_region {
  const void* data;
  std::string bytes;
};
std::vector<wiped_region> g_wiped;
// Copies the bytes during the call, because the region may be overwritten or freed afterwards.
void recording_wipe(const void* data, size_t size) {
  g_wiped.push_back({data, std::string(static_cast<const char*>(data), size)});
}
}  // namespace

// Each secret key is wiped in place, holding the key until then.
TEST(account, destructor_wipes_both_secret_keys) {
  // The optional lets the test choose the moment of destruction with reset.
  std::optional<account_base> a;
  a.emplace();
  a->generate();
  // These addresses are taken while the account lives. After reset they are only compared, not
  // read through.
  const crypto::secret_key* keys[] = {&a->get_keys().m_spend_secret_key, &a->get_keys().m_view_secret_key};
  std::vector<std::string> key_bytes;
  for (const crypto::secret_key* key : keys) key_bytes.emplace_back(reinterpret_cast<const char*>(key), sizeof(*key));
  // Drops anything recorded earlier, so that the counts below cover this destruction alone.
  g_wiped.clear();
  const tools::wipe_observer old_observer = tools::set_wipe_observer(&recording_wipe);
  a.reset();
  tools::set_wipe_observer(old_observer);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "spend key" : "view key");
    // Exactly one record must match both the key's address and its old bytes. A wipe of a copy
    // elsewhere, or one reported after the bytes had changed, would not count.
    EXPECT_EQ(1, std::count_if(g_wiped.begin(), g_wiped.end(), [&](const wiped_region& w) {
                return w.data == keys[k] && w.bytes == key_bytes[k];
              }));
  }
}
