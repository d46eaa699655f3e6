// The pool's upkeep: the stale sweep, its printout and its file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/json_print.h"
#include "file_io_utils.h"
#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"
#include "string_tools.h"

namespace {

using namespace chain_test;

// Steps a pool through time and through store and load, with a clock set by hand so that ages are
// exact to the second. The base fixture gives the pool a lambda that reads m_clock; the derived
// one pools three entries and then calls init and deinit, so a state file exists before the test
// body starts. The file tests load that file into a second pool, store it again or damage its
// bytes, and the round trip compares the second pool with what the first still holds.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class tx_pool_upkeep : public ::testing::Test {
public:
  void SetUp() override {
    f.grow(75);
    // The lambda reads the member at the time of the call, so assigning m_clock is enough to move
    // the pool's time. It captures this, which holds because the pool is a part of the same
    // object.
    f.m_pool.set_clock([this] { return m_clock; });
  }
  bool add(const transaction& tx, bool kept_by_block) {
    tx_verification_context tvc;
    return f.m_pool.add_tx(tx, tvc, kept_by_block);
  }
  // gtest builds a new fixture object for each test, so chain and pool start fresh and no test has
  // to empty the pool.
  chain_fixture f;
  time_t m_clock = 1900000000;
};

TEST_F(tx_pool_upkeep, the_sweep_removes_entries_past_their_age) {
  const time_t start = m_clock;
  const transaction ordinary = f.spend({0}, 2, 1000);
  const transaction from_block = f.spend({1}, 2, 1000);
  ASSERT_TRUE(add(ordinary, false));
  ASSERT_TRUE(add(from_block, true));
  struct step {
    time_t age;
    bool ordinary_kept;
    bool from_block_kept;
  };
  // Ages must rise down the table, because a removed entry is not added again for a later row.
  // Both limits are inclusive: an ordinary entry stays at 86400 s and goes at 86401, one from a
  // block stays at 604800 and goes at 604801.
  const step steps[] = {{-3600, true, true},  // a receive time ahead of the clock is age 0
                        {86400, true, true},
                        {86401, false, true},
                        {604800, false, true},
                        {604801, false, false}};
  for (const step& s : steps) {
    m_clock = start + s.age;
    log_capture log(0);
    EXPECT_TRUE(f.m_pool.remove_stuck_transactions());
    EXPECT_EQ(s.ordinary_kept, f.m_pool.have_tx(get_transaction_hash(ordinary))) << s.age;
    EXPECT_EQ(s.from_block_kept, f.m_pool.have_tx(get_transaction_hash(from_block))) << s.age;
    // The one step at which the ordinary entry goes, so the one whose log names it.
    if (s.age == 86401) {
      EXPECT_TRUE(has(log.text(), "Tx <" + keel::string_tools::pod_to_hex(get_transaction_hash(ordinary)) +
                                      "> removed from tx pool due to outdated, age: 86401"));
    }
  }
  EXPECT_FALSE(f.m_pool.have_tx_keyimges_as_spent(ordinary)) << "a removed entry's key images go with it";
  EXPECT_FALSE(f.m_pool.have_tx_keyimges_as_spent(from_block));
}

TEST_F(tx_pool_upkeep, on_idle_sweeps_at_most_every_30_seconds) {
  const transaction tx = f.spend({2}, 2, 1000);
  const time_t received = m_clock;
  const time_t first = received + 86401;
  // The entry is received at `received` each time, so any sweep from `first` on removes it.
  auto swept_at = [&](time_t at) {
    // Set back before the entry is looked up, so that a new one is received at `received` and is
    // old enough at `first`. After a call that did not sweep, the entry is still there and is not
    // added again.
    m_clock = received;
    if (!f.m_pool.have_tx(get_transaction_hash(tx))) {
      EXPECT_TRUE(add(tx, false));
    }
    m_clock = at;
    f.m_pool.on_idle();
    return !f.m_pool.have_tx(get_transaction_hash(tx));
  };
  EXPECT_TRUE(swept_at(first)) << "the first call after start sweeps";
  EXPECT_FALSE(swept_at(first + 30)) << "30 s after the last sweep is not yet due";
  // The last sweep was at `first`, since the call at first + 30 did nothing: 31 s have passed, and
  // the limit of 30 is exceeded.
  EXPECT_TRUE(swept_at(first + 31));
  // The last sweep was at first + 31, so the clock now stands 31 s before it and the sweep still
  // runs.
  EXPECT_TRUE(swept_at(first)) << "a clock set back before the last sweep does not stall the sweep";
}

TEST_F(tx_pool_upkeep, print_pool_lists_every_field) {
  const transaction tx = f.spend({3}, 2, 1000);
  ASSERT_TRUE(add(tx, true));
  const std::string id = "<" + keel::string_tools::pod_to_hex(get_transaction_hash(tx)) + ">";
  const std::string short_text = f.m_pool.print_pool(true);
  const std::vector<std::string> expected_prefixes = {"id: " + id,       "blob_size: ",       "fee: 1000",
                                                      "kept_by_block: 1", "max_used_block_height: ",
                                                      "max_used_block_id: <", "last_failed_height: 0",
                                                      "last_failed_id: <0000000000000000000000000000000000000000000000000000000000000000>"};
  std::vector<std::string> lines;
  std::istringstream in(short_text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // An ASSERT, because the loop below indexes expected_prefixes by line number and would run past
  // its eight items if there were more lines.
  ASSERT_EQ(8u, lines.size());
  // rfind with position 0 can only match at the start of the line, which makes it a prefix test.
  // Labels listed without a value are those whose value depends on the chain or the transaction.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(0u, lines[i].rfind(expected_prefixes[i], 0)) << lines[i];
  EXPECT_EQ("blob_size: " + std::to_string(tx_to_blob(tx).size()), lines[1]);

  const std::string long_text = f.m_pool.print_pool(false);
  // The long form is the short one with the transaction's JSON put in after the id line, so the
  // expected text is rebuilt from the first newline onwards.
  EXPECT_EQ("id: " + id + "\n" + obj_to_json_str(tx) + "\n" + short_text.substr(short_text.find('\n') + 1), long_text);
  ASSERT_TRUE(f.take_from_pool(get_transaction_hash(tx)));
  EXPECT_EQ("", f.m_pool.print_pool(true));
}

// Where the archive keeps the pool's class version (see the chain file tests).
constexpr size_t VERSION_OFFSET = 8 + 22 + 2 + 4 + 4 + 1;

class tx_pool_file : public tx_pool_upkeep {
public:
  void SetUp() override {
    // Must come first: it grows the chain that spend() draws on and installs the clock that dates
    // the entries.
    tx_pool_upkeep::SetUp();
    // Two entries from blocks that share a key image, and an ordinary one.
    a = f.spend({0}, 2, 1000);
    b = f.spend({1, 0}, 2, 2000);
    c = f.spend({2}, 2, 3000);
    ASSERT_TRUE(add(a, true));
    ASSERT_TRUE(add(b, true));
    // Makes c 500 s younger than a and b, which the round trip uses to tell a stored receive time
    // from a shared one.
    m_clock += 500;
    ASSERT_TRUE(add(c, false));
    ASSERT_TRUE(f.m_pool.init(dir.str()));
    // deinit writes the file but leaves the entries in this pool, so tests can compare against it
    // or store it again.
    ASSERT_TRUE(f.m_pool.deinit());
  }
  std::string file() const { return dir / "poolstate.bin"; }
  // A fresh pool on the same chain, loaded from the folder.
  std::unique_ptr<tx_memory_pool> loaded() {
    // This pool does not follow m_clock until a test calls set_clock on it.
    auto pool = std::make_unique<tx_memory_pool>(f.m_chain);
    EXPECT_TRUE(pool->init(dir.str()));
    return pool;
  }
  std::vector<std::string> moved_aside() const {
    std::vector<std::string> out;
    for (auto it = boost::filesystem::directory_iterator(dir.path); it != boost::filesystem::directory_iterator(); ++it)
      if (it->path().filename().string().rfind("poolstate.bin.bad-", 0) == 0) out.push_back(it->path().string());
    return out;
  }
  temp_dir dir;
  transaction a, b, c;
};

TEST_F(tx_pool_file, the_pool_survives_a_round_trip_without_the_block_marks) {
  EXPECT_FALSE(keel::file_io_utils::is_file_exist(dir / "poolstate.bin.tmp"));
  auto pool = loaded();
  EXPECT_EQ(3u, pool->get_transactions_count());
  // The printout shows every field the file keeps; kept_by_block is not among them.
  std::string expected = f.m_pool.print_pool(true);
  // Both texts are 16 characters long, so the total size stays the same. The loop ends because a
  // replaced mark no longer matches; a and b carry it, c does not.
  for (size_t at = expected.find("kept_by_block: 1"); at != std::string::npos; at = expected.find("kept_by_block: 1"))
    expected.replace(at, 16, "kept_by_block: 0");
  const std::string got = pool->print_pool(true);
  EXPECT_EQ(expected.size(), got.size());
  for (const transaction& tx : {a, b, c}) {
    const std::string id = "id: <" + keel::string_tools::pod_to_hex(get_transaction_hash(tx)) + ">";
    // An entry runs from its id line to the next line that starts with "id: "; the newline in the
    // search keeps max_used_block_id from matching. For the last entry find gives npos, and the
    // oversized count makes substr stop at the end of the text. Comparing entry by entry leaves
    // the order of the two printouts free.
    const std::string entry = expected.substr(expected.find(id), expected.find("\nid: ", expected.find(id)) - expected.find(id));
    EXPECT_TRUE(has(got, entry)) << entry;
  }
  EXPECT_TRUE(pool->have_tx_keyimg_as_spent(boost::get<txin_to_key>(a.vin[0]).k_image));
  // The shared key image stays spent until both of its spenders are gone.
  transaction out;
  size_t size = 0;
  uint64_t fee = 0;
  ASSERT_TRUE(pool->take_tx(get_transaction_hash(a), out, size, fee));
  EXPECT_TRUE(pool->have_tx_keyimg_as_spent(boost::get<txin_to_key>(a.vin[0]).k_image));
  ASSERT_TRUE(pool->take_tx(get_transaction_hash(b), out, size, fee));
  EXPECT_FALSE(pool->have_tx_keyimg_as_spent(boost::get<txin_to_key>(a.vin[0]).k_image));

  // Receive times survive: the ordinary entry, 500 s younger, is swept at its own age.
  pool->set_clock([this] { return m_clock - 500 + 86401; });
  pool->remove_stuck_transactions();
  EXPECT_TRUE(pool->have_tx(get_transaction_hash(c)));
  pool->set_clock([this] { return m_clock + 86401; });
  pool->remove_stuck_transactions();
  EXPECT_FALSE(pool->have_tx(get_transaction_hash(c)));
}

TEST_F(tx_pool_file, a_store_replaces_the_file_by_rename) {
  struct stat before;
  ASSERT_EQ(0, ::stat(file().c_str(), &before));
  ASSERT_TRUE(f.m_pool.deinit());
  struct stat after;
  ASSERT_EQ(0, ::stat(file().c_str(), &after));
  // Writing over the old file would keep its inode number. A new file renamed into place has its
  // own, and cannot have reused the old number while the old file still existed.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_FALSE(keel::file_io_utils::is_file_exist(dir / "poolstate.bin.tmp"));

  // A regular file named plain stands where a folder would be needed, so plain/sub cannot be
  // created. init still succeeds, and the failure first shows when deinit stores.
  ASSERT_TRUE(keel::file_io_utils::save_string_to_file(dir / "plain", "x"));
  tx_memory_pool elsewhere(f.m_chain);
  ASSERT_TRUE(elsewhere.init(dir / "plain/sub"));
  log_capture log(0);
  EXPECT_FALSE(elsewhere.deinit()) << "a failed store is reported";
  EXPECT_TRUE(has(log.text(), "Failed to create data directory: " + (dir / "plain/sub")));
}

TEST_F(tx_pool_file, an_unusable_file_is_moved_aside_and_the_pool_starts_empty) {
  std::string good;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(file(), good));
  // The length 4 is given because a plain C string would end at the first zero byte. The low byte
  // comes first, so changing the single byte at VERSION_OFFSET changes the version from 8 to 9 or
  // 7.
  ASSERT_EQ(std::string("\x08\0\0\0", 4), good.substr(VERSION_OFFSET, 4));
  // The last copy of c's id in the file is in its key image's set: changed, the set names a
  // transaction the pool does not hold.
  const std::string c_id = keel::string_tools::pod_to_hex(get_transaction_hash(c));
  std::string c_bytes;
  ASSERT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(c_id, c_bytes));
  const size_t last_c = good.rfind(c_bytes);
  // The id must occur at least twice; otherwise the last copy would also be the first, and the
  // change would not be limited to the key image's set.
  ASSERT_NE(good.find(c_bytes), last_c);
  struct row {
    const char* name;
    std::string bytes;
  };
  std::string newer = good;
  newer[VERSION_OFFSET] = 9;
  std::string dangling = good;
  dangling[last_c] = static_cast<char>(dangling[last_c] ^ 1);
  const row rows[] = {{"empty", ""},
                      {"cut short", good.substr(0, good.size() - 9)},
                      {"not an archive", "poolstate"},
                      {"class version 9", newer},
                      {"a key image set naming an unknown transaction", dangling}};
  for (const row& r : rows) {
    ASSERT_TRUE(keel::file_io_utils::save_string_to_file(file(), r.bytes));
    log_capture log(0);
    auto pool = loaded();
    EXPECT_EQ(0u, pool->get_transactions_count()) << r.name;
    // Matters most for the dangling row, where much of the file is still readable: a failed load
    // must not leave some of its key images in the pool.
    EXPECT_FALSE(pool->have_tx_keyimg_as_spent(boost::get<txin_to_key>(c.vin[0]).k_image)) << r.name;
    EXPECT_TRUE(has(log.text(), "Failed to load memory pool from file " + file() + "; moved it aside to ")) << r.name;
    const auto aside = moved_aside();
    ASSERT_EQ(1u, aside.size()) << r.name;
    std::string kept;
    ASSERT_TRUE(keel::file_io_utils::load_file_to_string(aside[0], kept));
    // The file set aside holds the same bytes that were refused, so a failed load loses no data.
    EXPECT_EQ(r.bytes, kept) << r.name;
    // Cleared so that the next row again finds exactly one file moved aside.
    boost::filesystem::remove(aside[0]);
  }

  // A file of an older class version holds nothing this build reads: the pool starts empty.
  std::string older = good;
  older[VERSION_OFFSET] = 7;
  ASSERT_TRUE(keel::file_io_utils::save_string_to_file(file(), older));
  auto pool = loaded();
  EXPECT_EQ(0u, pool->get_transactions_count());
  // An older version is treated differently from version 9: the load counts as a success, so the
  // file is not moved aside.
  EXPECT_TRUE(moved_aside().empty());

  boost::filesystem::remove(file());
  EXPECT_EQ(0u, loaded()->get_transactions_count()) << "no file: an empty pool";
}

}  // namespace
