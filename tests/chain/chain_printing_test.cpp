// The operator's views of the chain: blocks and the block index in the log, the output index in
// a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "file_io_utils.h"
#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"

namespace {

using namespace chain_test;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Expected texts are built with the same stream operators that values bring with them, so the
// tests do not fix how a hash or a difficulty is written.
template <class T>
std::string printed(const T& value) {
  std::ostringstream ss;
  ss << value;
  return ss.str();
}

// The heights of the block records in a log text.
std::vector<uint64_t> record_heights(const log_capture& log) {
  // Only the first line of a block record begins with "height ". The number starts at position 7
  // and std::stoull stops at the comma after it, so the rest of the line does no harm.
  std::vector<uint64_t> out;
  for (const std::string& line : log.lines())
    if (line.rfind("height ", 0) == 0) out.push_back(std::stoull(line.substr(7)));
  return out;
}

// Leaves out `to`, and gives an empty list when `from` is not below it.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(chain_printing, blocks_from_the_first_height_to_the_end_or_the_top) {
  chain_fixture f;
  f.grow(9);
  struct row {
    uint64_t first;
    // Not printed itself. The walk stops when it arrives at exactly this height or passes the top,
    // so 0 to 0 prints nothing, while 3 to 2 runs on to the top block 9.
    uint64_t end;
    std::vector<uint64_t> heights;
  };
  const row rows[] = {
      {0, 0, {}},
      {0, 1, {0}},
      {3, 2, range(3, 10)},  // an end below the first height never stops the walk
      {8, 100, {8, 9}},
      {9, 10, {9}},
      {2, 5, {2, 3, 4}},
  };
  for (const row& r : rows) {
    // The records are written at log level 1. A new capture for each row keeps the heights of one
    // row out of the next.
    log_capture log(1);
    f.m_chain.print_blockchain(r.first, r.end);
    EXPECT_TRUE(has(log.text(), "Current blockchain:\n")) << r.first << ".." << r.end;
    EXPECT_TRUE(has(log.text(), "Blockchain printed with log level 1")) << r.first << ".." << r.end;
    EXPECT_EQ(r.heights, record_heights(log)) << r.first << ".." << r.end;
  }

  // The first block's record in full; its cumulative difficulty is its own.
  const auto& genesis = f.m_chain.blocks()[0];
  log_capture log(1);
  f.m_chain.print_blockchain(0, 1);
  // The first block has nothing before it to add up, which is why the record below uses the same
  // number for both the cumulative and the block's own difficulty.
  EXPECT_EQ(f.m_chain.block_difficulty(0), genesis.cumulative_difficulty);
  // The whole text is built before the chain grows again: genesis refers into the block vector,
  // whose elements may move when blocks are added.
  const std::string record = "height 0, timestamp " + printed(genesis.block.timestamp) + ", cumul_dif " +
                             printed(genesis.cumulative_difficulty) + ", cumul_size " +
                             printed(genesis.block_cumulative_size) + "\nid\t\t" + printed(get_block_hash(genesis.block)) +
                             "\ndifficulty\t\t" + printed(genesis.cumulative_difficulty) + ", nonce " +
                             printed(genesis.block.nonce) + ", tx_count 0\n";
  EXPECT_TRUE(has(log.text(), "Current blockchain:\n" + record)) << log.text();

  // A block with transactions counts them, not its coinbase.
  f.grow(51);
  // The chain now has 61 blocks, which is just enough to unlock the coinbase of block 1. Output 0
  // can be spent, and the block that takes tx gets height 61, the one printed below.
  const transaction tx = f.spend({0}, 3, 1000);
  ASSERT_TRUE(f.to_pool(tx));
  ASSERT_TRUE(f.add(f.make_block({tx})));
  // Drops the first block's record and whatever mining logged, so that the count found below can
  // only come from the next print.
  log.clear();
  f.m_chain.print_blockchain(61, 62);
  EXPECT_TRUE(has(log.text(), ", tx_count 1\n")) << log.text();
}

TEST(chain_printing, a_start_beyond_the_top_is_refused_and_level_0_shows_only_the_pointer) {
  chain_fixture f;
  f.grow(9);
  {
    // Captured at a higher level than the records need, so that their absence means they were not
    // written and not merely filtered out. The first bad start is 10, one past the top height 9.
    log_capture log(4);
    f.m_chain.print_blockchain(10, 12);
    EXPECT_TRUE(has(log.text(), "Wrong starter index set: 10, expected max index 9")) << log.text();
    EXPECT_FALSE(has(log.text(), "Current blockchain:"));
    EXPECT_FALSE(has(log.text(), "Blockchain printed"));
  }
  // Level 0 filters out the records themselves but still shows the line that tells the operator at
  // which level to find them.
  log_capture log(0);
  f.m_chain.print_blockchain(0, 10);
  EXPECT_FALSE(has(log.text(), "Current blockchain:"));
  EXPECT_TRUE(has(log.text(), "Blockchain printed with log level 1"));
}

TEST(chain_printing, the_block_index_has_one_line_per_block) {
  chain_fixture f;
  {
    // With the first block alone the index has a single entry, so the order of lines is certain
    // and they can be compared by position.
    log_capture log(0);
    f.m_chain.print_blockchain_index();
    const std::vector<std::string> lines = log.lines();
    // An assertion rather than an expectation, because the lines are read by index right after it.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("Current blockchain index:", lines[0]);
    EXPECT_EQ("id\t\t" + printed(get_block_hash(f.m_chain.blocks()[0].block)) + " height0", lines[1]);
  }
  f.grow(4);
  // Captured only after mining, so that the lines collected come from the index print.
  log_capture log(0);
  f.m_chain.print_blockchain_index();
  std::vector<std::string> entries;
  for (const std::string& line : log.lines())
    if (line.rfind("id\t\t", 0) == 0) entries.push_back(line);
  std::vector<std::string> expected;
  for (uint64_t h = 0; h < 5; ++h)
    expected.push_back("id\t\t" + printed(get_block_hash(f.m_chain.blocks()[h].block)) + " height" + printed(h));
  // The block index is an unordered map, so its entries come in no fixed order. Sorting both lists
  // compares the contents, and a missing or doubled line still shows.
  std::sort(entries.begin(), entries.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, entries) << "in the index's own order";
}

TEST(chain_printing, the_output_index_goes_to_a_file_without_emptied_amounts) {
  chain_fixture f;
  f.grow(60);
  // Two outputs of one amount in one transaction: listed twice under it.
  constexpr uint64_t twin = 499999500000;
  // Two outputs of 499999500000 make 999999000000, so the fee passed below is 1000000 and the
  // single input of 1000000000000 is fully used.
  const std::vector<tx_destination_entry> dests(2, tx_destination_entry(twin, f.m_miner.m_account_address));
  const transaction tx = f.spend({0}, 3, RING_AMOUNT - 2 * twin, 0, dests);
  ASSERT_TRUE(f.to_pool(tx));
  ASSERT_TRUE(f.add(f.make_block({tx})));
  // A block taken off again leaves its remainder amount with an empty list.
  const block extra = f.make_block();
  ASSERT_TRUE(f.add(extra));
  const uint64_t emptied = extra.miner_tx.vout.back().amount;
  {
    // Taking a block off can return transactions to the pool, so the pool's lock is held for the
    // pop and released before the index is printed.
    std::lock_guard<tx_memory_pool> pool_guard(f.m_pool);
    ASSERT_TRUE(f.m_chain.pop_block_from_blockchain());
  }
  // Makes sure the amount is still present with an empty list; otherwise its absence from the file
  // would say nothing about skipping.
  ASSERT_TRUE(f.m_chain.outputs().at(emptied).empty());

  temp_dir dir;
  const std::string path = dir / "outs.txt";
  // Puts text in the file first, so that the check below can show that printing replaces the
  // content and does not append to it.
  keel::file_io_utils::save_string_to_file(path, "earlier content");
  log_capture log(0);
  f.m_chain.print_blockchain_outs(path);
  EXPECT_TRUE(has(log.text(), "Current outputs index writen to file: " + path)) << log.text();
  std::string text;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(path, text));

  const std::string tx_id = printed(get_transaction_hash(tx));
  // Both lines carry the same transaction id and differ only in the number after it, so a listing
  // that merged equal ids would fail here.
  EXPECT_TRUE(has(text, "amount: " + printed(twin) + "\n\t" + tx_id + ": 0\n\t" + tx_id + ": 1\n")) << text;
  EXPECT_FALSE(has(text, "amount: " + printed(emptied) + "\n"));
  EXPECT_FALSE(has(text, "earlier content"));
  // Every amount that has outputs, ascending, each with all of them.
  std::vector<uint64_t> amounts;
  size_t entries = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // An amount line holds its number from position 8. Output lines begin with a tab and the "<"
    // with which a hash is printed, and other lines count as nothing.
    if (line.rfind("amount: ", 0) == 0)
      amounts.push_back(std::stoull(line.substr(8)));
    else
      entries += line.rfind("\t<", 0) == 0 ? 1 : 0;
  }
  std::vector<uint64_t> expected_amounts;
  size_t expected_entries = 0;
  // outputs() is an ordered map, so the expected amounts come out ascending and the comparison
  // below checks the file's order as well as its contents.
  for (const auto& o : f.m_chain.outputs()) {
    if (o.second.empty()) continue;
    expected_amounts.push_back(o.first);
    expected_entries += o.second.size();
  }
  EXPECT_EQ(expected_amounts, amounts);
  EXPECT_EQ(expected_entries, entries);

  // A file that cannot be written is told at level 0, not as an error.
  log.clear();
  // The folder does not exist, so the file cannot be opened for writing.
  const std::string unwritable = dir / "no-such-folder/outs.txt";
  f.m_chain.print_blockchain_outs(unwritable);
  EXPECT_TRUE(has(log.text(), "Failed to write current outputs index to file: " + unwritable)) << log.text();
  EXPECT_FALSE(has(log.text(), "ERROR"));
}

}  // namespace
