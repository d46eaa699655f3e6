// The node core end to end on its own chain: start-up and shutdown, incoming transactions,
// incoming and found blocks with their relay, and the queries.
#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <ctime>
#include <memory>

#include "common/command_line.h"
#include "core/padded_tx.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/reward.h"
#include "dravenholt_core/tx_extra.h"
#include "file_io_utils.h"
#include "foundation/log_capture.h"
#include "foundation/temp_dir.h"
#include "node/spend_coinbase.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;
namespace po = boost::program_options;

// Runs a complete node core in a temporary folder and feeds it transactions and blocks as blobs,
// the way a network peer or a miner would. The node struct owns the core, a recorder for what it
// relays and a miner account; its mine method extends the chain from the core's own templates, and
// its spend method turns the mined coinbases into transactions. The start-up tests build a node
// each, while the node_core tests share one with 70 blocks, so the chain, the pool and the count
// of used coinbases carry over from test to test, and their order matters.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Makes independent spend and view key pairs, so each call yields an account that no other part of
// the test knows.
account_keys make_account() {
  account_keys acc;
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_spend_public_key, acc.m_spend_secret_key);
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_view_public_key, acc.m_view_secret_key);
  return acc;
}

// Parses the arguments as a command line would be, against the data folder option and those that
// the core and the miner register. An option none of them registered makes the parser throw.
po::variables_map options(const std::vector<std::string>& args) {
  po::options_description desc;
  command_line::add_arg(desc, command_line::arg_data_dir);
  core::init_options(desc);
  miner::init_options(desc);
  po::variables_map vm;
  po::store(po::command_line_parser(args).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

// Records what the core relays.
struct recording_protocol : public i_dravenholt_protocol {
  // Keeps a copy of each request, in call order, and reports success, so a test can count and
  // inspect relays without a network.
  bool relay_block(NOTIFY_NEW_BLOCK::request& arg, dravenholt_connection_context&) override {
    blocks.push_back(arg);
    return true;
  }
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg, dravenholt_connection_context&) override {
    txs.push_back(arg);
    return true;
  }
  std::vector<NOTIFY_NEW_BLOCK::request> blocks;
  std::vector<NOTIFY_NEW_TRANSACTIONS::request> txs;
};

// A node in a fresh data folder whose blocks are mined from the core's own templates. Blocks are
// dated two minutes apart in the past, so the difficulty stays 1 and any nonce meets it.
struct node {
  // With start false the core is built but not initialised, for tests that pass their own options
  // or capture the log of init.
  explicit node(bool start = true) : c(&relays), m_miner(make_account()) {
    if (start) {
      EXPECT_TRUE(c.init(options({"--data-dir=" + dir.str()})));
    }
  }
  // Returns a block ready to submit: the nonce is left as the template has it, which will do only
  // at difficulty 1, hence the check.
  block next_block() {
    block b;
    difficulty_type di = 0;
    uint64_t height = 0;
    EXPECT_TRUE(c.get_block_template(b, m_miner.m_account_address, di, height, blobdata()));
    EXPECT_EQ(1u, di);
    // Spaced by the template's height: the block at height 1 is dated base + 120 and the one at
    // height 2 base + 240. Without this the template's own time would stand, and quickly mined
    // blocks would lie too close together to keep the difficulty at 1.
    b.timestamp = m_base_time + 120 * height;
    return b;
  }
  // True only if the block became the new top of the main chain; a block that is merely accepted
  // does not count. The full verdict goes to out in either case.
  bool mine(block_verification_context* out = nullptr) {
    const block b = next_block();
    block_verification_context bvc;
    const bool ok = c.handle_incoming_block(block_to_blob(b), bvc, true) && bvc.m_added_to_main;
    if (out != nullptr) *out = bvc;
    // Only blocks that pass through here are recorded. A test that hands a block to the core
    // directly leaves no entry, so spend should be given heights from before such a block.
    if (ok) coinbases.push_back(b.miner_tx);
    return ok;
  }
  // A transaction spending the largest output of the coinbase mined at `height` (from 1), alone
  // in its ring, with the given fee.
  transaction spend(size_t height, uint64_t fee, const std::vector<uint8_t>& extra = {}) {
    transaction tx;
    // at() throws for a height that was not mined here, instead of reading past the end. The
    // receiver is a throwaway account, so the miner never gets these coins back.
    EXPECT_TRUE(node_tests::spend_coinbase(c, m_miner, coinbases.at(height - 1), fee, extra,
                                           make_account().m_account_address, tx));
    return tx;
  }

  // Member order matters: the core is given the recorder's address, so relays must be built before
  // c and destroyed after it, and the folder is removed last of all.
  temp_dir dir;
  recording_protocol relays;
  core c;
  account_keys m_miner;
  std::vector<transaction> coinbases;  // of the blocks mined here, by height - 1
  // 120 * 1000 seconds before now, which leaves room for about 1000 blocks at two-minute steps
  // before their dates reach the present.
  const uint64_t m_base_time = static_cast<uint64_t>(::time(nullptr)) - 120 * 1000;
};

TEST(node_core_start, a_fresh_node_starts_from_the_genesis_block_and_stores_both_files) {
  node n(false);
  log_capture log(0);
  ASSERT_TRUE(n.c.init(options({"--data-dir=" + n.dir.str()})));
  core_stat_info info;
  ASSERT_TRUE(n.c.get_stat_info(info));
  block genesis;
  ASSERT_TRUE(generate_genesis_block(genesis));
  // The height counts blocks, so a chain with only the genesis block has height 1, while its top
  // block sits at height 0.
  EXPECT_EQ(1u, info.blockchain_height);
  EXPECT_EQ(0u, info.alternative_blocks);
  EXPECT_EQ(0u, info.tx_pool_size);
  EXPECT_EQ(0u, info.mining_speed);
  EXPECT_EQ(keel::string_tools::pod_to_hex(get_block_hash(genesis)), info.top_block_id_str);
  // Starts at a value that is not the expected one, so the check proves that the call wrote to it.
  uint64_t top_height = 7;
  crypto::hash top;
  EXPECT_TRUE(n.c.get_blockchain_top(top_height, top));
  EXPECT_EQ(0u, top_height);
  EXPECT_EQ(get_block_hash(genesis), top);

  EXPECT_TRUE(n.c.deinit());
  EXPECT_TRUE(keel::file_io_utils::is_file_exist(n.dir / "blockchain.bin"));
  EXPECT_TRUE(keel::file_io_utils::is_file_exist(n.dir / "poolstate.bin"));
}

TEST(node_core_start, a_miner_address_that_does_not_parse_fails_the_start) {
  node n(false);
  log_capture log(0);
  EXPECT_FALSE(n.c.init(options({"--data-dir=" + n.dir.str(), "--start-mining=nonsense"})));
  EXPECT_TRUE(has(log.text(), "Target account address nonsense has wrong format, starting daemon canceled"));
}

TEST(node_core_start, a_failed_store_at_shutdown_is_reported) {
  node n(false);
  // A regular file named plain makes the path plain/sub impossible to create as a folder. Init
  // still succeeds, and the failure shows only when deinit stores.
  ASSERT_TRUE(keel::file_io_utils::save_string_to_file(n.dir / "plain", "x"));
  ASSERT_TRUE(n.c.init(options({"--data-dir=" + (n.dir / "plain/sub")})));
  EXPECT_FALSE(n.c.deinit());
}

TEST(node_core_start, the_banner_is_shown_once_and_never_below_level_0) {
  node n;
  {
    log_capture log(0);
    EXPECT_TRUE(n.c.on_idle());
    EXPECT_TRUE(has(log.text(), "\n**********************************************************************\nThe daemon "
                                "will start synchronizing with the network. It may take up to several hours.\n"));
    EXPECT_TRUE(has(log.text(), "Use \"help\" command to see the list of available commands.\n"));
  }
  log_capture again(0);
  EXPECT_TRUE(n.c.on_idle());
  EXPECT_FALSE(has(again.text(), "The daemon will start synchronizing")) << "once only";

  node quiet;
  {
    // At level -1 the banner is not shown, yet this first idle call uses up its only chance, so
    // raising the level later does not bring it back.
    log_capture silent(-1);
    quiet.c.on_idle();
  }
  log_capture later(0);
  quiet.c.on_idle();
  EXPECT_FALSE(has(later.text(), "The daemon will start synchronizing")) << "suppressed for good";
  EXPECT_FALSE(keel::file_io_utils::is_file_exist(quiet.dir / "blockchain.bin")) << "the first store is 12 hours away";
}

TEST(node_core_start, the_stub_stands_in_for_a_missing_protocol) {
  node n;
  n.c.set_dravenholt_protocol(nullptr);
  NOTIFY_NEW_TRANSACTIONS::request arg;
  dravenholt_connection_context context;
  // The null pointer is replaced by a stub whose relay calls return false, so the core can go on
  // calling its protocol without a check.
  EXPECT_FALSE(n.c.get_protocol()->relay_transactions(arg, context));
  ASSERT_TRUE(n.mine());
  const block top = [&] {
    block b;
    EXPECT_TRUE(n.c.get_block_by_hash(n.c.get_tail_id(), b));
    return b;
  }();
  // The recorder is no longer attached, so neither mining nor this explicit notice may reach it.
  n.c.notify_new_block(top);
  EXPECT_TRUE(n.relays.blocks.empty());
}

// One node for the transaction and block tests: 70 blocks, so the first coinbases are spendable.
class node_core : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Built once for the whole suite, since mining 70 blocks for each test would be slow. Whatever
    // a test leaves in the chain or the pool is seen by those after it.
    s_node = std::make_unique<node>();
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(s_node->mine());
  }
  static void TearDownTestSuite() { s_node.reset(); }
  node& n() { return *s_node; }
  static inline std::unique_ptr<node> s_node;
  // Starts at 1 because spend counts heights from 1; entry 0 of coinbases belongs to height 1.
  static inline size_t s_next_coinbase = 1;
  // Hands out each coinbase once, so tests on the shared node do not spend the same output twice
  // and fail on a used key image.
  size_t next_coinbase() { return s_next_coinbase++; }
};

TEST_F(node_core, transactions_that_break_a_rule_are_refused_before_the_pool) {
  struct row {
    // One way to break a sound transaction: make receives a copy of the good one and returns the
    // blob to submit, and log is the text that shows which check refused it.
    const char* name;
    std::function<blobdata(node&, transaction)> make;
    const char* log;
    bool kept_by_block = false;
  };
  const transaction good = n().spend(next_coinbase(), 5000000000);
  const row rows[] = {
      {"not a transaction", [](node&, transaction) { return blobdata("not a transaction"); },
       "WRONG TRANSACTION BLOB, Failed to parse, rejected"},
      {"no inputs",
       [](node&, transaction tx) {
         // Inputs and signatures are changed together throughout these rows, one signature list
         // per input, so that the blob still parses and the intended check is the one that refuses
         // it.
         tx.vin.clear();
         tx.signatures.clear();
         return tx_to_blob(tx);
       },
       "tx with empty inputs, rejected for tx id= "},
      {"a coinbase input",
       [](node&, transaction tx) {
         tx.vin.push_back(txin_gen{});
         tx.signatures.emplace_back();
         return tx_to_blob(tx);
       },
       "unsupported input types for tx id= "},
      {"an output of amount 0",
       [](node&, transaction tx) {
         tx.vout[0].amount = 0;
         return tx_to_blob(tx);
       },
       "tx with invalid outputs, rejected for tx id= "},
      // Sums that wrap past 64 bits would pass the amount check below: refused at their own step.
      {"outputs summing past 64 bits",
       [](node&, transaction tx) {
         tx.vout.push_back(tx.vout[0]);
         // Chosen so that the two outputs add up to exactly 2^64: for a first amount of 10 the
         // second is 2^64 - 10, and the 64-bit sum wraps to 0.
         tx.vout.back().amount = UINT64_MAX - tx.vout[0].amount + 1;
         return tx_to_blob(tx);
       },
       "tx have money overflow, rejected for tx id= "},
      {"inputs summing past 64 bits",
       [](node&, transaction tx) {
         txin_to_key in = boost::get<txin_to_key>(tx.vin[0]);
         in.amount = UINT64_MAX;
         // One flipped bit gives the copied input a key image of its own, so the row does not
         // depend on the check for repeated images.
         in.k_image.data[0] ^= 1;
         tx.vin.push_back(in);
         tx.signatures.push_back(tx.signatures[0]);
         return tx_to_blob(tx);
       },
       "tx have money overflow, rejected for tx id= "},
      {"inputs equal to outputs",
       [](node&, transaction tx) {
         // Adds the whole fee of the good transaction back to an output, so inputs and outputs are
         // equal and nothing is left as fee.
         tx.vout[0].amount += 5000000000;
         return tx_to_blob(tx);
       },
       "tx with wrong amounts: ins "},
      {"one key image twice",
       [](node&, transaction tx) {
         // The copy doubles the input sum as well, so the amounts still cover the outputs and the
         // repeated key image is what remains wrong.
         tx.vin.push_back(tx.vin[0]);
         tx.signatures.push_back(tx.signatures[0]);
         return tx_to_blob(tx);
       },
       "WRONG TRANSACTION BLOB, Failed to check tx "},
      {"larger than a block may be",
       [](node& nd, transaction) {
         // Takes coinbase 2 directly, without next_coinbase. The transaction is refused, so that
         // output stays unspent for the test that is handed number 2 later.
         return tx_to_blob(nd.spend(2, 5000000000, std::vector<uint8_t>(40000, 0)));
       },
       "tx have to big size "},
  };
  for (const row& r : rows) {
    const blobdata blob = r.make(n(), good);
    tx_verification_context tvc;
    // Set on purpose to a wrong value, to show that the call clears the verdict before it starts.
    tvc.m_added_to_pool = true;  // cleared first
    log_capture log(0);
    EXPECT_FALSE(n().c.handle_incoming_tx(blob, tvc, r.kept_by_block)) << r.name;
    EXPECT_TRUE(tvc.m_verification_failed) << r.name;
    EXPECT_FALSE(tvc.m_added_to_pool || tvc.m_should_be_relayed || tvc.m_verification_impossible) << r.name;
    EXPECT_TRUE(has(log.text(), r.log)) << r.name << ": " << log.text();
    // Expects an empty pool, not just an unchanged one, so this test has to run before those that
    // leave transactions behind; by default gtest runs them in the order written.
    EXPECT_EQ(0u, n().c.get_pool_transactions_count()) << r.name;
  }
}

TEST_F(node_core, a_transaction_enters_the_pool_once) {
  const transaction tx = n().spend(next_coinbase(), 5000000000);
  const blobdata blob = tx_to_blob(tx);
  tx_verification_context first;
  log_capture log(1);
  EXPECT_TRUE(n().c.handle_incoming_tx(blob, first, false));
  EXPECT_TRUE(first.m_added_to_pool && first.m_should_be_relayed);
  EXPECT_FALSE(first.m_verification_failed || first.m_verification_impossible);
  EXPECT_TRUE(has(log.text(), "tx added: <" + keel::string_tools::pod_to_hex(get_transaction_hash(tx)) + ">"));
  tx_verification_context second;
  // A repeat is no error: the call returns true with every flag off, so it is neither pooled nor
  // relayed again.
  EXPECT_TRUE(n().c.handle_incoming_tx(blob, second, false));
  EXPECT_FALSE(second.m_added_to_pool || second.m_should_be_relayed || second.m_verification_failed ||
               second.m_verification_impossible);

  transaction from_pool;
  EXPECT_TRUE(n().c.get_transaction(get_transaction_hash(tx), from_pool));
  EXPECT_EQ(blob, tx_to_blob(from_pool));
  transaction untouched = from_pool;
  EXPECT_FALSE(n().c.get_transaction(crypto::hash{}, untouched));
  EXPECT_EQ(blob, tx_to_blob(untouched)) << "the output is left as it was";
  std::list<transaction> found;
  std::list<crypto::hash> missed;
  // Unknown ids do not fail the call; they come back in the missed list.
  EXPECT_TRUE(n().c.get_transactions({crypto::hash{}}, found, missed));
  EXPECT_EQ(1u, missed.size());

  // A transaction larger than a block may be is held against the limit only when it comes alone.
  const transaction large = n().spend(next_coinbase(), 5000000000, std::vector<uint8_t>(40000, 0));
  tx_verification_context alone;
  EXPECT_FALSE(n().c.handle_incoming_tx(tx_to_blob(large), alone, false));
  EXPECT_TRUE(alone.m_verification_failed);
  tx_verification_context with_block;
  // The same blob as above, now marked as belonging to a block, which lifts the size limit. The
  // earlier refusal left no trace that would block it.
  EXPECT_TRUE(n().c.handle_incoming_tx(tx_to_blob(large), with_block, true));
  EXPECT_TRUE(with_block.m_added_to_pool);
}

TEST_F(node_core, a_found_block_joins_the_chain_and_is_relayed_with_its_transactions) {
  const transaction a = n().spend(next_coinbase(), 5000000000);
  const transaction b = n().spend(next_coinbase(), 6000000000);
  for (const transaction& tx : {a, b}) {
    tx_verification_context tvc;
    ASSERT_TRUE(n().c.handle_incoming_tx(tx_to_blob(tx), tvc, false));
  }
  block found = n().next_block();
  // At least two, not exactly two, because the template may also pick up transactions that earlier
  // tests left in the pool.
  ASSERT_GE(found.tx_hashes.size(), 2u);
  // The recorder is shared as well, so old entries are dropped to make the count below belong to
  // this block alone.
  n().relays.blocks.clear();
  EXPECT_TRUE(n().c.handle_block_found(found));
  EXPECT_EQ(get_block_hash(found), n().c.get_tail_id());
  ASSERT_EQ(1u, n().relays.blocks.size());
  const NOTIFY_NEW_BLOCK::request& relayed = n().relays.blocks[0];
  EXPECT_EQ(0u, relayed.hop);
  EXPECT_EQ(n().c.get_current_blockchain_height(), relayed.current_blockchain_height);
  EXPECT_EQ(block_to_blob(found), relayed.b.block);
  ASSERT_EQ(found.tx_hashes.size(), relayed.b.txs.size());
  auto blob = relayed.b.txs.begin();
  // Walks the relayed blobs in step with the block's hash list; the sizes were compared first, so
  // the iterator cannot run past the end.
  for (const crypto::hash& id : found.tx_hashes) {
    transaction tx;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(*blob++, tx));
    EXPECT_EQ(id, get_transaction_hash(tx)) << "in the block's order";
  }
  std::list<transaction> pooled;
  n().c.get_pool_transactions(pooled);
  for (const transaction& tx : pooled)
    EXPECT_TRUE(get_transaction_hash(tx) != get_transaction_hash(a) && get_transaction_hash(tx) != get_transaction_hash(b));

  // A found block that fails its checks, and one that does not extend the top.
  block bad = n().next_block();
  // One unit more than the template grants makes the coinbase claim too much, while the rest of
  // the block stays valid.
  bad.miner_tx.vout[0].amount += 1;
  n().relays.blocks.clear();
  log_capture log(0);
  EXPECT_FALSE(n().c.handle_block_found(bad));
  EXPECT_TRUE(has(log.text(), "mined block failed verification"));
  block side = n().next_block();
  // Turns the template into a sibling of found: it gets the same parent, and its coinbase height
  // goes down by one to match. With found at height 75, the template is for 76 and becomes a
  // second block at 75.
  side.prev_id = found.prev_id;
  boost::get<txin_gen>(side.miner_tx.vin[0]).height -= 1;
  EXPECT_FALSE(n().c.handle_block_found(side)) << "an alternative block is not the main chain";
  // Covers both blocks above: neither the failed one nor the side block may be announced.
  EXPECT_TRUE(n().relays.blocks.empty());
}

TEST_F(node_core, incoming_blocks_are_parsed_and_handed_to_the_chain) {
  block_verification_context bvc;
  // Preset to the wrong value, so the later check shows that a failed parse still resets the
  // verdict.
  bvc.m_added_to_main = true;
  log_capture log(0);
  EXPECT_FALSE(n().c.handle_incoming_block("not a block", bvc, true));
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_FALSE(bvc.m_added_to_main) << "cleared first";
  EXPECT_TRUE(has(log.text(), "Failed to parse and validate new block"));

  const uint64_t height = n().c.get_current_blockchain_height();
  ASSERT_TRUE(n().mine());
  EXPECT_EQ(height + 1, n().c.get_current_blockchain_height());

  // A block the chain already holds is handed over all the same: true, with the chain's verdict.
  block top;
  ASSERT_TRUE(n().c.get_block_by_hash(n().c.get_tail_id(), top));
  block_verification_context known;
  EXPECT_TRUE(n().c.handle_incoming_block(block_to_blob(top), known, true));
  EXPECT_TRUE(known.m_already_known);
  EXPECT_FALSE(known.m_added_to_main);
}

// Alone, a transaction must stay below the block size limit less the coinbase's 600 bytes.
TEST_F(node_core, a_relayed_transaction_at_the_size_limit_is_refused_and_one_byte_less_enters) {
  // One coinbase serves both sizes. The transaction at the limit is refused and leaves the output
  // unspent, so the smaller one can still use it.
  const size_t coinbase = next_coinbase();
  const uint64_t limit = n().c.get_blockchain_storage().get_current_comulative_blocksize_limit() - 600;
  auto sized = [&](size_t size) {
    return test::padded_to_size(
        [&](const std::vector<uint8_t>& extra) { return n().spend(coinbase, 5000000000, extra); }, size);
  };
  const size_t pooled = n().c.get_pool_transactions_count();
  {
    tx_verification_context tvc;
    log_capture log(0);
    // A size equal to the limit is already too big, which is why the message names the same number
    // twice.
    EXPECT_FALSE(n().c.handle_incoming_tx(tx_to_blob(sized(limit)), tvc, false));
    EXPECT_TRUE(tvc.m_verification_failed);
    EXPECT_TRUE(has(log.text(), "tx have to big size " + std::to_string(limit) + ", expected not bigger than " +
                                    std::to_string(limit)))
        << log.text();
    EXPECT_EQ(pooled, n().c.get_pool_transactions_count());
  }
  const transaction below = sized(limit - 1);
  tx_verification_context tvc;
  EXPECT_TRUE(n().c.handle_incoming_tx(tx_to_blob(below), tvc, false));
  EXPECT_TRUE(tvc.m_added_to_pool);
  // Out again, so that the blocks the later tests mine stay small.
  EXPECT_TRUE(n().c.remove_tx_from_pool(get_transaction_hash(below)));
}

// A transaction that the chain already holds is skipped before the pool, alone or with a block:
// neither refused nor pooled again.
TEST_F(node_core, a_transaction_already_in_the_chain_is_skipped) {
  const transaction tx = n().spend(next_coinbase(), 5000000000);
  const crypto::hash id = get_transaction_hash(tx);
  tx_verification_context first;
  ASSERT_TRUE(n().c.handle_incoming_tx(tx_to_blob(tx), first, false));
  // The template takes the transaction from the pool, so mining one block moves it into the chain;
  // the next check confirms that.
  ASSERT_TRUE(n().mine());
  ASSERT_TRUE(n().c.get_blockchain_storage().have_tx(id));
  std::list<transaction> pooled;
  n().c.get_pool_transactions(pooled);
  for (const transaction& p : pooled) ASSERT_NE(id, get_transaction_hash(p)) << "mined, out of the pool";
  const size_t count = pooled.size();
  // The flag lifts the size limit in the pool, but must make no difference here, since the
  // transaction is found in the chain first.
  for (const bool kept_by_block : {false, true}) {
    tx_verification_context tvc;
    EXPECT_TRUE(n().c.handle_incoming_tx(tx_to_blob(tx), tvc, kept_by_block)) << kept_by_block;
    EXPECT_FALSE(tvc.m_added_to_pool || tvc.m_should_be_relayed || tvc.m_verification_failed ||
                 tvc.m_verification_impossible)
        << kept_by_block;
    EXPECT_EQ(count, n().c.get_pool_transactions_count()) << kept_by_block;
  }
}

// A blob over its limit is refused before it is parsed: a sound transaction or block one byte
// over gets nowhere, and at the limit it goes in.
TEST_F(node_core, blobs_over_the_size_limits_are_refused_before_parsing) {
  const blobdata tx_blob = tx_to_blob(n().spend(next_coinbase(), 5000000000));
  // Made before the transaction is submitted, so the block does not contain it, and nothing is
  // mined before the block is used, so it still extends the top.
  const blobdata block_blob = block_to_blob(n().next_block());
  struct limits {
    // Sets the process-wide limits for one scope. The destructor passes zeros, which bring back
    // the defaults, so later tests are not held to these tiny limits.
    limits(size_t block, size_t tx) { set_max_blob_sizes(block, tx); }
    ~limits() { set_max_blob_sizes(0, 0); }
  };
  const uint64_t height = n().c.get_current_blockchain_height();
  const size_t pooled = n().c.get_pool_transactions_count();
  {
    // Both blobs are sound, and the same bytes are accepted further down, so the size is the only
    // reason they can be refused here.
    limits one_byte_short(block_blob.size() - 1, tx_blob.size() - 1);
    tx_verification_context tvc;
    block_verification_context bvc;
    log_capture log(0);
    EXPECT_FALSE(n().c.handle_incoming_tx(tx_blob, tvc, false));
    EXPECT_TRUE(tvc.m_verification_failed);
    EXPECT_TRUE(has(log.text(), "WRONG TRANSACTION BLOB, too big size " + std::to_string(tx_blob.size()) + ", rejected"));
    EXPECT_FALSE(n().c.handle_incoming_block(block_blob, bvc, true));
    EXPECT_TRUE(bvc.m_verification_failed);
    EXPECT_TRUE(has(log.text(), "WRONG BLOCK BLOB, too big size " + std::to_string(block_blob.size()) + ", rejected"));
    EXPECT_EQ(pooled, n().c.get_pool_transactions_count());
    EXPECT_EQ(height, n().c.get_current_blockchain_height());
  }
  {
    limits exact(block_blob.size(), tx_blob.size());
    tx_verification_context tvc;
    block_verification_context bvc;
    EXPECT_TRUE(n().c.handle_incoming_tx(tx_blob, tvc, false));
    EXPECT_TRUE(tvc.m_added_to_pool);
    EXPECT_TRUE(n().c.handle_incoming_block(block_blob, bvc, true));
    EXPECT_TRUE(bvc.m_added_to_main);
  }
  // Read after both scopes have ended, so these are the defaults that the zeros restored.
  EXPECT_EQ(500000000u, get_max_block_size());
  EXPECT_EQ(1000000000u, get_max_tx_size());
}

}  // namespace
