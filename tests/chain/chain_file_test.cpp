// The blockchain file: start-up, the round trip of every member, files that must not be used,
// and stores that are cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "chain/chain_fixture.h"
#include "common/util.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/genesis.h"
#include "file_io_utils.h"
#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"
#include "string_tools.h"

namespace {

using namespace chain_test;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A store and its pool with nothing in them, as the node makes them before init.
struct bare_store {
  // The pool is declared before the chain and so is built first, at a time when chain does not
  // exist yet. chain_ref() can hand out the reference even so, but the object behind it must not
  // be used until its own constructor has run. The order of the two members below decides this,
  // not the order of the initialisers.
  bare_store() : pool(chain_ref()), chain(pool) {}
  blockchain_storage& chain_ref() { return chain; }
  tx_memory_pool pool;
  test_chain chain;
};

// EXPECT and not ASSERT, because ASSERT can only return from a void function. After a failed read
// the test goes on with whatever is in bytes.
std::string read_file(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(keel::file_io_utils::load_file_to_string(path, bytes)) << path;
  return bytes;
}

// A failed ASSERT here leaves this helper but not the test that called it.
void write_file(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(keel::file_io_utils::save_string_to_file(path, bytes)) << path;
}

bool exists(const std::string& path) { return keel::file_io_utils::is_file_exist(path); }

// Files moved aside by a failed start-up.
std::vector<std::string> moved_aside(const temp_dir& dir) {
  std::vector<std::string> out;
  // rfind with position 0 can match nowhere but at the start of the name, so the condition is a
  // test for the prefix. The folder of the move is the data folder itself, so no deeper search is
  // needed.
  for (auto it = boost::filesystem::directory_iterator(dir.path); it != boost::filesystem::directory_iterator(); ++it)
    if (it->path().filename().string().rfind("blockchain.bin.bad-", 0) == 0) out.push_back(it->path().string());
  return out;
}

// Where the archive keeps the store's class version: after the signature (8-byte length and 22
// characters), the library version (2), the type sizes (4), the byte-order word (4) and the
// tracking flag (1).
constexpr size_t VERSION_OFFSET = 8 + 22 + 2 + 4 + 4 + 1;

// Compares two stores member by member. The sizes are asserted first, since the loops index or
// look up in b by what a holds; equal sizes together with every key of a found in b also mean that
// b has no keys of its own.
void expect_same_store(test_chain& a, test_chain& b) {
  ASSERT_EQ(a.blocks().size(), b.blocks().size());
  for (size_t h = 0; h < a.blocks().size(); ++h) {
    const auto& x = a.blocks()[h];
    const auto& y = b.blocks()[h];
    // The hash stands for the content of the block. The height, size, difficulty and coins are
    // kept beside the block and are not covered by its hash, so they are compared one by one.
    EXPECT_EQ(get_block_hash(x.block), get_block_hash(y.block)) << h;
    EXPECT_EQ(x.height, y.height);
    EXPECT_EQ(x.block_cumulative_size, y.block_cumulative_size);
    EXPECT_EQ(x.cumulative_difficulty, y.cumulative_difficulty);
    EXPECT_EQ(x.already_generated_coins, y.already_generated_coins);
  }
  EXPECT_EQ(a.blocks_index(), b.blocks_index());
  ASSERT_EQ(a.transactions().size(), b.transactions().size());
  for (const auto& entry : a.transactions()) {
    // at() throws on a missing key, which gtest reports as a failure of the test.
    const auto& other = b.transactions().at(entry.first);
    EXPECT_EQ(get_transaction_hash(entry.second.tx), get_transaction_hash(other.tx));
    EXPECT_EQ(entry.second.keeper_block_height, other.keeper_block_height);
    EXPECT_EQ(entry.second.global_output_indexes, other.global_output_indexes);
  }
  EXPECT_EQ(a.spent_keys(), b.spent_keys());
  EXPECT_EQ(a.outputs(), b.outputs());
  ASSERT_EQ(a.alternative_chains().size(), b.alternative_chains().size());
  for (const auto& entry : a.alternative_chains()) {
    const auto& other = b.alternative_chains().at(entry.first);
    EXPECT_EQ(get_block_hash(entry.second.block), get_block_hash(other.block));
    EXPECT_EQ(entry.second.height, other.height);
    EXPECT_EQ(entry.second.cumulative_difficulty, other.cumulative_difficulty);
  }
  ASSERT_EQ(a.invalid_blocks().size(), b.invalid_blocks().size());
  // Invalid blocks are compared by their ids alone.
  for (const auto& entry : a.invalid_blocks()) EXPECT_EQ(1u, b.invalid_blocks().count(entry.first));
  EXPECT_EQ(a.get_current_comulative_blocksize_limit(), b.get_current_comulative_blocksize_limit());
}

// A chain of 73 blocks with a transaction, an alternative block and an invalid block, stored in
// a fresh folder.
class chain_file : public ::testing::Test {
public:
  void SetUp() override {
    // The fixture has already added genesis at height 0, so this fills heights 1 to 70. The block
    // with the transaction takes 71 and the last one 72, which makes 73 blocks.
    f.grow(70);
    // Outputs 0 and 1 are both spent with a ring of three. Neither has two older neighbours, so
    // newer ones fill up and both rings come out as 0, 1, 2.
    const transaction t = f.spend({0, 1}, 3, 5000);
    ASSERT_TRUE(f.to_pool(t));
    ASSERT_TRUE(f.add(f.make_block({t})));
    f.grow(1);
    // A second block at height 71, built on block 70. The main chain already reaches 72, so this
    // one stays an alternative, as the count below confirms.
    ASSERT_TRUE(f.intake(f.make_block_on(get_block_hash(f.m_chain.blocks()[70].block))));
    const block bad = f.make_block_on(get_block_hash(f.m_chain.blocks()[60].block));
    ASSERT_TRUE(f.m_chain.add_block_as_invalid(bad, get_block_hash(bad)));
    ASSERT_EQ(1u, f.m_chain.alternative_chains().size());
    // The folder is still empty, so there is nothing to load. The chain built above has to outlive
    // this call, as the tests expect its top at 72 in the stored file.
    ASSERT_TRUE(f.m_chain.init(dir.str()));
    ASSERT_TRUE(f.m_chain.store_blockchain());
  }
  std::string file() const { return dir / "blockchain.bin"; }

  // gtest makes a new object for each test, so no test sees the folder or the chain of another.
  temp_dir dir;
  chain_fixture f;
};

TEST_F(chain_file, the_whole_store_survives_a_round_trip) {
  EXPECT_FALSE(exists(dir / "blockchain.bin.tmp"));
  bare_store loaded;
  log_capture log(0);
  ASSERT_TRUE(loaded.chain.init(dir.str()));
  EXPECT_TRUE(has(log.text(), "Loading blockchain..."));
  // Heights count from 0, so the last of 73 blocks is block 72.
  EXPECT_TRUE(has(log.text(), "Blockchain initialized. last block: 72, "));
  EXPECT_FALSE(has(log.text(), "generating genesis block"));
  expect_same_store(f.m_chain, loaded.chain);

  // The loaded chain goes on where the stored one ended.
  const block next = f.make_block();
  ASSERT_TRUE(f.add(next));
  // The loaded store has a clock and a proof-of-work switch of its own, and neither comes from the
  // fixture. Without the same time and the skipped proof of work, the fixture's block, which has
  // nonce 0 and was never mined, would be judged by other rules.
  loaded.chain.m_now = f.m_chain.m_now;
  loaded.chain.m_fake_pow = true;
  block_verification_context bvc;
  EXPECT_TRUE(loaded.chain.add_new_block(next, bvc));
  EXPECT_TRUE(bvc.m_added_to_main);
}

TEST_F(chain_file, a_store_writes_through_a_temporary_and_leaves_the_flag_clear) {
  log_capture log(0);
  EXPECT_TRUE(f.m_chain.store_blockchain());
  EXPECT_TRUE(has(log.text(), "Storing blockchain..."));
  EXPECT_TRUE(has(log.text(), "Blockchain stored OK."));
  EXPECT_FALSE(f.m_chain.is_storing_blockchain());
  EXPECT_FALSE(exists(dir / "blockchain.bin.tmp"));

  // A stale temporary from a cut store is replaced, not appended to.
  write_file(dir / "blockchain.bin.tmp", std::string(100, 'x'));
  // The old file and the temporary exist side by side until the rename, so they cannot share an
  // inode number. Writing into the old file would keep its number.
  struct stat before;
  ASSERT_EQ(0, ::stat(file().c_str(), &before));
  EXPECT_TRUE(f.m_chain.store_blockchain());
  struct stat after;
  ASSERT_EQ(0, ::stat(file().c_str(), &after));
  EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced by a rename, never rewritten in place";
  EXPECT_FALSE(exists(dir / "blockchain.bin.tmp"));

  // A data folder that cannot be made: a file stands where it should be.
  write_file(dir / "plain", "x");
  bare_store elsewhere;
  // init succeeds although the folder cannot exist: there is no file to load, and making the
  // folder is left to the store.
  ASSERT_TRUE(elsewhere.chain.init(dir / "plain/sub"));
  log_capture failed(0);
  EXPECT_FALSE(elsewhere.chain.store_blockchain());
  EXPECT_TRUE(has(failed.text(), "Failed to create data directory: " + (dir / "plain/sub")));
  // The flag has to be cleared on the failing path as well, not just after a finished store.
  EXPECT_FALSE(elsewhere.chain.is_storing_blockchain());
}

// Each sync of a store: what was synced, and whether the temporary still existed then.
struct sync_record {
  std::string path;
  // Tells the two sides of the rename apart: true before it, false after it.
  bool temporary_there;
};
// The sync hook is a plain function and cannot carry state, so its records and the path it looks
// for are globals. The test sets both before it installs the hook.
std::vector<sync_record> g_syncs;
std::string g_temporary;
int recording_sync(int fd) {
  char link[4096];
  // The link under /proc/self/fd names the file behind the descriptor. readlink adds no closing
  // zero, so the string is built from the returned length; a failed call gives an empty path,
  // which matches neither expected one.
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof(link) - 1);
  g_syncs.push_back({n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string(), exists(g_temporary)});
  // The real sync still runs, so the recorded store is a complete one.
  return ::fsync(fd);
}
int failing_sync(int) {
  // Fails in the way fsync does, with -1 and errno set.
  errno = EIO;
  return -1;
}

// The temporary reaches the disk before it is renamed over the file, and the rename reaches it
// (the folder is synced) before the store counts as done.
TEST_F(chain_file, a_store_syncs_the_temporary_before_the_rename_and_the_folder_after_it) {
  // The links under /proc give resolved paths. If the temporary folder were reached through a
  // symbolic link, its plain path would not match them.
  const std::string folder = boost::filesystem::canonical(dir.path).string();
  g_temporary = dir / "blockchain.bin.tmp";
  g_syncs.clear();
  const tools::sync_call old_sync = tools::set_sync_call(&recording_sync);
  const bool stored = f.m_chain.store_blockchain();
  // The second store runs with each sync failing, right after a good store of the same chain.
  tools::set_sync_call(&failing_sync);
  log_capture log(0);
  const bool stored_without_sync = f.m_chain.store_blockchain();
  // The old hook goes back before the first assertion, which is why the results are held in
  // variables. An ASSERT that returned earlier would leave the failing hook in place for later
  // tests.
  tools::set_sync_call(old_sync);

  EXPECT_TRUE(stored);
  // Two syncs and no more: the temporary's content first, the folder's entry for the new name
  // second.
  ASSERT_EQ(2u, g_syncs.size());
  EXPECT_EQ(folder + "/blockchain.bin.tmp", g_syncs[0].path);
  EXPECT_TRUE(g_syncs[0].temporary_there) << "synced before the rename";
  EXPECT_EQ(folder, g_syncs[1].path);
  EXPECT_FALSE(g_syncs[1].temporary_there) << "the folder is synced after the rename";
  EXPECT_FALSE(stored_without_sync) << "a store that did not reach the disk is not done";
  EXPECT_FALSE(has(log.text(), "Blockchain stored OK."));
  // The chain did not change between the two stores, so the file must load equal whether or not
  // the failed one got as far as the rename.
  bare_store loaded;
  ASSERT_TRUE(loaded.chain.init(dir.str()));
  expect_same_store(f.m_chain, loaded.chain);
}

TEST_F(chain_file, overlapping_stores_never_mix_their_writes) {
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  // The threads share one store and with it one temporary name. Writes that overlapped would spoil
  // the file or make a rename fail. Successes are counted in an atomic and checked after the join,
  // so the threads make no assertions.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 3; ++k)
        if (f.m_chain.store_blockchain()) ++stored;
    });
  for (auto& t : threads) t.join();
  // Four threads with three stores each. A store that meets another one under way has to succeed
  // too, not give up.
  EXPECT_EQ(12, stored.load());
  EXPECT_FALSE(exists(dir / "blockchain.bin.tmp"));
  bare_store loaded;
  ASSERT_TRUE(loaded.chain.init(dir.str()));
  expect_same_store(f.m_chain, loaded.chain);
}

TEST_F(chain_file, a_missing_data_folder_is_created_by_the_store) {
  bare_store store;
  // Three levels are missing, so creating just the last folder would not be enough.
  const std::string nested = dir / "a/b/c";
  ASSERT_TRUE(store.chain.init(nested));
  EXPECT_TRUE(store.chain.store_blockchain());
  EXPECT_TRUE(exists(nested + "/blockchain.bin"));
  EXPECT_FALSE(exists(nested + "/blockchain.bin.tmp"));
}

TEST(chain_file_start, an_empty_folder_starts_from_the_genesis_block) {
  temp_dir dir;
  bare_store store;
  // 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit, so the age in the log must read
  // d1.h1.m1.s1. A mistake in any single unit would show.
  store.chain.m_now = 1341378000 + 90061;
  log_capture log(0);
  ASSERT_TRUE(store.chain.init(dir.str()));
  EXPECT_TRUE(has(log.text(), "Loading blockchain..."));
  EXPECT_TRUE(has(log.text(), "Can't load blockchain storage from file, generating genesis block."));
  EXPECT_TRUE(has(log.text(), "Blockchain initialized. last block: 0, d1.h1.m1.s1 time ago, current difficulty: 1"))
      << "an undated top block is aged from 4 July 2012";
  ASSERT_EQ(1u, store.chain.get_current_blockchain_height());
  block genesis;
  ASSERT_TRUE(generate_genesis_block(genesis));
  EXPECT_EQ(get_block_hash(genesis), store.chain.get_tail_id());
  EXPECT_EQ(0u, dir.entry_count()) << "start-up writes nothing";
}

// One way to spoil the stored file. damage gets a copy of the good bytes and edits or replaces
// them; log is a piece of the message that the start must then give.
struct unusable_file {
  const char* name;
  std::function<void(chain_file&, std::string& bytes)> damage;
  const char* log;
};

TEST_F(chain_file, a_file_that_cannot_be_used_is_moved_aside_and_the_chain_starts_afresh) {
  const std::string good = read_file(file());
  // The version is a 4-byte little-endian number at offset 41. The length is given because the
  // literal contains zero bytes. If the header ever changed its layout, this check would fail
  // first, before the version cases below change some other byte.
  ASSERT_EQ(std::string("\x0c\0\0\0", 4), good.substr(VERSION_OFFSET, 4)) << "class version 12 where expected";
  // A store written with one field of the chain changed; the field then gets its value back.
  auto stored_with = [&](auto& field, auto value) {
    // field refers into the live chain, so the store itself writes the wrong value. The file is
    // therefore well formed with a matching check count, and just the checks on its content can
    // refuse it.
    const auto kept = field;
    field = value;
    EXPECT_TRUE(f.m_chain.store_blockchain());
    field = kept;
    std::string bytes = read_file(file());
    // Both the chain and the file are back as they were, so each call starts from the same good
    // state.
    write_file(file(), good);
    return bytes;
  };
  test_chain& c = f.m_chain;
  // This is 73, one more than the top height 72 and so the first height without a block.
  const uint64_t past_top = c.blocks().size();
  // The nonce is part of what is hashed, so adding one gives a genesis block with another id.
  const std::string foreign_genesis = stored_with(c.blocks()[0].block.nonce, c.blocks()[0].block.nonce + 1);
  // Block 5 claims height 6 while the index still places it at 5.
  const std::string bad_heights = stored_with(c.blocks()[5].height, 6);
  // The coinbase of the top block is kept by block 72; the store below says 73 instead.
  const crypto::hash top_coinbase = get_transaction_hash(c.blocks().back().block.miner_tx);
  const std::string keeper_past_top = stored_with(c.transactions().at(top_coinbase).keeper_block_height, past_top);
  const std::string index_past_top = stored_with(c.blocks_index().at(get_block_hash(c.blocks()[5].block)), past_top);

  // The check count is the last 8 bytes, so size() - 8 is its first byte and adding one there
  // changes the count. Versions 10 and 13 lie just outside 11 and 12, which do load. The last four
  // cases put in the files made by stored_with.
  const unusable_file cases[] = {
      {"check count changed by one",
       [](chain_file&, std::string& b) { b[b.size() - 8] = static_cast<char>(b[b.size() - 8] + 1); },
       "Blockchain storage data corruption detected. total_count loaded from file = "},
      {"cut in half", [](chain_file&, std::string& b) { b.resize(b.size() / 2); }, "Exception at [unserialize_obj_from_file]"},
      {"class version 13", [](chain_file&, std::string& b) { b[VERSION_OFFSET] = 13; },
       "Blockchain file version 13 is not supported"},
      {"class version 10", [](chain_file&, std::string& b) { b[VERSION_OFFSET] = 10; },
       "Blockchain file version 10 is not supported"},
      {"not an archive", [](chain_file&, std::string& b) { b = "hello"; }, "Exception at [unserialize_obj_from_file]"},
      {"another network's genesis block", [&](chain_file&, std::string& b) { b = foreign_genesis; },
       "its genesis block is not this network's"},
      {"heights that contradict the index", [&](chain_file&, std::string& b) { b = bad_heights; },
       "its indexes do not fit its blocks"},
      {"a transaction kept by a block past the top", [&](chain_file&, std::string& b) { b = keeper_past_top; },
       "its indexes do not fit its blocks"},
      {"an index entry past the top", [&](chain_file&, std::string& b) { b = index_past_top; },
       "its indexes do not fit its blocks"},
  };
  for (const unusable_file& c : cases) {
    std::string bytes = good;
    c.damage(*this, bytes);
    write_file(file(), bytes);
    bare_store store;
    log_capture log(0);
    // init returns true for a bad file as well: the node starts from genesis and does not stop.
    ASSERT_TRUE(store.chain.init(dir.str())) << c.name;
    EXPECT_TRUE(has(log.text(), c.log)) << c.name << ": " << log.text();
    EXPECT_TRUE(has(log.text(), "moved it aside to")) << c.name;
    EXPECT_TRUE(has(log.text(), "Can't load blockchain storage from file, generating genesis block.")) << c.name;
    // The check count stands at the end of the file, so a mismatch is found when the blocks before
    // it have been read. Nothing of them may stay in the store.
    EXPECT_EQ(1u, store.chain.get_current_blockchain_height()) << c.name;
    EXPECT_EQ(1u, store.chain.transactions().size()) << c.name << ": only the genesis coinbase";
    EXPECT_TRUE(store.chain.alternative_chains().empty()) << c.name;
    EXPECT_TRUE(store.chain.invalid_blocks().empty()) << c.name;
    EXPECT_FALSE(exists(file())) << c.name;
    const auto aside = moved_aside(dir);
    ASSERT_EQ(1u, aside.size()) << c.name;
    EXPECT_EQ(bytes, read_file(aside[0])) << c.name << ": the bad file is kept as it was";
    // The next case expects exactly one moved file, so this one has to go.
    boost::filesystem::remove(aside[0]);
  }
}

// No insertion order survives the file: the loaded alternative blocks are trimmed lowest first,
// before any block taken in after the start, and the loaded invalid blocks are trimmed too.
TEST_F(chain_file, loaded_side_blocks_are_trimmed_lowest_first_and_before_newer_ones) {
  // Sixteen alternative blocks in all: heights 51 to 65 on block 50, and 71 from the fixture.
  crypto::hash parent = get_block_hash(f.m_chain.blocks()[50].block);
  for (int i = 0; i < 15; ++i) {
    const block b = f.make_block_on(parent);
    block_verification_context bvc;
    ASSERT_TRUE(f.intake(b, bvc));
    // The branch has to stay behind the main chain. If it took over, the heights counted below
    // would be different ones.
    ASSERT_FALSE(bvc.m_added_to_main || bvc.m_verification_failed);
    parent = get_block_hash(b);
  }
  // With the one from the set-up this makes five invalid blocks.
  for (int i = 0; i < 4; ++i) {
    const block bad = f.make_block_on(get_block_hash(f.m_chain.blocks()[40 + i].block));
    ASSERT_TRUE(f.m_chain.add_block_as_invalid(bad, get_block_hash(bad)));
  }
  ASSERT_EQ(16u, f.m_chain.alternative_chains().size());
  ASSERT_EQ(5u, f.m_chain.invalid_blocks().size());
  ASSERT_TRUE(f.m_chain.store_blockchain());

  bare_store loaded;
  ASSERT_TRUE(loaded.chain.init(dir.str()));
  ASSERT_EQ(16u, loaded.chain.alternative_chains().size());
  loaded.chain.m_now = f.m_chain.m_now;
  loaded.chain.m_fake_pow = true;
  // Low, but the newest.
  const block newer = f.make_block_on(get_block_hash(f.m_chain.blocks()[30].block));
  block_verification_context newer_bvc;
  ASSERT_TRUE(loaded.chain.add_new_block(newer, newer_bvc));
  ASSERT_FALSE(newer_bvc.m_added_to_main || newer_bvc.m_verification_failed);

  // Room for nine alternative and two invalid blocks. The bounds take effect when the next block
  // is added.
  loaded.chain.set_side_block_bounds(9, 2);
  block_verification_context bvc;
  ASSERT_TRUE(loaded.chain.add_new_block(f.make_block(), bvc));
  ASSERT_TRUE(bvc.m_added_to_main);
  // Seventeen alternatives are eight too many, so the loaded heights 51 to 58 go. What stays is 59
  // to 65, 71 and the newer block at 31, nine in all.
  std::multiset<uint64_t> kept;
  for (const auto& entry : loaded.chain.alternative_chains()) kept.insert(entry.second.height);
  EXPECT_EQ((std::multiset<uint64_t>{31, 59, 60, 61, 62, 63, 64, 65, 71}), kept);
  EXPECT_TRUE(loaded.chain.alternative_chains().count(get_block_hash(newer)));
  EXPECT_EQ(2u, loaded.chain.invalid_blocks().size());
}

TEST_F(chain_file, a_version_11_file_without_the_check_count_loads_in_full) {
  std::string bytes = read_file(file());
  // The low byte alone is enough, since the other three bytes of the version are zero.
  bytes[VERSION_OFFSET] = 11;
  // Takes off the check count, which version 12 has at the end.
  bytes.resize(bytes.size() - 8);
  write_file(file(), bytes);
  bare_store store;
  ASSERT_TRUE(store.chain.init(dir.str()));
  expect_same_store(f.m_chain, store.chain);
}

TEST_F(chain_file, a_reset_keeps_the_invalid_blocks_and_the_size_limit) {
  // Both values are read before the reset, which must leave them alone while it clears the rest.
  const size_t invalid = f.m_chain.invalid_blocks().size();
  const uint64_t limit = f.m_chain.get_current_comulative_blocksize_limit();
  block genesis;
  ASSERT_TRUE(generate_genesis_block(genesis));
  ASSERT_TRUE(f.m_chain.reset_and_set_genesis_block(genesis));
  EXPECT_EQ(1u, f.m_chain.get_current_blockchain_height());
  EXPECT_EQ(1u, f.m_chain.transactions().size());
  EXPECT_TRUE(f.m_chain.alternative_chains().empty());
  EXPECT_TRUE(f.m_chain.spent_keys().empty());
  EXPECT_EQ(invalid, f.m_chain.invalid_blocks().size());
  EXPECT_EQ(limit, f.m_chain.get_current_comulative_blocksize_limit());
}

// A store killed part way leaves the last complete file, which still loads.
TEST_F(chain_file, a_store_killed_mid_write_leaves_a_loadable_file) {
  const uint64_t stored_height = f.m_chain.get_current_blockchain_height();
  // The file still holds 73 blocks while the chain in memory now has 76, so the loaded height
  // tells which store the file came from.
  f.grow(3);
  // Empties the output buffers before the fork, so that the child has no copy of pending text to
  // print a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, -1);
    // The child works on its own copy of the chain and stores until it is killed. It must never
    // leave this loop, or it would run on through the test as a second process.
    for (;;) f.m_chain.store_blockchain();
  }
  // Kill it while the temporary is being written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The temporary exists just for the length of one store, so the loop polls without a pause. The
  // deadline keeps the test from hanging if it never appears.
  bool caught = false;
  while (!caught && std::chrono::steady_clock::now() < deadline) caught = exists(dir / "blockchain.bin.tmp");
  ::kill(child, SIGKILL);
  int status = 0;
  // Once the child has been waited for, nothing writes into the folder while the file is loaded.
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(caught) << "the store was never seen under way";

  bare_store store;
  log_capture log(0);
  ASSERT_TRUE(store.chain.init(dir.str()));
  EXPECT_FALSE(has(log.text(), "unusable")) << log.text();
  const uint64_t height = store.chain.get_current_blockchain_height();
  // 73 if the kill came before the child's first rename, 76 if an earlier round had already
  // replaced the file. Any other height would mean a mixed file.
  EXPECT_TRUE(height == stored_height || height == stored_height + 3) << height;
}

}  // namespace
