// The intake of a batch of blocks: checked whole against the request before any of it reaches
// the core, then taken in with the miner paused, transactions first.
#include <stdexcept>

#include "foundation/log_capture.h"
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

// Looks for a piece of text rather than the whole log, so a table row can name just the part of a
// message that sets its case apart.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Kept apart from the gtest fixture so that the table tests can build a fresh world for each row.
// The base is constructed before the members, so core.top is ready when run builds its four
// blocks, with two transactions each, on it.
struct intake_world : public sync_world {
  intake_world() : run(core.top, 1, 4, 2) {
    peer.m_state = context_t::state_synchronizing;
    // With the last chain entry ending at height 4, 5 is the lowest height an answer may report:
    // the tables below show 3 and 4 refused.
    peer.m_remote_blockchain_height = 5;
    peer.m_last_response_height = 4;
    // A chain request carries these ids, so they must be there for the tests in which the download
    // moves on.
    core.short_history = {core.top};
  }
  // This connection asked for the blocks of the run at these indexes.
  void ask(const std::vector<size_t>& indexes) {
    // Both steps are needed: an answer is taken up only while m_awaited_answer says that objects
    // are due, and its blocks are then checked against the requested ids.
    for (size_t i : indexes) peer.m_requested_objects.insert(run.ids()[i]);
    peer.m_awaited_answer = context_t::awaiting_objects;
  }
  // The indexes are independent of those given to ask, and may repeat or be empty, which is how
  // the mismatching answers are made. The default height of 5 passes the height check.
  NOTIFY_RESPONSE_GET_OBJECTS::request answer(const std::vector<size_t>& indexes, uint64_t height = 5) {
    NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
    rsp.current_blockchain_height = height;
    for (size_t i : indexes) rsp.blocks.push_back(run.entry(i));
    return rsp;
  }
  chain_run run;
};

class intake : public ::testing::Test, public intake_world {};

// The whole of a good intake: nothing dropped, one pause around all four blocks, and each block
// handed over after its own transactions.
TEST_F(intake, a_good_batch_goes_to_the_core_in_answer_order_with_the_miner_paused_once) {
  ask({0, 1, 2, 3});
  // The handler returns 1 for a good answer and for one that drops the peer alike, so the tests
  // tell the outcome from the drops, the core's events and the connection's state.
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer({0, 1, 2, 3})));
  EXPECT_TRUE(endpoint.drops.empty());
  const std::vector<std::string> block_events = {"tx", "tx", "block"};
  std::vector<std::string> expected{"pause"};
  // Four blocks of three events each between one pause and one resume make 14 events. A pause for
  // each block would break the comparison.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), block_events.begin(), block_events.end());
  expected.push_back("resume");
  EXPECT_EQ(expected, core.events);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run.entry(i).block, core.blocks_in[i]);
  // Downloaded blocks do not ask for a new miner template, unlike an announced block. The eight
  // transactions, two for each of four blocks, are all marked as coming from a block.
  EXPECT_EQ((std::vector<bool>(4, false)), core.blocks_update_template);
  EXPECT_EQ((std::vector<bool>(8, true)), core.txs_kept_by_block);
  EXPECT_TRUE(peer.m_requested_objects.empty());
  EXPECT_EQ(context_t::state_normal, peer.m_state) << "the entry's end was the peer's top";
}

// Answers that do not match what was asked: dropped before any of it reaches the core.
TEST_F(intake, answers_that_do_not_match_the_request_drop_the_peer_untaken) {
  // The answer is made by a function of the row's own world, because its blocks must come from the
  // same run as the requested ids.
  struct row {
    const char* name;
    std::vector<size_t> asked;
    std::function<NOTIFY_RESPONSE_GET_OBJECTS::request(intake_world&)> make;
    const char* log;
  };
  // Each row breaks one rule of the answer and leaves the rest as valid as it can, so that the
  // logged piece shows which check refused it.
  const row rows[] = {
      {"a height below the entry's end", {0}, [](intake_world& t) { return t.answer({0}, 3); },
       "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height=3 < m_last_response_height=4, dropping connection"},
      {"a height at the entry's end", {0}, [](intake_world& t) { return t.answer({0}, 4); },
       "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height=4 < m_last_response_height=4"},
      {"a block not asked for", {0}, [](intake_world& t) { return t.answer({0, 2}); },
       " wasn't requested, dropping connection"},
      {"the same block twice", {0, 1}, [](intake_world& t) { return t.answer({0, 0, 1}); }, " wasn't requested"},
      {"a block short of its transactions",
       {0},
       [](intake_world& t) {
         // The block still lists two transaction hashes while the entry now carries one blob,
         // hence the 2 against 1 in the log.
         auto rsp = t.answer({0});
         rsp.blocks.front().txs.pop_back();
         return rsp;
       },
       ", tx_hashes.size()=2 mismatch with block_complete_entry.m_txs.size()=1, dropping connection"},
      {"a requested block missed", {0, 1}, [](intake_world& t) {
         // Two blocks were asked for and one came, so one id is left over. Listing the other as
         // missed does not count as delivering it.
         auto rsp = t.answer({0});
         rsp.missed_ids.push_back(t.run.ids()[1]);
         return rsp;
       },
       "returned not all requested objects (context.m_requested_objects.size()=1), dropping connection"},
      {"nothing for an outstanding request", {0}, [](intake_world& t) { return t.answer({}); },
       "returned not all requested objects"},
      {"more than 200 blocks", {0}, [](intake_world& t) {
         // All 201 entries are copies of the one requested block. The count has to be checked
         // before the entries are, or the second copy would be reported as not requested instead.
         auto rsp = t.answer({0});
         rsp.blocks.resize(201, rsp.blocks.front());
         return rsp;
       },
       "sent NOTIFY_RESPONSE_GET_OBJECTS with 201 blocks, more than 200, dropping connection"},
  };
  for (const row& r : rows) {
    // A new world for each row keeps the drop, the leftover request and the events of one case out
    // of the next.
    intake_world t;
    t.ask(r.asked);
    log_capture log(0);
    EXPECT_EQ(1, t.deliver<NOTIFY_RESPONSE_GET_OBJECTS>(r.make(t)));
    EXPECT_TRUE(t.dropped(t.peer)) << r.name;
    EXPECT_TRUE(t.core.events.empty()) << r.name << ": nothing reaches the core, the miner is left alone";
    EXPECT_TRUE(t.endpoint.sent.empty()) << r.name;
    EXPECT_TRUE(has(log.text(), r.log)) << r.name << ": " << log.text();
  }
}

// The answer claims height 2, below the entry's end at 4. The remote height must still be the 5
// set in the constructor, so the check comes before the assignment.
TEST_F(intake, a_wrong_height_is_refused_before_the_remote_height_changes) {
  ask({0});
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer({0}, 2));
  EXPECT_EQ(5u, peer.m_remote_blockchain_height);
}

TEST_F(intake, a_block_that_does_not_parse_is_logged_cut_and_in_hex) {
  ask({0});
  auto rsp = answer({0});
  // In full, 5000 bytes would be 10000 hex digits. The log shows 128 of them, the first 64 bytes,
  // and gives the real size, so a peer cannot fill the log with one bad block.
  rsp.blocks.front().block = std::string(5000, '\xff');
  log_capture log(0);
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(rsp);
  EXPECT_TRUE(dropped(peer));
  EXPECT_TRUE(has(log.text(), "sent wrong block: failed to parse and validate block: \r\n" + std::string(128, 'f') +
                                  "...(5000 bytes)\r\n dropping connection"))
      << log.text();
  EXPECT_LT(log.text().size(), 1000u);
  EXPECT_TRUE(core.events.empty());
}

// Block 1 is on the main chain already while blocks 0 and 2 are new. The batch is looked through
// before the pause, so even block 0 stays out of the core and the miner is not paused.
TEST_F(intake, a_second_block_already_here_sets_the_connection_idle_and_takes_nothing) {
  ask({0, 1, 2});
  // Something is left to download on purpose, so that the test can see the idle state clear this
  // list as well as the requested ids.
  peer.m_needed_objects = {make_hash(9)};
  core.main_ids.insert(run.ids()[1]);
  log_capture log(1);
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer({0, 1, 2})));
  EXPECT_EQ(context_t::state_idle, peer.m_state);
  EXPECT_TRUE(peer.m_needed_objects.empty());
  EXPECT_TRUE(peer.m_requested_objects.empty());
  EXPECT_TRUE(has(log.text(), "[127.0.0.1:40001 INC]Connection set to idle state.\n"));
  EXPECT_TRUE(core.events.empty()) << "not even the new first block";
  EXPECT_TRUE(endpoint.drops.empty());
  EXPECT_TRUE(endpoint.sent.empty());
}

// Only the place in the batch differs from the test above: a known block in second place stops the
// intake, in first place it does not, and the core is left to judge it.
TEST_F(intake, a_known_first_block_goes_to_the_core_like_any_other) {
  ask({0});
  core.main_ids.insert(run.ids()[0]);
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer({0})));
  EXPECT_EQ(1u, core.blocks_in.size());
  EXPECT_TRUE(endpoint.drops.empty());
}

// Nothing was requested, so nothing is missing and the empty answer is valid. The peer's height of
// 9 lies beyond the last entry's end at 4, so the handler asks for the next part of the chain. The
// miner is paused and resumed even with no block between.
TEST_F(intake, an_empty_answer_to_an_empty_request_moves_the_download_on) {
  peer.m_awaited_answer = context_t::awaiting_objects;
  peer.m_remote_blockchain_height = 9;
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer({}, 9)));
  EXPECT_EQ((std::vector<std::string>{"pause", "resume"}), core.events);
  EXPECT_EQ(std::vector<int>{NOTIFY_REQUEST_CHAIN::ID}, endpoint.commands());
}

// The id is requested but m_awaited_answer is not set, so ask is not used here. Even a matching
// answer is then passed over without a drop.
TEST_F(intake, an_answer_nobody_asked_for_is_ignored) {
  peer.m_requested_objects.insert(run.ids()[0]);
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer({0})));
  EXPECT_TRUE(core.events.empty());
  EXPECT_TRUE(endpoint.drops.empty());
  EXPECT_TRUE(endpoint.sent.empty());
}

// A failure in the third block: the first two stay in the core, the third's transactions leave
// the pool again, the peer is dropped and the miner resumes.
TEST_F(intake, a_failure_midway_keeps_what_passed_and_rolls_back_the_failing_block) {
  // blocks_taken counts the blocks handed to the core, not those it kept: 2 when a transaction
  // stops the third block beforehand, 3 when the core itself turns that block down.
  struct row {
    const char* name;
    bool tx_fails;
    std::function<void(block_verification_context&)> outcome;
    const char* log;
    size_t blocks_taken;
  };
  const row rows[] = {
      {"a transaction fails", true, nullptr,
       "transaction verification failed on NOTIFY_RESPONSE_GET_OBJECTS, \r\ntx_id = ", 2},
      {"the block fails", false, [](block_verification_context& b) { b.m_verification_failed = true; },
       "Block verification failed, dropping connection", 3},
      {"the block is orphaned", false, [](block_verification_context& b) { b.m_orphaned = true; },
       "Block received at sync phase was marked as orphaned, dropping connection", 3},
  };
  for (const row& r : rows) {
    intake_world t;
    t.ask({0, 1, 2, 3});
    const blobdata third = t.run.entry(2).block;
    const std::list<blobdata> third_txs = t.run.entry(2).txs;
    // The stock behaviour is copied before on_block is replaced, so that blocks other than the
    // third still extend the chain. Calling core.on_block from inside the new function would call
    // itself.
    auto default_block = t.core.on_block;
    t.core.on_block = [&](const blobdata& blob, block_verification_context& bvc) {
      if (blob == third && r.outcome)
        r.outcome(bvc);
      else
        default_block(blob, bvc);
    };
    // Only the last transaction of the third block can fail, so its first one is in the pool by
    // then and there is something to roll back.
    t.core.on_tx = [&](const blobdata& blob, tx_verification_context& tvc) {
      tvc.m_verification_failed = r.tx_fails && blob == third_txs.back();
      tvc.m_added_to_pool = !tvc.m_verification_failed;
    };
    log_capture log(0);
    EXPECT_EQ(1, t.deliver<NOTIFY_RESPONSE_GET_OBJECTS>(t.answer({0, 1, 2, 3})));
    EXPECT_TRUE(t.dropped(t.peer)) << r.name;
    EXPECT_EQ(r.blocks_taken, t.core.blocks_in.size()) << r.name;
    EXPECT_EQ(3u, t.core.height) << r.name << ": the first two blocks stay";
    // Only what entered the pool is taken out again. With a failing transaction that is the first
    // one alone; with a failing block it is both, in the order they came.
    std::vector<crypto::hash> rolled_back{get_blob_hash(third_txs.front())};
    if (!r.tx_fails) rolled_back.push_back(get_blob_hash(third_txs.back()));
    EXPECT_EQ(rolled_back, t.core.removed_from_pool) << r.name;
    EXPECT_EQ(0, t.core.pause_depth) << r.name;
    EXPECT_EQ("resume", t.core.events.back()) << r.name;
    EXPECT_TRUE(has(log.text(), r.log)) << r.name << ": " << log.text();
    EXPECT_TRUE(t.endpoint.sent.empty()) << r.name;
  }
}

// The exception travels on to the caller, yet the pause depth is back at 0: the resume has to
// happen while the stack unwinds, or the miner would stay paused.
TEST_F(intake, the_miner_resumes_when_the_core_throws) {
  ask({0});
  core.on_block = [](const blobdata&, block_verification_context&) { throw std::runtime_error("out of memory"); };
  EXPECT_THROW(deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer({0})), std::runtime_error);
  EXPECT_EQ(0, core.pause_depth);
}

}  // namespace
