/*
 * Runs the daemon's console commands against real nodes, comparing standard output exactly and
 * searching the log for parts. check_cases takes a table and gives each entry to run_console,
 * which starts a new handler on a pipe and waits until the input has been used up. The fixture's
 * tests share one node with 63 blocks and one pool transaction, and the heights they expect depend
 * on that setup. Tests that mine or stop the node build their own.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_io.h"
#include "daemon/daemon_commands_handler.h"
#include "dravenholt_core/account_address.h"
#include "dravenholt_core/json_print.h"
#include "foundation/eventually.h"
#include "foundation/log_capture.h"
#include "p2p/full_node.h"

using console_tests::cout_capture;
using console_tests::pipe_input;
using p2p_full_nodes::full_node;

namespace {

struct console_result {
  std::string out;
  std::string log;
};

// Runs the node's console on the text as piped input until the input ends, on the console
// thread as the node runs it, and returns what it wrote to standard output and to the log.
console_result run_console(full_node& n, const std::string& input, int log_level = 1) {
  console_result r;
  // The pipe is already closed for writing, so the console ends by itself after the last line. The
  // input must not hold exit or q, since the loop would then end without the message awaited
  // below.
  pipe_input in(input);
  log_capture log(log_level);
  {
    // Installed before the handler starts and read after it is destroyed, because cout_capture
    // needs the console thread's writes to be over when text() is called.
    cout_capture out;
    {
      daemon_cmmands_handler handler(n.p2p_node, in.fd());
      EXPECT_TRUE(handler.start_handling());
      // Shows that the lines before the end have been processed. Destroying the handler earlier
      // could stop the console with commands still unread.
      EXPECT_TRUE(eventually([&] { return log.text().find("Console input ended.") != std::string::npos; }));
    }
    r.out = out.text();
  }
  r.log = log.text();
  return r;
}

std::string hex(const crypto::hash& h) {
  std::ostringstream ss;
  ss << h;
  // Drops the one character the stream operator puts before the digits and keeps 64 hex digits,
  // the length of a 32-byte hash. Callers add the angle brackets where a message has them.
  return ss.str().substr(1, 64);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct command_case {
  // May hold several commands joined by newlines; check_cases adds just the final one.
  std::string line;
  std::string out;                     // the exact standard output
  std::vector<std::string> log_has;    // parts the log must hold
  std::vector<std::string> log_lacks;  // parts it must not
};

void check_cases(full_node& n, const std::vector<command_case>& cases, int log_level = 1) {
  for (const auto& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    // The console and log capture are new for each case but the node is not, so what a command
    // changes in the node carries over to later cases.
    const console_result r = run_console(n, c.line + "\n", log_level);
    EXPECT_EQ(r.out, c.out);
    for (const auto& part : c.log_has) EXPECT_TRUE(contains(r.log, part)) << part << "\nin log:\n" << r.log;
    for (const auto& part : c.log_lacks) EXPECT_FALSE(contains(r.log, part)) << part << "\nin log:\n" << r.log;
  }
}

// One node for the read-only commands: 62 blocks on the genesis block, so that a coinbase can be
// spent, and one transaction in the pool.
class daemon_commands : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_node = std::make_unique<full_node>();
    // Fixes the numbers used below: 62 mined blocks plus the genesis block give a chain height of
    // 63 and a top block at height 62.
    s_node->mine(dravenholt::MINED_MONEY_UNLOCK_WINDOW + 2);
    s_pool_tx = s_node->spend_first_coinbase(5000000000);
    dravenholt::tx_verification_context tvc{};
    ASSERT_TRUE(s_node->c.handle_incoming_tx(dravenholt::tx_to_blob(s_pool_tx), tvc, false));
  }
  // Destroys the node when the suite ends instead of leaving it to static destruction at process
  // exit.
  static void TearDownTestSuite() { s_node.reset(); }

  static full_node& n() { return *s_node; }
  static dravenholt::block block_at(uint64_t height) {
    std::list<dravenholt::block> blocks;
    n().c.get_blocks(height, 1, blocks);
    // The height must be on the chain, below 63 here, because front() needs a list that is not
    // empty.
    return blocks.front();
  }

  static std::unique_ptr<full_node> s_node;
  static dravenholt::transaction s_pool_tx;
};
std::unique_ptr<full_node> daemon_commands::s_node;
dravenholt::transaction daemon_commands::s_pool_tx;

TEST_F(daemon_commands, help_lists_the_fifteen_commands_in_byte_order) {
  // The longest name, print_pool_sh, has 13 characters, so descriptions start 16 columns after the
  // indent. The usage text ends in a newline, and indenting the empty rest gives the line of two
  // blanks. exit and q are absent because the loop takes them before commands are looked up.
  const std::string expected =
      "dravenholt v0.8.9.65()\n"
      "Commands: \n"
      "  diff            Show difficulty\n"
      "  help            Show this help\n"
      "  hide_hr         Stop showing hash rate\n"
      "  print_bc        Print blockchain info in a given blocks range, print_bc <begin_height> [<end_height>]\n"
      "  print_block     Print block, print_block <block_hash> | <block_height>\n"
      "  print_cn        Print connections\n"
      "  print_pl        Print peer list\n"
      "  print_pool      Print transaction pool (long format)\n"
      "  print_pool_sh   Print transaction pool (short format)\n"
      "  print_tx        Print transaction, print_tx <transaction_hash>\n"
      "  save            Save blockchain\n"
      "  set_log         set_log <level> - Change current log detalization level, <level> is a number 0-4\n"
      "  show_hr         Start showing hash rate\n"
      "  start_mining    Start mining for specified address, start_mining <addr> [threads=1]\n"
      "  stop_mining     Stop mining\n"
      "  \n"
      "\n";
  check_cases(n(), {{"help", expected, {}, {}}, {"help me please", expected, {}, {}}});
}

TEST_F(daemon_commands, unknown_lines_print_one_line) {
  // No usage text follows the unknown command line here. "  diff  " works because the loop trims a
  // line before the binder sees it; the binder itself would not match a name after a leading
  // blank.
  check_cases(n(), {
                       {"nope", "unknown command: nope\n", {}, {}},
                       {"print_bc\t1", "unknown command: print_bc\t1\n", {}, {}},
                       {"Print_bc 1", "unknown command: Print_bc 1\n", {}, {}},
                       {"  diff  ", "", {"BH: 63, DIFF: "}, {}},
                   });
}

TEST_F(daemon_commands, print_bc_argument_cases) {
  const std::string n_text = std::to_string(n().c.get_current_blockchain_height());
  ASSERT_EQ(n_text, "63");
  const std::string printed = "Blockchain printed with log level 1";
  // The comma and blank are part of the pattern so that a shorter height cannot match the start of
  // a longer one.
  const std::string block_0 = "height 0, ";
  const std::string block_62 = "height 62, ";
  // A rejected argument gives two lines: the command's own message, then the loop's unknown
  // command line, because the command reports failure. The end is exclusive, so "61 62" lists
  // block 61 alone, and 63 is the largest end allowed. An end of 0 acts like a missing one and
  // lists up to the top. "062" is read as decimal 62, and words after the second argument are
  // ignored.
  check_cases(n(), {
                       {"print_bc", "need block index parameter\nunknown command: print_bc\n", {}, {printed}},
                       {"print_bc x", "wrong starter block index parameter\nunknown command: print_bc x\n", {}, {printed}},
                       {"print_bc -1", "wrong starter block index parameter\nunknown command: print_bc -1\n", {}, {}},
                       {"print_bc 0x1", "wrong starter block index parameter\nunknown command: print_bc 0x1\n", {}, {}},
                       {"print_bc 0 +3", "wrong end block index parameter\nunknown command: print_bc 0 +3\n", {}, {}},
                       {"print_bc 0 64",
                        "end block index parameter shouldn't be greater than 63\nunknown command: print_bc 0 64\n",
                        {},
                        {printed}},
                       {"print_bc 2 2",
                        "end block index should be greater than starter block index\nunknown command: print_bc 2 2\n",
                        {},
                        {printed}},
                       {"print_bc 63",
                        "end block index should be greater than starter block index\nunknown command: print_bc 63\n",
                        {},
                        {}},
                       {"print_bc 3 1",
                        "end block index should be greater than starter block index\nunknown command: print_bc 3 1\n",
                        {},
                        {}},
                       {"print_bc 0", "", {printed, "Current blockchain:", block_0, block_62}, {}},
                       {"print_bc 0 0", "", {printed, block_0, block_62}, {}},
                       {"print_bc 0 63", "", {printed, block_0, block_62}, {}},
                       {"print_bc   61    62 extra", "", {printed, "height 61, "}, {block_62, "height 60, "}},
                       {"print_bc 062", "", {printed, block_62}, {"height 61, "}},
                   });
}

TEST_F(daemon_commands, print_block_argument_cases) {
  const dravenholt::block b3 = block_at(3);
  const dravenholt::block b62 = block_at(62);
  const std::string id3 = hex(dravenholt::get_block_hash(b3));
  const std::string by_height_3 = "block_id: <" + id3 + ">\n" + dravenholt::obj_to_json_str(b3) + "\n";
  const std::string by_height_62 =
      "block_id: <" + hex(dravenholt::get_block_hash(b62)) + ">\n" + dravenholt::obj_to_json_str(b62) + "\n";
  // 63 characters, one short of a hash. The final letter also keeps it from being read as a
  // height, whatever digits the hash begins with.
  const std::string word63 = id3.substr(0, 62) + "a";
  const std::string unknown(64, 'f');
  // A word that parses as a number is taken as a height even when it is 64 characters long, as the
  // zero-padded 3 shows. "-1" wraps to 18446744073709551615, the largest 64-bit value. Lookup by
  // height prints a block_id line first, lookup by hash does not. Errors here count as handled, so
  // no unknown command line follows.
  check_cases(n(), {
                       {"print_block", "expected: print_block (<block_hash> | <block_height>)\n", {}, {}},
                       {"print_block 3", by_height_3, {}, {}},
                       {"print_block +3", by_height_3, {}, {}},
                       {"print_block 62 7", by_height_62, {}, {}},
                       {"print_block " + std::string(63, '0') + "3", by_height_3, {}, {}},
                       {"print_block 63", "block wasn't found. Current block chain height: 62, requested: 63\n", {}, {}},
                       {"print_block -1",
                        "block wasn't found. Current block chain height: 62, requested: 18446744073709551615\n",
                        {},
                        {}},
                       {"print_block " + id3, dravenholt::obj_to_json_str(b3) + "\n", {}, {}},
                       {"print_block " + word63, "invalid hash format: <" + word63 + ">\n", {}, {}},
                       {"print_block " + unknown, "block wasn't found: " + unknown + "\n", {}, {}},
                   });
}

TEST_F(daemon_commands, print_tx_argument_cases) {
  dravenholt::transaction coinbase = n().coinbases.at(2);
  const std::string coinbase_id = hex(dravenholt::get_transaction_hash(coinbase));
  const std::string unknown(64, 'e');
  // "zz" fails as a hash, while 64 times 'e' is well formed and fails in the lookup, which gives a
  // different message. Words after the hash are ignored.
  check_cases(n(), {
                       {"print_tx", "expected: print_tx <transaction hash>\n", {}, {}},
                       {"print_tx zz", "invalid hash format: <zz>\n", {}, {}},
                       {"print_tx " + coinbase_id, dravenholt::obj_to_json_str(coinbase) + "\n", {}, {}},
                       {"print_tx " + coinbase_id + " more", dravenholt::obj_to_json_str(coinbase) + "\n", {}, {}},
                       {"print_tx " + unknown, "transaction wasn't found: <" + unknown + ">\n", {}, {}},
                   });
}

TEST_F(daemon_commands, pool_listings) {
  const std::string pool_id = hex(dravenholt::get_transaction_hash(s_pool_tx));
  // The character after the id line tells the formats apart: the long one opens a JSON object with
  // a brace, the short one goes straight to blob_size. Both must appear at log level 0.
  check_cases(n(),
              {
                  {"print_pool", "", {"Pool state: \nid: <" + pool_id + ">\n{", "blob_size: "}, {}},
                  {"print_pool_sh", "", {"Pool state: \nid: <" + pool_id + ">\nblob_size: ", "last_failed_id: "}, {}},
                  {"print_pool_sh x", "", {"Pool state: \nid: <" + pool_id + ">\nblob_size: "}, {}},
              },
              0);
}

TEST_F(daemon_commands, peers_connections_and_difficulty) {
  const uint64_t d = n().c.get_blockchain_storage().get_difficulty_for_next_block();
  // The hash rate is the difficulty divided by 60 in whole numbers, so a difficulty of 150 would
  // show as 2 H/s.
  const std::string diff_line =
      "BH: 63, DIFF: " + std::to_string(d) + ", HR: " + std::to_string(d / 60) + " H/s\n";
  check_cases(n(),
              {
                  {"print_pl", "", {"Peerlist white:\n", "Peerlist gray:\n"}, {}},
                  {"print_cn", "", {"Remote Host"}, {}},
                  {"diff", "", {diff_line}, {}},
                  {"diff 1 2", "", {diff_line}, {}},
              },
              0);
}

TEST_F(daemon_commands, set_log_argument_cases_and_effect) {
  const std::string usage = "use: set_log <log_level_number_0-4>\n";
  const std::string format = "wrong number format, use: set_log <log_level_number_0-4>\n";
  const std::string range = "wrong number range, use: set_log <log_level_number_0-4>\n";
  // The block listing is logged at level 1, its closing line at level 0: the first shows the
  // level that set_log left.
  const std::string listing = "Current blockchain:";
  const std::string printed = "Blockchain printed with log level 1";
  // Each input sets the level and then lists blocks in the same console, starting from level 0. A
  // refused argument leaves 0, so the listing stays out of the log. 5 parses and fails the range
  // check, whereas 65536, one more than 16 bits can hold, fails as a format error. "004" is
  // accepted as 4.
  check_cases(n(),
              {
                  {"set_log\nprint_bc 0 1", usage, {printed}, {listing}},
                  {"set_log 1 2\nprint_bc 0 1", usage, {printed}, {listing}},
                  {"set_log 5\nprint_bc 0 1", range, {printed}, {listing}},
                  {"set_log -1\nprint_bc 0 1", format, {printed}, {listing}},
                  {"set_log 1.5\nprint_bc 0 1", format, {printed}, {listing}},
                  {"set_log 65536\nprint_bc 0 1", format, {printed}, {listing}},
                  {"set_log 004\nprint_bc 0 1", "", {printed, listing}, {}},
                  {"set_log 1\nprint_bc 0 1", "", {printed, listing}, {}},
              },
              0);
  // The opposite direction: starting from 4, the listing would appear if set_log 0 had no effect.
  check_cases(n(), {{"set_log 0\nprint_bc 0 1", "", {printed}, {listing}}}, 4);
}

TEST_F(daemon_commands, save_writes_the_blockchain_file) {
  const boost::filesystem::path file = boost::filesystem::path(n().dir.str()) / "blockchain.bin";
  // Removed first so that finding the file afterwards proves that the save command wrote it.
  boost::filesystem::remove(file);
  ASSERT_FALSE(boost::filesystem::exists(file));
  check_cases(n(), {{"save extra", "", {}, {}}});
  EXPECT_TRUE(boost::filesystem::exists(file));
  EXPECT_GT(boost::filesystem::file_size(file), 0u);
}

// Mining changes the chain, so it runs on a node of its own.
TEST(daemon_commands_mining, start_mining_argument_cases) {
  full_node node;
  const std::string address = dravenholt::get_account_address_as_str(p2p_full_nodes::make_account().m_account_address);
  auto& miner = node.c.get_miner();
  const std::string not_started = "Mining is not started. You need start mining before you can see hash rate.\n";
  // None of these may start the miner. Without its first character the address no longer parses.
  // show_hr complains while nothing is mined, but hide_hr stays silent.
  check_cases(node, {
                        {"start_mining", "Please, specify wallet address to mine for: start_mining <addr> [threads=1]\n", {}, {}},
                        {"start_mining nowhere", "target account address has wrong format\n", {}, {}},
                        {"start_mining " + address.substr(1), "target account address has wrong format\n", {}, {}},
                        {"show_hr", not_started, {}, {}},
                        {"hide_hr", "", {}, {}},
                    });
  EXPECT_FALSE(miner.is_mining());
  struct threads_case {
    std::string words;
    uint32_t threads;
  };
  // The words are appended straight to the address, hence the leading blanks. Zero, text and a
  // number too large to parse all fall back to one thread, and "02" is read as 2.
  const threads_case cases[] = {
      {"", 1}, {" 2", 2}, {" 0", 1}, {" abc", 1}, {" 99999999999999999999", 1}, {" 3 extra", 3}, {" 02", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("threads:" + c.words);
    const console_result r = run_console(node, "start_mining " + address + c.words + "\nshow_hr\nhide_hr\n");
    EXPECT_EQ(r.out.find("Mining is not started"), std::string::npos);
    // Checked after run_console has destroyed its handler: mining belongs to the node and goes on
    // when the console ends.
    EXPECT_TRUE(miner.is_mining());
    EXPECT_EQ(miner.get_threads_count(), c.threads);
    EXPECT_EQ(dravenholt::get_account_address_as_str(miner.get_mining_address()), address);
    // A second console stops the same miner, so the next pass starts from an idle one and its
    // thread count cannot be left over from this pass.
    run_console(node, "stop_mining now\n");
    EXPECT_FALSE(miner.is_mining());
  }
}

TEST(daemon_commands_exit, exit_stops_the_node_and_end_of_input_does_not) {
  full_node node;
  pipe_input in;
  log_capture log(0);
  {
    daemon_cmmands_handler handler(node.p2p_node, in.fd());
    ASSERT_TRUE(handler.start_handling());
    in.write("diff\n");
    // Waits until diff has been answered, so that the check for no stop signal below is made after
    // a command has really run. The height is 1 because this node has just its genesis block.
    ASSERT_TRUE(eventually([&] { return contains(log.text(), "BH: 1, DIFF: "); }));
    EXPECT_FALSE(contains(log.text(), "[node] Stop signal sent"));
    in.write("  exit \n");
    EXPECT_TRUE(eventually([&] { return contains(log.text(), "[node] Stop signal sent"); }));
  }
  // The loop ended through exit and not through a failed read, and destroying the handler must not
  // add that message.
  EXPECT_FALSE(contains(log.text(), "Failed to read line. Stopping..."));
}

// The node's signal action stops the console first; the waiting loop then stops the node too.
TEST(daemon_commands_exit, stop_handling_ends_a_waiting_console) {
  full_node node;
  pipe_input in;
  log_capture log(0);
  // Declared last and so destroyed first, while the log, the pipe and the node that its console
  // thread uses still exist.
  daemon_cmmands_handler handler(node.p2p_node, in.fd());
  ASSERT_TRUE(handler.start_handling());
  // Needs no pause before it: a read fails after a stop as well as during one, so it does not
  // matter whether the console is already waiting.
  handler.stop_handling();
  EXPECT_TRUE(eventually([&] { return contains(log.text(), "Failed to read line. Stopping..."); }));
  EXPECT_TRUE(eventually([&] { return contains(log.text(), "[node] Stop signal sent"); }));
}

}  // namespace
