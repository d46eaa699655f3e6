/*
 * Checks how a wallet reads, rejects, replaces and writes its cache file. The tests write cache
 * images of a chosen class version with their own serializer, open a wallet on them, and read back
 * what the wallet stores with the same serializer, so the two sides check each other. Damaged
 * caches must be set aside and a foreign one refused untouched. The last test hooks the sync call
 * to watch the order of steps in a save; the hook is global, so it is restored before the test
 * ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "cache_image.h"
#include "file_io_utils.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

using tools::wallet2;
using namespace wallet_tests;

namespace {

// The result of the load is not checked here, so a failed read shows up only through the
// comparison that uses the string.
std::string read_file(const std::string& path) {
  std::string bytes;
  keel::file_io_utils::load_file_to_string(path, bytes);
  return bytes;
}

// Compares the sizes and looks up each key of a in b, but does not compare values; callers check
// those themselves. Going through equal_range lets it take maps with unique or repeated keys.
template <class Map>
bool same_entries(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& entry : a) {
    auto range = b.equal_range(entry.first);
    if (range.first == range.second) return false;
  }
  return true;
}

// The transactions are compared through their hashes, which avoids going through them field by
// field.
bool same_transfer(const wallet2::transfer_details& a, const wallet2::transfer_details& b) {
  return a.m_block_height == b.m_block_height && a.m_global_output_index == b.m_global_output_index &&
         a.m_internal_output_index == b.m_internal_output_index && a.m_spent == b.m_spent &&
         a.m_key_image == b.m_key_image && dravenholt::get_transaction_hash(a.m_tx) == dravenholt::get_transaction_hash(b.m_tx);
}

class cache_file : public ::testing::Test {
protected:
  void SetUp() override { address = generate_wallet(path); }

  // A cache with records of every kind, repeated payment ids included.
  cache_members full_cache() const {
    cache_members m = cache_for(address, 40);
    // The 200 is spent, so these transfers add 100 + 300 to the balance. The 300 has unlock height
    // 25, which the 40-block chain has passed.
    add_transfers(m, {transfer(3, 100), transfer(7, 200, 0, true), transfer(20, 300, 25)});
    wallet2::unconfirmed_transfer_details utx;
    utx.m_tx = paying_tx({1, 2});
    utx.m_change = 11;
    // A negative time shows that the sign survives the round trip.
    utx.m_sent_time = -5;
    m.unconfirmed[dravenholt::get_transaction_hash(utx.m_tx)] = utx;
    // The same object is reused for a second entry, which keeps the sent time of -5 but has no
    // change. It gets its own key because its transaction differs.
    utx.m_change = 0;
    utx.m_tx = paying_tx({3});
    m.unconfirmed[dravenholt::get_transaction_hash(utx.m_tx)] = utx;
    for (uint64_t i = 0; i < 3; ++i) {
      wallet2::payment_details pd;
      pd.m_tx_hash = crypto::hash{{static_cast<unsigned char>(i)}};
      pd.m_amount = 10 + i;
      pd.m_block_height = i;
      pd.m_unlock_time = 100 + i;
      m.payments.emplace(crypto::hash{{9}}, pd);
    }
    return m;
  }

  scratch_dir dir;
  const std::string path = dir.path("w");
  dravenholt::account_public_address address;
};

uint64_t payments_count(const wallet2& w, const crypto::hash& id) {
  // get_payments appends, so the count is right only because the list starts empty.
  std::list<wallet2::payment_details> out;
  w.get_payments(id, out);
  return out.size();
}

}  // namespace

TEST_F(cache_file, round_trip_keeps_every_member) {
  const cache_members original = full_cache();
  auto w = open_with_cache(path, "", original);
  EXPECT_EQ(100u + 300u + 11u, w->balance());
  EXPECT_EQ(3u, payments_count(*w, crypto::hash{{9}}));

  // With the test's own file gone, what is read below can only have been written by store.
  std::remove(path.c_str());
  w->store();
  const cache_members stored = read_cache(path);
  EXPECT_EQ(original.blockchain, stored.blockchain);
  ASSERT_EQ(original.transfers.size(), stored.transfers.size());
  for (size_t i = 0; i < original.transfers.size(); ++i)
    EXPECT_TRUE(same_transfer(original.transfers[i], stored.transfers[i])) << i;
  EXPECT_EQ(original.address.m_spend_public_key, stored.address.m_spend_public_key);
  EXPECT_EQ(original.address.m_view_public_key, stored.address.m_view_public_key);
  EXPECT_EQ(original.key_images, stored.key_images);
  EXPECT_TRUE(same_entries(original.unconfirmed, stored.unconfirmed));
  // same_entries has matched the keys only, so the values are compared here.
  for (const auto& entry : original.unconfirmed) {
    EXPECT_EQ(entry.second.m_change, stored.unconfirmed.at(entry.first).m_change);
    EXPECT_EQ(entry.second.m_sent_time, stored.unconfirmed.at(entry.first).m_sent_time);
  }
  EXPECT_EQ(3u, stored.payments.count(crypto::hash{{9}}));
  EXPECT_EQ(3u, stored.payments.size());
}

TEST_F(cache_file, fresh_wallet_writes_empty_containers_and_the_genesis_id) {
  const cache_members stored = read_cache(path);  // as generate wrote it
  ASSERT_EQ(1u, stored.blockchain.size());
  EXPECT_EQ(cached_genesis_id(), stored.blockchain[0]);
  EXPECT_TRUE(stored.transfers.empty());
  EXPECT_TRUE(stored.key_images.empty());
  EXPECT_TRUE(stored.unconfirmed.empty());
  EXPECT_TRUE(stored.payments.empty());
  EXPECT_EQ(address.m_spend_public_key, stored.address.m_spend_public_key);
}

TEST_F(cache_file, older_versions_leave_the_later_members_empty) {
  const cache_members original = full_cache();
  {
    // A version 6 image ends before the payments, so the change of 11 still counts while the
    // payment lookup finds none.
    auto w = open_with_cache<6>(path, "", original);
    EXPECT_EQ(100u + 300u + 11u, w->balance());
    EXPECT_EQ(0u, payments_count(*w, crypto::hash{{9}}));
    wallet2::transfer_container transfers;
    w->get_transfers(transfers);
    EXPECT_EQ(3u, transfers.size());
  }
  {
    // Version 5 also lacks the unconfirmed transfers, so the balance falls from 411 to 400.
    // Storing then writes the current layout, with both later containers present but empty.
    auto w = open_with_cache<5>(path, "", original);
    EXPECT_EQ(100u + 300u, w->balance());
    w->store();
    const cache_members stored = read_cache(path);
    EXPECT_EQ(original.blockchain, stored.blockchain);
    EXPECT_EQ(original.key_images, stored.key_images);
    EXPECT_TRUE(stored.unconfirmed.empty());
    EXPECT_TRUE(stored.payments.empty());
  }
  // Below 5 the file holds nothing, not even the address, so it belongs to no account.
  EXPECT_THROW(open_with_cache<4>(path, "", original), tools::error::wallet_files_doesnt_correspond);
}

TEST_F(cache_file, cache_of_another_account_is_refused_and_kept) {
  scratch_dir other;
  cache_members m = full_cache();
  // The cache is well formed and differs only in its owner, an account generated in a separate
  // folder.
  m.address = generate_wallet(other.path("o"));
  write_cache<7>(path, m);
  const std::string before = read_file(path);
  wallet2 w;
  // Caught by hand rather than with EXPECT_THROW, so that the message can be checked too. FAIL
  // covers the case where load returns.
  try {
    w.load(path, "");
    FAIL() << "loaded";
  } catch (const tools::error::wallet_files_doesnt_correspond& e) {
    EXPECT_EQ("file " + path + " does not correspond to " + path + ".keys", std::string(e.what()));
  }
  EXPECT_EQ(before, read_file(path));
}

// A cache that cannot be used only costs a refresh: it is moved aside with an error line, and
// the wallet opens from the genesis block.
TEST_F(cache_file, unusable_caches_are_moved_aside_and_the_wallet_starts_over) {
  // Each case gets its own copy of a full cache to spoil and write, and names the words the log
  // must give as the reason.
  struct unusable_case {
    const char* name;
    std::function<void(const std::string&, cache_members)> write;
    const char* reason;
  };
  const unusable_case cases[] = {
      {"newer version", [](const std::string& p, cache_members m) { write_cache<8>(p, m); },
       "wallet cache version 8 is newer than this program's 7"},
      {"cut short",
       [](const std::string& p, cache_members m) {
         write_cache<7>(p, m);
         const std::string bytes = read_file(p);
         // Half of a valid file: the archive begins correctly and runs out of data on the way.
         std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
       },
       "does not load"},
      {"not an archive", [](const std::string& p, cache_members) { std::ofstream(p) << "garbage"; }, "does not load"},
      {"key image indexes no transfer",
       [](const std::string& p, cache_members m) {
         // With three transfers the valid indexes are 0 to 2, so 3 is the first one out of range.
         m.key_images.begin()->second = m.transfers.size();
         write_cache<7>(p, m);
       },
       "do not fit"},
      {"key image of another transfer",
       [](const std::string& p, cache_members m) {
         // The index map is left alone: the first image still leads to transfer 0, which now
         // carries the second image.
         std::swap(m.transfers[0].m_key_image, m.transfers[1].m_key_image);
         write_cache<7>(p, m);
       },
       "do not fit"},
      {"output index beyond the transaction",
       [](const std::string& p, cache_members m) {
         // Transactions from paying_tx with one amount have one output, at index 0, so index 1
         // does not exist.
         m.transfers[1].m_internal_output_index = 1;
         write_cache<7>(p, m);
       },
       "do not fit"},
      {"transfer above the chain view",
       [](const std::string& p, cache_members m) {
         // Twenty ids cover heights 0 to 19, and the third transfer is at height 20, just past the
         // end.
         m.blockchain.resize(20);
         write_cache<7>(p, m);
       },
       "do not fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write(path, full_cache());
    // Taken before load, since the file is moved away from path by the time the bytes are
    // compared.
    const std::string original = read_file(path);
    log_capture capture(0);
    wallet2 w;
    ASSERT_NO_THROW(w.load(path, ""));
    EXPECT_EQ(0u, w.balance());
    wallet2::transfer_container transfers;
    w.get_transfers(transfers);
    EXPECT_TRUE(transfers.empty());
    EXPECT_EQ(0u, payments_count(w, crypto::hash{{9}}));
    EXPECT_TRUE(capture.contains("ERROR ")) << capture.all();
    EXPECT_TRUE(capture.contains(c.reason)) << capture.all();
    EXPECT_TRUE(capture.contains("moved it aside to " + path + ".bad-")) << capture.all();
    EXPECT_FALSE(boost::filesystem::exists(path));
    // The file the line names is there, byte for byte the one that did not load.
    std::vector<std::string> aside;
    // The suffix after .bad- is not known in advance, so the file is found by its prefix and then
    // checked against the name in the log.
    for (const std::string& name : dir.names())
      if (name.rfind("w.bad-", 0) == 0) aside.push_back(name);
    ASSERT_EQ(1u, aside.size());
    EXPECT_TRUE(capture.contains("moved it aside to " + dir.path(aside[0]) + ";")) << capture.all();
    EXPECT_EQ(original, read_file(dir.path(aside[0])));
    // What it stores now is a fresh cache of this account.
    w.store();
    const cache_members stored = read_cache(path);
    EXPECT_EQ(1u, stored.blockchain.size());
    EXPECT_EQ(address.m_view_public_key, stored.address.m_view_public_key);
    // Without this the next case would find two files set aside and fail the count of one.
    boost::filesystem::remove(dir.path(aside[0]));
  }
}

TEST_F(cache_file, no_block_ids_gives_the_genesis_id) {
  cache_members m = cache_for(address, 0);
  auto w = open_with_cache(path, "", m);
  w->store();
  const cache_members stored = read_cache(path);
  ASSERT_EQ(1u, stored.blockchain.size());
  EXPECT_EQ(cached_genesis_id(), stored.blockchain[0]);
}

TEST_F(cache_file, missing_cache_starts_from_the_genesis_block) {
  // Only the cache goes; the keys file stays, and the account is loaded from that.
  std::remove(path.c_str());
  log_capture capture(0);
  wallet2 w;
  w.load(path, "");
  EXPECT_TRUE(capture.contains("file not found: " + path + ", starting with empty blockchain"));
  EXPECT_TRUE(capture.contains("Loaded wallet keys file, with public address: " +
                               w.get_account().get_public_address_str()));
  // Destroying it without store writes nothing.
  EXPECT_FALSE(boost::filesystem::exists(path));

  // A keys import removes the cache file, so wallets open this way: what it stores then opens again.
  w.store();
  EXPECT_EQ(address.m_spend_public_key, read_cache(path).address.m_spend_public_key);
  EXPECT_EQ(address.m_view_public_key, read_cache(path).address.m_view_public_key);
  wallet2 again;
  EXPECT_NO_THROW(again.load(path, ""));
}

namespace {
// The sync hook is a plain function that receives only a descriptor, so its target and findings
// pass through globals.
std::string g_synced_path;
std::string g_target_at_sync;
std::string g_target;
int recording_sync(int fd) {
  char link[4096];
  // On Linux this link gives the path of the open file. readlink adds no terminator, so the string
  // is built from the returned length.
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof(link) - 1);
  g_synced_path = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
  // Reads the target before the real fsync, to catch whether it has already been replaced.
  g_target_at_sync = read_file(g_target);
  return ::fsync(fd);
}
int failing_sync(int) {
  errno = EIO;
  return -1;
}
}  // namespace

// The cache goes to a temporary file in the same folder, which is synced before it replaces the
// old file; a failure on the way leaves the old file as it was and no temporary behind.
TEST_F(cache_file, store_is_crash_safe) {
  auto w = open_with_cache(path, "", full_cache());
  // Must be set before store, because the hook reads this file during the save.
  g_target = path;
  const auto old_sync = keel::file_io_utils::set_sync_call(&recording_sync);
  std::remove(path.c_str());
  std::ofstream(path) << "old";
  w->store();
  EXPECT_EQ(boost::filesystem::path(path).parent_path(), boost::filesystem::path(g_synced_path).parent_path());
  EXPECT_NE(path, g_synced_path);
  // The target still held its old text when the temporary was synced, so the replacement came
  // afterwards.
  EXPECT_EQ("old", g_target_at_sync);
  const std::string stored = read_file(path);
  EXPECT_EQ(3u, read_cache(path).transfers.size());

  keel::file_io_utils::set_sync_call(&failing_sync);
  try {
    w->store();
    ADD_FAILURE() << "stored";
  } catch (const tools::error::file_save_error& e) {
    EXPECT_EQ(path, e.file());
  }
  // Restored before the checks, so that later saves in this process do not run into the failing
  // sync.
  keel::file_io_utils::set_sync_call(old_sync);
  EXPECT_EQ(stored, read_file(path));
  // The exact listing also shows that no temporary file is left in the folder.
  EXPECT_EQ((std::vector<std::string>{"w", "w.address.txt", "w.keys"}), dir.names());
}
