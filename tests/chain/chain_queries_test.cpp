// The chain's read-only queries: transactions and blocks by id, height and range, the short
// history and what a peer gets for its own, a peer's object request, the caps on requests, and
// the order in which the queries take the pool's lock and the store's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace chain_test;

// The tests build small chains with a fixture, put questions to the store and compare the ids of
// what comes back with ids recomputed from the stored blocks. Result containers are often filled
// beforehand with a marker id or an odd number, which shows whether a query appends, overwrites or
// leaves its output alone. Refusals and internal errors are recognised by the text they log as
// well as by the return value. Some tests edit the stored block list directly to reach long or
// inconsistent states, and the last two run queries on other threads against the pool's lock and
// block intake.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Formats an id with its stream operator; the row about a wrong genesis id builds its expected log
// text from this.
std::string printed(const crypto::hash& id) {
  std::ostringstream ss;
  ss << id;
  return ss.str();
}

// Hashes the stored block afresh on each call, so the answer follows edits made through blocks().
// A test that edits a block and still needs the id the store indexed it under must take that id
// first.
crypto::hash main_id(const chain_fixture& f, uint64_t height) {
  return get_block_hash(f.m_chain.blocks().at(height).block);
}

// Ids no chain holds, distinct per n.
crypto::hash unknown_id(uint64_t n) {
  crypto::hash h = null_hash;
  // n fills the first eight bytes and the last byte is 0x5a, so even unknown_id(0) differs from
  // null_hash.
  std::memcpy(&h, &n, sizeof(n));
  h.data[31] = 0x5a;
  return h;
}

std::vector<crypto::hash> ids_of(const std::list<block>& blocks) {
  std::vector<crypto::hash> out;
  for (const block& b : blocks) out.push_back(get_block_hash(b));
  return out;
}

std::vector<crypto::hash> ids_of(const std::list<transaction>& txs) {
  std::vector<crypto::hash> out;
  for (const transaction& tx : txs) out.push_back(get_transaction_hash(tx));
  return out;
}

// Keeps the order of the heights, because the tests compare order as well as content: {61, 3}
// gives the id of block 61 first.
std::vector<crypto::hash> main_ids(const chain_fixture& f, std::vector<uint64_t> heights) {
  std::vector<crypto::hash> out;
  for (uint64_t h : heights) out.push_back(main_id(f, h));
  return out;
}

// A store without any block, not even the genesis block.
class bare_store {
public:
  // The pool and the chain each need a reference to the other. Members are built in declaration
  // order, so m_pool comes first and is handed a reference to a chain whose constructor has not
  // run yet.
  bare_store() : m_pool(chain_ref()), m_chain(m_pool) {}
  tx_memory_pool m_pool;
  test_chain m_chain;

private:
  blockchain_storage& chain_ref() { return m_chain; }
};

// A chain of 62 blocks whose block 61 holds one transaction, and a second one in the pool.
struct with_transactions {
  // Failures throw because gtest's ASSERT macros return from the function they stand in and so
  // cannot be used in a constructor. Growing by 60 gives blocks 0 to 60, so the block with
  // chain_tx lands at height 61.
  with_transactions() {
    f.grow(60);
    chain_tx = f.spend({0}, 3, 1000);
    if (!f.to_pool(chain_tx) || !f.add(f.make_block({chain_tx}))) throw std::runtime_error("setup");
    // Built from {1} where chain_tx used {0}, so the two transactions do not compete for one
    // output, and no block is made afterwards, which leaves this one in the pool.
    pool_tx = f.spend({1}, 3, 1000);
    if (!f.to_pool(pool_tx)) throw std::runtime_error("setup");
  }
  chain_fixture f;
  transaction chain_tx;
  transaction pool_tx;
  crypto::hash chain_tx_id() const { return get_transaction_hash(chain_tx); }
  crypto::hash pool_tx_id() const { return get_transaction_hash(pool_tx); }
};

TEST(chain_queries, the_short_history_is_dense_near_the_top_then_doubles) {
  bare_store bare;
  std::list<crypto::hash> none;
  // With no block there is not even a genesis id to end on: the query succeeds and adds nothing.
  EXPECT_TRUE(bare.m_chain.get_short_chain_history(none));
  EXPECT_TRUE(none.empty());

  struct row {
    size_t blocks;
    std::vector<uint64_t> heights;
  };
  // The top block and the ten below it are listed one by one, then the step doubles, and the
  // genesis id closes the list exactly once. With 100 blocks that is 99 down to 89, then steps of
  // 2, 4, 8, 16 and 32 to 87, 83, 75, 59 and 27; a step of 64 would pass below zero, so 0 follows.
  const row rows[] = {
      {1, {0}},
      {2, {1, 0}},
      {12, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {20, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 7, 3, 0}},
      {100, {99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}},
  };
  chain_fixture f;
  for (const row& r : rows) {
    // One chain grows from row to row, so the rows must stay in ascending order: the subtraction
    // is unsigned and a smaller row would wrap to a huge count.
    f.grow(r.blocks - f.m_chain.get_current_blockchain_height());
    std::list<crypto::hash> ids = {unknown_id(1)};
    EXPECT_TRUE(f.m_chain.get_short_chain_history(ids));
    std::vector<crypto::hash> expected = {unknown_id(1)};
    for (const crypto::hash& id : main_ids(f, r.heights)) expected.push_back(id);
    EXPECT_EQ(expected, std::vector<crypto::hash>(ids.begin(), ids.end())) << r.blocks << " blocks, appended";
  }
}

TEST(chain_queries, blocks_by_height_range_and_id) {
  with_transactions w;
  chain_fixture& f = w.f;
  ASSERT_EQ(62u, f.m_chain.get_current_blockchain_height());
  EXPECT_EQ(main_id(f, 61), f.m_chain.get_block_id_by_height(61));
  // The height is a count of blocks, so 62 is the first height without one. A missing block is
  // reported as null_hash, and the largest height must not wrap round to a valid one.
  EXPECT_EQ(null_hash, f.m_chain.get_block_id_by_height(62));
  EXPECT_EQ(null_hash, f.m_chain.get_block_id_by_height(UINT64_MAX));

  struct row {
    uint64_t start;
    size_t count;
    bool ok;
    std::vector<uint64_t> heights;
  };
  // A range may run past the top and is then cut short: three blocks from 61 give one. Only its
  // start must lie inside the chain, so 62 fails even though it is just one beyond. A count of
  // zero from a valid start succeeds with nothing.
  const row rows[] = {
      {61, 3, true, {61}},  // the range ends at the top
      {62, 1, false, {}},   // starts beyond it
      {59, 2, true, {59, 60}},
      {60, 2, true, {60, 61}},
      {10, 0, true, {}},
  };
  // Both overloads, with and without transactions, must agree on the result and on the blocks.
  for (const row& r : rows) {
    std::list<block> blocks, blocks_alone;
    std::list<transaction> txs;
    EXPECT_EQ(r.ok, f.m_chain.get_blocks(r.start, r.count, blocks, txs)) << r.start << "+" << r.count;
    EXPECT_EQ(r.ok, f.m_chain.get_blocks(r.start, r.count, blocks_alone)) << r.start << "+" << r.count;
    EXPECT_EQ(main_ids(f, r.heights), ids_of(blocks)) << r.start << "+" << r.count;
    EXPECT_EQ(main_ids(f, r.heights), ids_of(blocks_alone)) << r.start << "+" << r.count;
    // Block 61 is the only one with a transaction besides its coinbase, so the rows starting at 61
    // and 60 expect chain_tx and the row {59, 60} expects none.
    const bool holds_tx = std::find(r.heights.begin(), r.heights.end(), 61u) != r.heights.end();
    EXPECT_EQ(holds_tx ? std::vector<crypto::hash>{w.chain_tx_id()} : std::vector<crypto::hash>{}, ids_of(txs))
        << "only the transactions of the blocks, not their coinbases";
  }

  // By id: main-chain blocks only, in request order; the rest is missed.
  const block alt = f.make_block_on(main_id(f, 60));
  // Built on block 60, it competes with block 61 at the same height and stays an alternative,
  // which the count below confirms.
  ASSERT_TRUE(f.intake(alt));
  ASSERT_EQ(1u, f.m_chain.get_alternative_blocks_count());
  std::list<block> blocks;
  std::list<crypto::hash> missed = {unknown_id(7)};
  // The alternative block is known to the store but still counts as missed here, while
  // get_block_by_hash would find it. The marker already in missed shows that the query appends.
  EXPECT_TRUE(f.m_chain.get_blocks({main_id(f, 61), unknown_id(1), get_block_hash(alt), main_id(f, 3)}, blocks, missed));
  EXPECT_EQ(main_ids(f, {61, 3}), ids_of(blocks));
  EXPECT_EQ((std::list<crypto::hash>{unknown_id(7), unknown_id(1), get_block_hash(alt)}), missed);
}

TEST(chain_queries, a_block_is_found_in_the_main_chain_or_among_alternatives_never_among_invalid_ones) {
  chain_fixture f;
  f.grow(3);
  const block alt = f.make_block_on(main_id(f, 2));
  ASSERT_TRUE(f.intake(alt));
  const block bad = f.make_block_on(main_id(f, 1));
  // Files the block as invalid under the id passed in. Its parent is block 1, so it would sit at
  // height 2, which the main chain already fills.
  ASSERT_TRUE(f.m_chain.add_block_as_invalid(bad, get_block_hash(bad)));

  struct row {
    const char* name;
    crypto::hash id;
    bool found;
  };
  const row rows[] = {
      {"main", main_id(f, 2), true},
      {"genesis", main_id(f, 0), true},
      {"alternative", get_block_hash(alt), true},
      {"invalid", get_block_hash(bad), false},
      {"unknown", unknown_id(1), false},
  };
  for (const row& r : rows) {
    block b;
    EXPECT_EQ(r.found, f.m_chain.get_block_by_hash(r.id, b)) << r.name;
    if (r.found) {
      EXPECT_EQ(r.id, get_block_hash(b)) << r.name;
    }
  }

  std::list<crypto::hash> main = {unknown_id(1)}, alts = {unknown_id(2)}, invalid = {unknown_id(3)};
  EXPECT_TRUE(f.m_chain.get_all_known_block_ids(main, alts, invalid));
  // Only the number of main ids is checked, not their order.
  EXPECT_EQ(5u, main.size()) << "appended: the marker and four main blocks";
  EXPECT_EQ((std::list<crypto::hash>{unknown_id(2), get_block_hash(alt)}), alts);
  EXPECT_EQ((std::list<crypto::hash>{unknown_id(3), get_block_hash(bad)}), invalid);
  std::list<block> alternatives;
  EXPECT_TRUE(f.m_chain.get_alternative_blocks(alternatives));
  EXPECT_EQ(std::vector<crypto::hash>{get_block_hash(alt)}, ids_of(alternatives));
  EXPECT_EQ(1u, f.m_chain.get_alternative_blocks_count());
}

TEST(chain_queries, transactions_come_from_the_chain_then_the_pool) {
  EXPECT_EQ(1u, chain_fixture().m_chain.get_total_transactions()) << "the genesis coinbase";

  with_transactions w;
  const test_chain& chain = w.f.m_chain;
  EXPECT_EQ(62u + 1u, chain.get_total_transactions()) << "62 coinbases and one transaction";
  EXPECT_TRUE(chain.have_tx(w.chain_tx_id()));
  EXPECT_FALSE(chain.have_tx(w.pool_tx_id())) << "the pool is not asked";
  // Compares addresses, not contents: get_tx points at the store's own entry instead of a copy, so
  // the pointer is good only while that entry stays in the store.
  EXPECT_EQ(&chain.transactions().at(w.chain_tx_id()).tx, chain.get_tx(w.chain_tx_id())) << "the stored one";
  EXPECT_EQ(nullptr, chain.get_tx(w.pool_tx_id()));
  EXPECT_EQ(nullptr, chain.get_tx(unknown_id(1)));

  // The pooled transaction is asked for before the one in the chain. The expected list keeps that
  // order, so the results follow the request and are not grouped by where they were found.
  const std::vector<crypto::hash> ids = {w.pool_tx_id(), unknown_id(1), w.chain_tx_id(), unknown_id(2)};
  const crypto::hash coinbase_id = get_transaction_hash(chain.blocks()[0].block.miner_tx);
  using fetch = std::function<bool(std::list<transaction>&, std::list<crypto::hash>&)>;
  // The vector and list overloads run through the same checks, so a difference between them shows
  // up under the form's name.
  const std::pair<const char*, fetch> forms[] = {
      {"vector", [&](auto& txs, auto& missed) { return chain.get_transactions(ids, txs, missed); }},
      {"list",
       [&](auto& txs, auto& missed) {
         return chain.get_transactions(std::list<crypto::hash>(ids.begin(), ids.end()), txs, missed);
       }},
  };
  for (const auto& form : forms) {
    // The genesis coinbase serves as the marker here, since the output list holds whole
    // transactions and not ids.
    std::list<transaction> txs = {chain.blocks()[0].block.miner_tx};
    std::list<crypto::hash> missed = {unknown_id(9)};
    EXPECT_TRUE(form.second(txs, missed)) << form.first;
    EXPECT_EQ((std::vector<crypto::hash>{coinbase_id, w.pool_tx_id(), w.chain_tx_id()}), ids_of(txs)) << form.first;
    EXPECT_EQ((std::list<crypto::hash>{unknown_id(9), unknown_id(1), unknown_id(2)}), missed) << form.first;
  }
}

// The three forms of the supplement on one peer history: the shared start, and what each gives.
struct supplement {
  bool ok_core = false, ok_entry = false, ok_blocks = false;
  // 999 stands for "never written". Zero would not do, because a supplement that starts at the
  // genesis block rightly reports 0.
  uint64_t start_core = 999, total_blocks = 999, start_blocks = 999;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
  std::list<std::pair<block, std::list<transaction>>> blocks;
};

// Passes one history to all three overloads. Only the form that returns blocks takes max_count;
// the chain entry has a fixed cap of its own.
supplement supplement_of(const test_chain& chain, const std::list<crypto::hash>& history, size_t max_count) {
  supplement s;
  s.entry.start_height = 999;
  s.entry.total_height = 999;
  s.ok_core = chain.find_blockchain_supplement(history, s.start_core);
  s.ok_entry = chain.find_blockchain_supplement(history, s.entry);
  s.ok_blocks = chain.find_blockchain_supplement(history, s.blocks, s.total_blocks, s.start_blocks, max_count);
  return s;
}

TEST(chain_queries, the_supplement_starts_at_the_newest_shared_block) {
  chain_fixture f;
  f.grow(19);
  std::list<crypto::hash> own;
  ASSERT_TRUE(f.m_chain.get_short_chain_history(own));
  const crypto::hash genesis = main_id(f, 0);

  struct row {
    const char* name;
    std::list<crypto::hash> history;
    bool ok;
    uint64_t start;
    std::string message;
  };
  // The history is read from the front and the first id found in the main chain wins, so block 7
  // decides although the higher block 12 follows it. The last id must be our genesis id: a history
  // of blocks 19 and 3 is refused even though both are ours, and the message names block 3, the
  // last one.
  const row rows[] = {
      {"names our top", own, true, 19, ""},
      {"shares only the genesis block", {unknown_id(1), unknown_id(2), genesis}, true, 0, ""},
      {"newest first: the first known id decides", {unknown_id(1), main_id(f, 7), main_id(f, 12), genesis}, true, 7,
       ""},
      {"empty", {}, false, 0, "Client sent wrong NOTIFY_REQUEST_CHAIN: m_block_ids.size()=0, dropping connection"},
      {"not ending with our genesis id",
       {main_id(f, 19), main_id(f, 3)},
       false,
       0,
       "Client sent wrong NOTIFY_REQUEST_CHAIN: genesis block missmatch: \nid: " + printed(main_id(f, 3)) +
           ", \nexpected: " + printed(genesis) + ",\n dropping connection"},
  };
  for (const row& r : rows) {
    // A new capture for each row keeps the message of one refusal from satisfying the check of the
    // next.
    log_capture log(0);
    const supplement s = supplement_of(f.m_chain, r.history, 5);
    EXPECT_EQ(r.ok, s.ok_core) << r.name;
    EXPECT_EQ(r.ok, s.ok_entry) << r.name;
    EXPECT_EQ(r.ok, s.ok_blocks) << r.name;
    if (!r.ok) {
      EXPECT_TRUE(has(log.text(), r.message)) << r.name << "\n" << log.text();
      EXPECT_TRUE(s.entry.m_block_ids.empty() && s.blocks.empty()) << r.name;
      continue;
    }
    EXPECT_EQ(r.start, s.start_core) << r.name;
    EXPECT_EQ(r.start, s.entry.start_height) << r.name;
    EXPECT_EQ(r.start, s.start_blocks) << r.name;
    EXPECT_EQ(20u, s.entry.total_height) << r.name;
    EXPECT_EQ(20u, s.total_blocks) << r.name;
    // The shared block itself is included. Starting at 7 of 20 blocks, the entry lists heights 7
    // to 19, which is 13 ids.
    std::vector<uint64_t> up;
    for (uint64_t h = r.start; h < 20; ++h) up.push_back(h);
    EXPECT_EQ(main_ids(f, up), std::vector<crypto::hash>(s.entry.m_block_ids.begin(), s.entry.m_block_ids.end()))
        << r.name << ": from the shared block to the top";
    // The block form was asked for five: from 7 it serves 7 to 11, and from 19 just the top block.
    // The min keeps resize from padding a short list with zeros.
    up.resize(std::min<size_t>(up.size(), 5));
    std::list<block> served;
    for (const auto& p : s.blocks) served.push_back(p.first);
    EXPECT_EQ(main_ids(f, up), ids_of(served)) << r.name << ": at most max_count blocks";
  }
}

TEST(chain_queries, a_peer_history_of_more_than_ten_thousand_ids_is_refused_by_every_form) {
  chain_fixture f;
  f.grow(2);
  struct row {
    size_t ids;
    bool ok;
  };
  for (const row& r : {row{10000, true}, row{10001, false}}) {
    std::list<crypto::hash> history;
    // Adds one id fewer than the row asks for, as the genesis id completes the count. With that id
    // last the history is otherwise valid, so 10001 ids can be refused only for their number.
    for (size_t i = 0; i + 1 < r.ids; ++i) history.push_back(unknown_id(i));
    history.push_back(main_id(f, 0));
    log_capture log(0);
    const supplement s = supplement_of(f.m_chain, history, 5);
    EXPECT_EQ(r.ok, s.ok_core) << r.ids;
    EXPECT_EQ(r.ok, s.ok_entry) << r.ids;
    EXPECT_EQ(r.ok, s.ok_blocks) << r.ids;
    EXPECT_EQ(!r.ok, has(log.text(), "m_block_ids.size()=10001, more than 10000, dropping connection")) << r.ids;
    if (r.ok) {
      // The only shared block is the genesis block, so the entry lists all three blocks of the
      // chain.
      EXPECT_EQ(3u, s.entry.m_block_ids.size());
    }
  }
}

TEST(chain_queries, a_chain_entry_holds_at_most_ten_thousand_ids) {
  chain_fixture f;
  // Copies of the top block with other nonces stand in for a long chain: the entry reads only
  // their ids, and growing 10001 real blocks would take far longer.
  const blockchain_storage::block_extended_info top = f.m_chain.blocks().back();
  struct row {
    size_t blocks;
    size_t ids;
  };
  for (const row& r : {row{10000, 10000}, row{10001, 10000}}) {
    // The second row adds a single block to the 10000 left by the first. The copies go straight
    // into the block list without passing through intake.
    while (f.m_chain.blocks().size() < r.blocks) {
      blockchain_storage::block_extended_info copy = top;
      // The nonce is part of what the block id hashes, so giving each copy its position as nonce
      // makes the ids differ.
      copy.block.nonce = static_cast<uint32_t>(f.m_chain.blocks().size());
      copy.height = f.m_chain.blocks().size();
      f.m_chain.blocks().push_back(copy);
    }
    NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
    ASSERT_TRUE(f.m_chain.find_blockchain_supplement({main_id(f, 0)}, entry));
    EXPECT_EQ(0u, entry.start_height);
    // The total is not capped with the list: a peer told of 10001 blocks but given 10000 ids can
    // tell that more remain.
    EXPECT_EQ(r.blocks, entry.total_height);
    ASSERT_EQ(r.ids, entry.m_block_ids.size()) << r.blocks << " blocks";
    EXPECT_EQ(main_id(f, 0), entry.m_block_ids.front());
    // The cap counts the shared block too, so the last id belongs to height 9999 and block 10000
    // is left out.
    EXPECT_EQ(main_id(f, r.ids - 1), entry.m_block_ids.back());
  }
}

TEST(chain_queries, the_block_supplement_serves_at_most_two_hundred_blocks_with_their_transactions) {
  with_transactions w;
  chain_fixture& f = w.f;
  // The 202 blocks on offer exceed the cap of 200, so in the larger rows the cap ends the list and
  // not the top of the chain.
  f.grow(200);  // 262 blocks: 202 from height 60 up
  struct row {
    size_t max_count;
    size_t served;
  };
  // Zero is a valid request that serves no blocks but still reports total and start. SIZE_MAX
  // guards the arithmetic: added to the start height 60 before being capped, it would wrap round
  // to 59.
  for (const row& r : {row{0, 0}, row{3, 3}, row{200, 200}, row{201, 200}, row{SIZE_MAX, 200}}) {
    std::list<std::pair<block, std::list<transaction>>> blocks;
    uint64_t total = 0, start = 0;
    ASSERT_TRUE(f.m_chain.find_blockchain_supplement({unknown_id(1), main_id(f, 60), main_id(f, 0)}, blocks, total,
                                                     start, r.max_count));
    EXPECT_EQ(262u, total) << r.max_count;
    EXPECT_EQ(60u, start) << r.max_count;
    ASSERT_EQ(r.served, blocks.size()) << r.max_count;
    uint64_t h = 60;
    for (const auto& p : blocks) {
      EXPECT_EQ(main_id(f, h), get_block_hash(p.first));
      EXPECT_EQ(h == 61 ? std::vector<crypto::hash>{w.chain_tx_id()} : std::vector<crypto::hash>{}, ids_of(p.second))
          << "height " << h;
      ++h;
    }
  }
}

TEST(chain_queries, get_objects_serves_blobs_and_lists_what_it_lacks) {
  with_transactions w;
  const chain_fixture& f = w.f;
  {
    // Neither the block nor the transaction is known: both are missed, block first.
    NOTIFY_REQUEST_GET_OBJECTS::request req;
    req.blocks = {unknown_id(1)};
    req.txs = {unknown_id(2)};
    NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
    EXPECT_TRUE(f.m_chain.handle_get_objects(req, rsp));
    // Both kinds of id share this one list, so only the order tells them apart.
    EXPECT_EQ((std::list<crypto::hash>{unknown_id(1), unknown_id(2)}), rsp.missed_ids);
    EXPECT_TRUE(rsp.blocks.empty());
    EXPECT_TRUE(rsp.txs.empty());
    EXPECT_EQ(62u, rsp.current_blockchain_height);
  }
  NOTIFY_REQUEST_GET_OBJECTS::request req;
  req.blocks = {main_id(f, 61), unknown_id(1), main_id(f, 0)};
  req.txs = {w.pool_tx_id(), unknown_id(2), w.chain_tx_id()};
  NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
  EXPECT_TRUE(f.m_chain.handle_get_objects(req, rsp));
  EXPECT_EQ(62u, rsp.current_blockchain_height);
  ASSERT_EQ(2u, rsp.blocks.size());
  EXPECT_EQ(block_to_blob(f.m_chain.blocks()[61].block), rsp.blocks.front().block);
  EXPECT_EQ(std::list<blobdata>{tx_to_blob(w.chain_tx)}, rsp.blocks.front().txs);
  EXPECT_EQ(block_to_blob(f.m_chain.blocks()[0].block), rsp.blocks.back().block);
  EXPECT_TRUE(rsp.blocks.back().txs.empty());
  // Loose transactions come back in request order, the pooled one first. chain_tx appears here as
  // well as inside block 61, since each was asked for separately.
  EXPECT_EQ((std::list<blobdata>{tx_to_blob(w.pool_tx), tx_to_blob(w.chain_tx)}), rsp.txs);
  EXPECT_EQ((std::list<crypto::hash>{unknown_id(1), unknown_id(2)}), rsp.missed_ids);
}

TEST(chain_queries, get_objects_refuses_more_than_two_hundred_of_either_kind) {
  chain_fixture f;
  struct row {
    size_t blocks;
    size_t txs;
    bool ok;
  };
  // The two limits are counted separately: 200 of each is accepted although that makes 400 ids,
  // and one too many of either kind refuses the whole request.
  for (const row& r : {row{200, 200, true}, row{201, 0, false}, row{0, 201, false}, row{201, 201, false}}) {
    NOTIFY_REQUEST_GET_OBJECTS::request req;
    for (size_t i = 0; i < r.blocks; ++i) req.blocks.push_back(unknown_id(i));
    // The offset of 1000 keeps transaction ids apart from block ids, which use numbers up to 200.
    for (size_t i = 0; i < r.txs; ++i) req.txs.push_back(unknown_id(1000 + i));
    NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
    rsp.current_blockchain_height = 12345;
    log_capture log(0);
    EXPECT_EQ(r.ok, f.m_chain.handle_get_objects(req, rsp)) << r.blocks << "/" << r.txs;
    if (r.ok) {
      EXPECT_EQ(400u, rsp.missed_ids.size());
      EXPECT_EQ(1u, rsp.current_blockchain_height);
    } else {
      EXPECT_TRUE(has(log.text(), "more than 200 of either")) << log.text();
      EXPECT_TRUE(rsp.missed_ids.empty());
      EXPECT_EQ(12345u, rsp.current_blockchain_height) << "untouched";
    }
  }
}

TEST(chain_queries, a_main_chain_block_whose_transaction_is_lost_fails_what_serves_it) {
  chain_fixture f;
  f.grow(3);
  // Taken before the edit below, which changes what the block hashes to. The store's index still
  // knows the block by this id.
  const crypto::hash id2 = main_id(f, 2);
  // An inconsistent store: block 2 names a transaction that neither the chain nor the pool holds.
  f.m_chain.blocks()[2].block.tx_hashes.push_back(unknown_id(1));
  struct row {
    const char* name;
    std::function<bool()> query;
    const char* message;
  };
  // Declared outside the queries so that what each one had gathered when it failed can be counted
  // afterwards.
  std::list<block> blocks;
  std::list<transaction> txs;
  std::list<std::pair<block, std::list<transaction>>> pairs;
  NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
  const row rows[] = {
      {"range", [&] { return f.m_chain.get_blocks(0, 4, blocks, txs); },
       "have missed transactions in own block in main blockchain"},
      {"get objects",
       [&] {
         NOTIFY_REQUEST_GET_OBJECTS::request req;
         req.blocks = {main_id(f, 1), id2};
         return f.m_chain.handle_get_objects(req, rsp);
       },
       "Internal error: have missed missed_tx_id.size()=1\nfor block id = <"},
      {"block supplement",
       [&] {
         uint64_t total = 0, start = 0;
         return f.m_chain.find_blockchain_supplement({main_id(f, 0)}, pairs, total, start, 10);
       },
       "internal error, transaction from block not found"},
  };
  for (const row& r : rows) {
    log_capture log(0);
    EXPECT_FALSE(r.query()) << r.name;
    EXPECT_TRUE(has(log.text(), r.message)) << r.name << "\n" << log.text();
  }
  // The forms differ over the failing block. The range and the supplement walk up from height 0
  // and list block 2 before its transaction is found missing, giving heights 0, 1 and 2. The
  // object request asked for blocks 1 and 2 and holds only block 1.
  EXPECT_EQ(3u, blocks.size()) << "what came before the failure stays";
  EXPECT_EQ(1u, rsp.blocks.size());
  EXPECT_EQ(3u, pairs.size());

  // An index entry beyond the chain: by id, an internal error; get-objects still serves what it found.
  f.m_chain.blocks()[2].block.tx_hashes.clear();
  const blockchain_storage::block_extended_info top = f.m_chain.blocks().back();
  // Removes the block from the list but not from the index, which still points its id at position
  // 3 of a list that now has three entries, 0 to 2.
  f.m_chain.blocks().pop_back();
  log_capture log(0);
  std::list<block> found;
  std::list<crypto::hash> missed;
  EXPECT_FALSE(f.m_chain.get_blocks({main_id(f, 1), get_block_hash(top.block), main_id(f, 2)}, found, missed));
  EXPECT_TRUE(has(log.text(), "Internal error: bl_id=" + keel::string_tools::pod_to_hex(get_block_hash(top.block)) +
                                  " have index record with offset=3, bigger then m_blocks.size()=3"))
      << log.text();
  // The query stops at the bad index entry, so block 2, requested after it, is not returned.
  EXPECT_EQ(main_ids(f, {1}), ids_of(found));
  NOTIFY_REQUEST_GET_OBJECTS::request req;
  req.blocks = {main_id(f, 1), get_block_hash(top.block), main_id(f, 2)};
  NOTIFY_RESPONSE_GET_OBJECTS::request served;
  EXPECT_TRUE(f.m_chain.handle_get_objects(req, served));
  EXPECT_EQ(1u, served.blocks.size());
  // Puts the block back so that list and index agree again before the fixture is destroyed.
  f.m_chain.blocks().push_back(top);
}

// The queries that may ask the pool, each with a request that does.
std::vector<std::pair<const char*, std::function<bool()>>> pool_queries(const with_transactions& w) {
  // The lambdas run on other threads after this function has returned, so they capture ids by
  // value and the chain as a pointer. The caller's with_transactions must outlive them.
  const test_chain* chain = &w.f.m_chain;
  const crypto::hash pooled = w.pool_tx_id();
  const crypto::hash top = main_id(w.f, 61);
  const crypto::hash genesis = main_id(w.f, 0);
  return {
      {"get_transactions (vector)",
       [chain, pooled] {
         std::list<transaction> txs;
         std::list<crypto::hash> missed;
         // Success also requires the expected contents, so a query that returned true with an
         // empty list would count as failed.
         return chain->get_transactions(std::vector<crypto::hash>{pooled}, txs, missed) && txs.size() == 1;
       }},
      {"get_transactions (list)",
       [chain, pooled] {
         std::list<transaction> txs;
         std::list<crypto::hash> missed;
         return chain->get_transactions(std::list<crypto::hash>{pooled}, txs, missed) && txs.size() == 1;
       }},
      {"get_blocks with transactions",
       [chain] {
         std::list<block> blocks;
         std::list<transaction> txs;
         // A fixed range that ends at block 61, so the answer stays one transaction while other
         // blocks are being added on top.
         return chain->get_blocks(60, 2, blocks, txs) && txs.size() == 1;
       }},
      {"handle_get_objects",
       [chain, pooled, top] {
         NOTIFY_REQUEST_GET_OBJECTS::request req;
         req.blocks = {top};
         req.txs = {pooled};
         NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
         return chain->handle_get_objects(req, rsp) && rsp.txs.size() == 1;
       }},
      {"block supplement",
       [chain, genesis] {
         std::list<std::pair<block, std::list<transaction>>> blocks;
         uint64_t total = 0, start = 0;
         return chain->find_blockchain_supplement({genesis}, blocks, total, start, 200) && !blocks.empty();
       }},
  };
}

TEST(chain_queries, queries_that_may_ask_the_pool_wait_for_its_lock_holding_no_other) {
  with_transactions w;
  for (const auto& q : pool_queries(w)) {
    w.f.m_pool.lock();
    // The async policy forces a real second thread. A deferred call would not start until get()
    // and would then run on this thread, which itself holds the pool's lock.
    std::future<bool> result = std::async(std::launch::async, q.second);
    // While the pool is held elsewhere, the query must be waiting for it, and not with the
    // store's lock in hand: block intake takes the pool first and then the store.
    EXPECT_EQ(std::future_status::timeout, result.wait_for(std::chrono::milliseconds(50))) << q.first;
    // Must be asked before the pool is unlocked, because the query then goes on and may hold the
    // store's lock rightfully. The checks up to the unlock do not end the test when they fail:
    // leaving early would keep the pool locked, and the future's destructor would wait for the
    // query forever.
    EXPECT_TRUE(w.f.m_chain.lock_is_free_elsewhere()) << q.first;
    w.f.m_pool.unlock();
    EXPECT_TRUE(result.get()) << q.first;
  }
}

TEST(chain_queries, queries_and_block_intake_run_side_by_side) {
  with_transactions w;
  const auto queries = pool_queries(w);
  // Tells the asking thread when to stop, so queries keep running for as long as blocks are being
  // added.
  std::atomic<bool> intake_done{false};
  std::future<bool> intake = std::async(std::launch::async, [&] {
    bool ok = true;
    // Stops at the first refused block; the flag is set after the loop in either case, so the
    // other thread can finish.
    for (int i = 0; i < 20 && ok; ++i) ok = w.f.intake(w.f.make_block());
    intake_done = true;
    return ok;
  });
  std::future<size_t> asking = std::async(std::launch::async, [&] {
    size_t failures = 0;
    // The condition is tested after each pass, so every query runs at least once even if intake
    // finishes first.
    do {
      for (const auto& q : queries) failures += q.second() ? 0 : 1;
    } while (!intake_done);
    return failures;
  });
  // One point in time serves both waits, so together they take at most 60 seconds rather than 60
  // each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  if (intake.wait_until(deadline) != std::future_status::ready ||
      asking.wait_until(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "block intake and the queries deadlocked";
    std::abort();  // deadlocked threads cannot be joined, so the program cannot go on
  }
  EXPECT_TRUE(intake.get());
  EXPECT_EQ(0u, asking.get());
  // The 62 blocks of the setup plus the 20 added during the queries.
  EXPECT_EQ(82u, w.f.m_chain.get_current_blockchain_height());
}

}  // namespace
