// A downloaded batch has its proofs of work computed on the verifier threads, and the blocks go
// to the core one by one, in order, each with its hash: verdicts, drops and the chain stay what
// the one-at-a-time intake gives.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <unordered_set>

#include "dravenholt_core/difficulty.h"
#include "dravenholt_core/miner.h"
#include "foundation/eventually.h"
#include "foundation/log_capture.h"
#include "foundation/time_scale.h"
#include "sync/core_link.h"
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A handler on the fake core, asked by its peer for a run of blocks with one transaction each.
struct batch_world : public sync_world {
  explicit batch_world(size_t count) : run(core.top, 1, count, 1) { ask(peer, run); }
  // The peer c synchronises this node and was asked for the blocks of r.
  static void ask(context_t& c, const chain_run& r) {
    c.m_state = context_t::state_synchronizing;
    c.m_remote_blockchain_height = r.blocks.size() + 1;
    c.m_last_response_height = r.blocks.size();
    for (const crypto::hash& id : r.ids()) c.m_requested_objects.insert(id);
    c.m_awaited_answer = context_t::awaiting_objects;
  }
  static NOTIFY_RESPONSE_GET_OBJECTS::request answer(const chain_run& r) {
    NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
    rsp.current_blockchain_height = r.blocks.size() + 1;
    for (size_t i = 0; i < r.blocks.size(); ++i) rsp.blocks.push_back(r.entry(i));
    return rsp;
  }
  NOTIFY_RESPONSE_GET_OBJECTS::request answer() const { return answer(run); }
  // Delivers a batch on another thread, so that one still waiting for its hashes after the
  // bound fails the test at the caller's line instead of holding it up to the CTest limit. The
  // waiting thread cannot be joined, so the program cannot go on then.
  int deliver_in_time(int line, const NOTIFY_RESPONSE_GET_OBJECTS::request& rsp, context_t& c) {
    std::future<int> done = std::async(std::launch::async, [&] {
      delivered_on = std::this_thread::get_id();
      return deliver<NOTIFY_RESPONSE_GET_OBJECTS>(rsp, c);
    });
    if (done.wait_for(scaled(std::chrono::seconds(60))) != std::future_status::ready) {
      ADD_FAILURE_AT(__FILE__, line) << "the batch still waits for its hashes past the bound";
      std::abort();
    }
    return done.get();
  }
  int deliver_in_time(int line, const NOTIFY_RESPONSE_GET_OBJECTS::request& rsp) {
    return deliver_in_time(line, rsp, peer);
  }
  chain_run run;
  std::thread::id delivered_on;  // the connection's thread of the last batch
};

TEST(sync_batch_pow, every_block_comes_with_the_hash_the_verifier_threads_computed_for_its_height) {
  batch_world w(6);
  ASSERT_TRUE(w.handler.set_verifier_threads(3));
  EXPECT_EQ(1, w.deliver_in_time(__LINE__, w.answer()));
  EXPECT_TRUE(w.endpoint.drops.empty());
  ASSERT_EQ(6u, w.core.blocks_in.size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(w.run.entry(i).block, w.core.blocks_in[i]) << i;
    EXPECT_TRUE(w.core.blocks_with_pow[i]) << i;
    EXPECT_EQ(i + 1, w.core.blocks_pow[i].height) << i;
    EXPECT_EQ(make_hash(i + 1), w.core.blocks_pow[i].hash) << i;
  }
  std::lock_guard<std::mutex> guard(w.core.pow_lock);
  ASSERT_EQ(6u, w.core.pow_calls.size()) << "one hash a block";
  for (const fake_core::pow_call& call : w.core.pow_calls)
    EXPECT_NE(w.delivered_on, call.thread) << "hashed off the connection's thread";
  EXPECT_FALSE(w.handler.set_verifier_threads(1)) << "the threads run now";
  EXPECT_EQ(3u, w.handler.verifier_threads());
}

TEST(sync_batch_pow, a_block_whose_hash_fails_is_refused_at_its_turn_and_its_peer_dropped) {
  batch_world w(5);
  const crypto::hash weak = make_hash(77777);
  w.core.on_pow = [&](const block& b, uint64_t h) { return get_block_height(b) == 3 ? weak : make_hash(h); };
  auto default_block = w.core.on_block;
  w.core.on_block = [&](const blobdata& blob, block_verification_context& bvc) {
    if (w.core.blocks_pow.back().hash == weak)
      bvc.m_verification_failed = true;
    else
      default_block(blob, bvc);
  };
  log_capture log(0);
  EXPECT_EQ(1, w.deliver_in_time(__LINE__, w.answer()));
  EXPECT_TRUE(w.dropped(w.peer));
  EXPECT_EQ(3u, w.core.blocks_in.size()) << "the blocks after it never reach the core";
  EXPECT_EQ(3u, w.core.height) << "the two before it stay";
  EXPECT_EQ(std::vector<crypto::hash>{get_blob_hash(w.run.entry(2).txs.front())}, w.core.removed_from_pool);
  EXPECT_EQ(3u, w.core.txs_in.size());
  EXPECT_EQ(0, w.core.pause_depth);
  EXPECT_TRUE(w.endpoint.sent.empty());
  EXPECT_TRUE(has(log.text(), "Block verification failed, dropping connection")) << log.text();
}

TEST(sync_batch_pow, a_verifier_that_fails_leaves_the_hash_to_the_chain) {
  batch_world w(3);
  w.core.on_pow = [](const block& b, uint64_t h) -> crypto::hash {
    if (get_block_height(b) == 2) throw std::bad_alloc();
    return make_hash(h);
  };
  log_capture log(0);
  EXPECT_EQ(1, w.deliver_in_time(__LINE__, w.answer()));
  EXPECT_TRUE(w.endpoint.drops.empty());
  EXPECT_EQ((std::vector<bool>{true, false, true}), w.core.blocks_with_pow);
  EXPECT_EQ(4u, w.core.height);
  EXPECT_TRUE(has(log.text(), "a verifier thread failed: ")) << log.text();
}

// The node stops while a batch is hashed: the blocks whose hashes were done are in, the rest
// and their transactions never reach the core, and nothing more is asked of the peer.
TEST(sync_batch_pow, a_batch_cut_off_by_the_stop_leaves_the_blocks_taken_in_so_far) {
  batch_world w(10);
  ASSERT_TRUE(w.handler.set_verifier_threads(1));
  std::atomic<bool> stopping{false};
  std::atomic<bool> two_in{false};
  w.core.on_pow = [&](const block& b, uint64_t h) {
    if (get_block_height(b) >= 4) {
      for (int i = 0; i < 10000 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return make_hash(h);
  };
  auto default_block = w.core.on_block;
  w.core.on_block = [&](const blobdata& blob, block_verification_context& bvc) {
    default_block(blob, bvc);
    if (w.core.blocks_in.size() == 2) two_in = true;
  };
  bool two_came = false;
  std::thread stopper([&] {
    two_came = eventually([&] { return two_in.load(); }, 60000);
    stopping = true;
    w.handler.deinit();
  });
  log_capture log(1);
  // The delivery waits for hashes the stop must drop; one that kept them would wait for ever.
  EXPECT_EQ(1, w.deliver_in_time(__LINE__, w.answer()));
  stopper.join();
  EXPECT_TRUE(two_came);

  const size_t taken = w.core.blocks_in.size();
  EXPECT_GE(taken, 3u);
  EXPECT_LT(taken, 10u);
  for (size_t i = 0; i < taken; ++i) EXPECT_EQ(w.run.entry(i).block, w.core.blocks_in[i]) << i;
  EXPECT_EQ(taken + 1, w.core.height);
  EXPECT_EQ(taken, w.core.txs_in.size()) << "no transaction of a block left out";
  EXPECT_TRUE(w.core.removed_from_pool.empty());
  EXPECT_EQ(0, w.core.pause_depth);
  EXPECT_TRUE(w.endpoint.drops.empty());
  EXPECT_TRUE(w.endpoint.sent.empty()) << "nothing more is asked";
  EXPECT_TRUE(has(log.text(), "the node stops: " + std::to_string(10 - taken) + " blocks of the batch are not taken in"))
      << log.text();

  // Later batches find the threads stopped and take nothing in.
  batch_world later(2);
  later.handler.deinit();
  EXPECT_EQ(1, later.deliver_in_time(__LINE__, later.answer()));
  EXPECT_TRUE(later.core.blocks_in.empty());
}

// A batch given up part way costs no more hashing: a hostile peer whose first block fails costs
// the node the hashes already under way, not every hash of its batch.
TEST(sync_batch_pow, a_batch_whose_first_block_fails_is_not_hashed_to_its_end) {
  constexpr size_t count = 20;
  batch_world w(count);
  ASSERT_TRUE(w.handler.set_verifier_threads(1));
  std::atomic<bool> given_up{false};
  w.core.on_pow = [&](const block& b, uint64_t h) {
    // Block 2's hash lasts until the batch is given up, so the rest of it is still queued then.
    if (get_block_height(b) == 2)
      for (int i = 0; i < 60000 && !given_up; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return make_hash(h);
  };
  const auto default_block = w.core.on_block;
  w.core.on_block = [](const blobdata&, block_verification_context& bvc) { bvc.m_verification_failed = true; };
  EXPECT_EQ(1, w.deliver_in_time(__LINE__, w.answer()));
  given_up = true;
  EXPECT_TRUE(w.dropped(w.peer));
  EXPECT_EQ(1u, w.core.blocks_in.size());

  // Another peer's batch is hashed on the same thread behind what is left of the first: once
  // its block is taken in, every job of the first batch has run.
  w.core.on_block = default_block;
  const chain_run other(w.core.top, 1, 1);
  context_t second;
  set_identity(second, 2);
  batch_world::ask(second, other);
  EXPECT_EQ(1, w.deliver_in_time(__LINE__, batch_world::answer(other), second));
  ASSERT_EQ(2u, w.core.blocks_in.size());
  ASSERT_TRUE(w.core.blocks_with_pow[1]) << "hashed on the verifier thread";

  const std::vector<crypto::hash> ids = w.run.ids();
  const std::unordered_set<crypto::hash> first(ids.begin(), ids.end());
  std::lock_guard<std::mutex> guard(w.core.pow_lock);
  size_t hashed = 0;
  for (const fake_core::pow_call& call : w.core.pow_calls) hashed += first.count(call.id);
  EXPECT_LE(hashed, 2u) << "of " << count << " blocks";
}

// ---- Real cores --------------------------------------------------------------------------------

// A chain on which proofs of work can fail: blocks 1 and 2 are 30 s apart, which raises the
// difficulty from 1 to 4, and block 3 is mined at that difficulty.
struct hard_chain {
  hard_chain() {
    for (int i = 0; i < 3; ++i) {
      block b = source.next_block();
      if (i == 1) b.timestamp = blocks.back().timestamp + 30;
      if (i == 2) b.timestamp = blocks.back().timestamp + 120;
      difficulty_type di = source.c.get_blockchain_storage().get_difficulty_for_next_block();
      if (!miner::find_nonce_for_given_block(b, di, i + 1)) throw std::runtime_error("no nonce");
      if (i == 2) {
        sibling = b;
        sibling.timestamp += 1;
        if (!miner::find_nonce_for_given_block(sibling, di, i + 1)) throw std::runtime_error("no nonce");
      }
      add(b);
    }
  }
  void add(const block& b) {
    block_verification_context bvc;
    if (!source.c.handle_incoming_block(block_to_blob(b), bvc, false) || !bvc.m_added_to_main)
      throw std::runtime_error("the source refused its own block");
    blocks.push_back(b);
  }
  // The next block with a nonce whose hash misses the difficulty.
  block weak_block() {
    block b = source.next_block();
    b.timestamp = blocks.back().timestamp + 120;
    const difficulty_type di = source.c.get_blockchain_storage().get_difficulty_for_next_block();
    if (di < 2) throw std::runtime_error("the difficulty did not rise");
    while (check_hash(get_block_longhash(b, blocks.size() + 1), di)) ++b.nonce;
    return b;
  }
  test_node source;
  std::vector<block> blocks;
  block sibling;  // another block 3, mined as well: an alternative block once block 3 is in
};

struct chain_view {
  uint64_t height;
  crypto::hash top;
  std::list<crypto::hash> main, alt, invalid;
  bool operator==(const chain_view& o) const {
    return height == o.height && top == o.top && main == o.main && alt == o.alt && invalid == o.invalid;
  }
};

chain_view view(core& c) {
  chain_view v;
  v.height = c.get_current_blockchain_height();
  v.top = c.get_tail_id();
  c.get_all_known_block_ids(v.main, v.alt, v.invalid);
  return v;
}

TEST(sync_batch_pow, a_weak_block_midway_gives_the_chain_and_the_drop_of_the_one_at_a_time_intake) {
  hard_chain chain;
  std::vector<block> batch = chain.blocks;
  batch.push_back(chain.weak_block());
  block after = batch.back();  // a child of the weak block, never looked at
  after.prev_id = get_block_hash(batch.back());
  after.miner_tx.vin[0] = txin_gen{5};
  batch.push_back(after);

  // Today's intake: one block at a time, each hashed where it is taken in.
  test_node one_at_a_time;
  block_verification_context weak_bvc;
  for (size_t i = 0; i < 4; ++i) {
    block_verification_context bvc;
    one_at_a_time.c.handle_incoming_block(block_to_blob(batch[i]), bvc, false);
    if (i == 3) weak_bvc = bvc;
  }
  ASSERT_TRUE(weak_bvc.m_verification_failed);

  test_node n;
  recording_endpoint endpoint;
  n.handler.attach_endpoint(&endpoint);
  context_t peer;
  set_identity(peer, 3);
  peer.m_state = context_t::state_synchronizing;
  peer.m_remote_blockchain_height = 6;
  peer.m_last_response_height = 5;
  peer.m_awaited_answer = context_t::awaiting_objects;
  NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
  rsp.current_blockchain_height = 6;
  for (const block& b : batch) {
    peer.m_requested_objects.insert(get_block_hash(b));
    block_complete_entry e;
    e.block = block_to_blob(b);
    rsp.blocks.push_back(e);
  }
  log_capture log(0);
  std::string out;
  bool handled = false;
  EXPECT_EQ(1, n.handler.handle_invoke_map(true, NOTIFY_RESPONSE_GET_OBJECTS::ID, to_body(rsp), out, peer, handled));
  n.handler.attach_endpoint(nullptr);

  const chain_view got = view(n.c);
  EXPECT_TRUE(got == view(one_at_a_time.c));
  EXPECT_EQ(4u, got.height);
  EXPECT_EQ(get_block_hash(batch[2]), got.top);
  EXPECT_TRUE(got.invalid.empty()) << "a refused top block is not filed as invalid, one at a time neither";
  EXPECT_FALSE(n.c.have_block(get_block_hash(batch[3])));
  EXPECT_FALSE(n.c.have_block(get_block_hash(after)));
  EXPECT_EQ(std::vector<boost::uuids::uuid>{peer.m_connection_id}, endpoint.drops);
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_TRUE(has(log.text(), "have not enough proof of work: ")) << log.text();
  EXPECT_TRUE(has(log.text(), "Block verification failed, dropping connection")) << log.text();
}

// The chain uses a precomputed hash only where the block lands at the height it was computed
// for, on the main chain and on an alternative one; anywhere else it hashes the block itself.
TEST(sync_batch_pow, a_precomputed_hash_counts_only_at_its_own_height) {
  struct row {
    const char* name;
    bool alternative;  // the block is a sibling of the top (height 3), not a child of it (4)
    bool hint;
    uint64_t height_offset;  // from the block's height
    bool weak_hash;          // the hint's hash misses the difficulty
    bool accepted;           // on the main chain, or kept as an alternative block
  };
  const row rows[] = {
      {"no hint", false, false, 0, false, true},
      {"the right hash at its height", false, true, 0, false, true},
      {"a weak hash at its height", false, true, 0, true, false},
      {"a weak hash for another height", false, true, 1, true, true},
      {"alternative, no hint", true, false, 0, false, true},
      {"alternative, a weak hash at its height", true, true, 0, true, false},
      {"alternative, a weak hash for another height", true, true, 1, true, true},
  };
  hard_chain chain;
  block next = chain.source.next_block();
  next.timestamp = chain.blocks.back().timestamp + 120;
  const difficulty_type di = chain.source.c.get_blockchain_storage().get_difficulty_for_next_block();
  ASSERT_GE(di, 2u);
  ASSERT_TRUE(miner::find_nonce_for_given_block(next, di, 4));
  // Misses every difficulty above 1.
  crypto::hash weak;
  std::memset(weak.data, 0xff, sizeof(weak.data));
  for (const row& r : rows) {
    test_node n;
    for (const block& b : chain.blocks) {
      block_verification_context bvc;
      ASSERT_TRUE(n.c.handle_incoming_block(block_to_blob(b), bvc, false) && bvc.m_added_to_main) << r.name;
    }
    const block& b = r.alternative ? chain.sibling : next;
    const uint64_t height = r.alternative ? 3 : 4;
    blockchain_storage::precomputed_pow pow;
    pow.height = height + r.height_offset;
    pow.hash = r.weak_hash ? weak : get_block_longhash(b, height);
    block_verification_context bvc;
    if (r.hint)
      n.c.handle_incoming_block(block_to_blob(b), bvc, false, pow);
    else
      n.c.handle_incoming_block(block_to_blob(b), bvc, false);
    EXPECT_EQ(r.accepted && !r.alternative, bvc.m_added_to_main) << r.name;
    EXPECT_EQ(!r.accepted, bvc.m_verification_failed) << r.name;
    EXPECT_EQ(r.accepted, n.c.have_block(get_block_hash(b))) << r.name;
    EXPECT_EQ(r.accepted && !r.alternative ? 5u : 4u, n.c.get_current_blockchain_height()) << r.name;
  }
}

}  // namespace
