// The download's first half: the callback's chain request, chain entries, the batches of 200,
// the caps, the end of a chain entry and the time-out of a peer that stops answering.
#include <atomic>
#include <limits>
#include <thread>
#include <unordered_map>

#include "foundation/log_capture.h"
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

// Drives the protocol handler against a fake core and an endpoint that records what is sent,
// dropped or called back. A test sets the peer's context, delivers one message, then checks the
// recorded requests, the context and the log. Control runs from the callback to a chain request,
// from the entry to object requests, and from the last blocks to the normal state. The awaited
// answer and its deadline, both kept in the context, decide whether a message is taken and whether
// on_idle drops the peer. The closing tests call the handler from several threads at once.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Starts with a peer that is already synchronising and a short history of one id, so a test can
// deliver an entry without first going through the callback.
class chain_download : public sync_fixture {
protected:
  chain_download() {
    peer.m_state = context_t::state_synchronizing;
    core.short_history = {core.top};
  }
  // A chain entry that this connection asked for.
  int entry(const std::list<crypto::hash>& ids, uint64_t start, uint64_t total) {
    // The deadline is set before the awaited answer: an idle check running on another thread must
    // not see an answer awaited together with an older deadline that has already passed. The
    // maximum keeps this made-up request from timing out.
    peer.m_answer_deadline = std::numeric_limits<int64_t>::max();
    // Without this mark the handler would ignore the entry as one nobody asked for.
    peer.m_awaited_answer = context_t::awaiting_chain_entry;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request arg;
    arg.m_block_ids = ids;
    arg.start_height = start;
    arg.total_height = total;
    return deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(arg);
  }
  // The blocks of the last object request, as an honest peer holding `run` answers them.
  NOTIFY_RESPONSE_GET_OBJECTS::request answer_last_request(const chain_run& run, uint64_t height) {
    // The last message sent must be an object request, so callers deliver an entry with missing
    // blocks first.
    const auto req = from_body<NOTIFY_REQUEST_GET_OBJECTS>(endpoint.sent.back().body);
    std::unordered_map<crypto::hash, size_t> index;
    const std::vector<crypto::hash> run_ids = run.ids();
    for (size_t i = 0; i < run_ids.size(); ++i) index[run_ids[i]] = i;
    NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
    rsp.current_blockchain_height = height;
    // Blocks go out in the order of the request, and a repeated id gets its block again. An id
    // that is not in the run makes at() throw, which fails the test.
    for (const crypto::hash& id : req.blocks) rsp.blocks.push_back(run.entry(index.at(id)));
    return rsp;
  }
  // Puts the known top before the run's ids, because an entry whose first id is unknown to the
  // core gets its peer dropped. With start height 0, the run's block i then lies at height i + 1.
  std::list<crypto::hash> top_then(const chain_run& run) const {
    std::list<crypto::hash> out{core.top};
    for (const crypto::hash& id : run.ids()) out.push_back(id);
    return out;
  }
};

// Covers both ends of the callback counter: at 0 the call is refused, at 1 it is used up even when
// there is nothing to ask.
TEST_F(chain_download, a_callback_nobody_asked_for_is_an_error_and_sends_nothing) {
  log_capture log(0);
  EXPECT_FALSE(handler.on_callback(peer));
  EXPECT_TRUE(has(log.text(), "[127.0.0.1:40001 INC]false callback fired, but context.m_callback_request_count=0\n"));
  EXPECT_TRUE(endpoint.sent.empty());

  peer.m_state = context_t::state_normal;
  peer.m_callback_request_count = 1;
  EXPECT_TRUE(handler.on_callback(peer));
  EXPECT_EQ(0u, peer.m_callback_request_count.load());
  EXPECT_TRUE(endpoint.sent.empty()) << "not synchronising, not behind";
}

TEST_F(chain_download, the_callback_sends_the_short_history_and_awaits_the_entry) {
  // Three ids instead of the fixture's one, so that the comparison also proves their order is kept
  // in the request.
  core.short_history = {make_hash(3), make_hash(2), core.top};
  peer.m_callback_request_count = 1;
  EXPECT_TRUE(handler.on_callback(peer));
  ASSERT_EQ(std::vector<int>{NOTIFY_REQUEST_CHAIN::ID}, endpoint.commands());
  EXPECT_EQ(core.short_history, from_body<NOTIFY_REQUEST_CHAIN>(endpoint.sent[0].body).block_ids);
  EXPECT_EQ(context_t::awaiting_chain_entry, peer.m_awaited_answer.load());
}

TEST_F(chain_download, an_entry_that_ends_at_the_peers_top_with_nothing_missing_synchronises) {
  // Equals the total of the entry below. Its single id lies at height 7, the highest a chain of 8
  // blocks has, so the peer has nothing further to offer.
  core.height = 8;
  log_capture log(0);
  EXPECT_EQ(1, entry({core.top}, 7, 8));
  EXPECT_EQ(context_t::state_normal, peer.m_state);
  EXPECT_TRUE(has(log.text(), "[127.0.0.1:40001 INC] SYNCHRONIZED OK\n")) << log.text();
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_EQ(1, core.synchronized_calls);
  EXPECT_EQ(context_t::awaiting_nothing, peer.m_awaited_answer.load());
}

TEST_F(chain_download, an_entry_short_of_the_peers_top_asks_for_the_next_entry) {
  // One known id at height 7 of a chain of 12 blocks: the peer's top is at height 11, so no block
  // is missing yet but more ids must follow.
  EXPECT_EQ(1, entry({core.top}, 7, 12));
  EXPECT_EQ(std::vector<int>{NOTIFY_REQUEST_CHAIN::ID}, endpoint.commands());
  EXPECT_EQ(context_t::state_synchronizing, peer.m_state);
  EXPECT_EQ(context_t::awaiting_chain_entry, peer.m_awaited_answer.load());
  EXPECT_EQ(12u, peer.m_remote_blockchain_height);
  // The height of the entry's last id: start 7 plus 1 id minus 1.
  EXPECT_EQ(7u, peer.m_last_response_height);
}

TEST_F(chain_download, missing_blocks_come_in_batches_of_200_each_after_the_last_was_taken_in) {
  const chain_run run(core.top, 1, 450);
  // The top and 450 new ids from height 0 end at height 450, which is the last height of a total
  // of 451, so this one entry covers the whole download.
  EXPECT_EQ(1, entry(top_then(run), 0, 451));
  std::vector<size_t> batches;
  // Three rounds are expected. The limit of 5 ends the loop if the handler never leaves the
  // synchronising state.
  for (int round = 0; round < 5 && peer.m_state == context_t::state_synchronizing; ++round) {
    ASSERT_EQ(NOTIFY_REQUEST_GET_OBJECTS::ID, endpoint.sent.back().command);
    const auto req = from_body<NOTIFY_REQUEST_GET_OBJECTS>(endpoint.sent.back().body);
    EXPECT_TRUE(req.txs.empty());
    batches.push_back(req.blocks.size());
    // Holds because the run's ids are all different; a repeated id would be counted once in the
    // awaited set.
    EXPECT_EQ(req.blocks.size(), peer.m_requested_objects.size());
    EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer_last_request(run, 451)));
    ASSERT_TRUE(endpoint.drops.empty());
  }
  EXPECT_EQ((std::vector<size_t>{200, 200, 50}), batches);
  EXPECT_EQ(context_t::state_normal, peer.m_state);
  // The first block was there already, and 450 came on top of it.
  EXPECT_EQ(451u, core.height);
  EXPECT_EQ(450u, core.blocks_in.size());
  EXPECT_EQ(0, core.pause_depth);
}

TEST_F(chain_download, blocks_another_connection_brought_meanwhile_are_not_asked_for_again) {
  // Two more than a batch holds: the first request takes indices 0 to 199 and leaves 200 and 201
  // waiting in the needed objects.
  const chain_run run(core.top, 1, 202);
  EXPECT_EQ(1, entry(top_then(run), 0, 203));
  // The first batch arrives; meanwhile the last two blocks came from elsewhere.
  const auto answer = answer_last_request(run, 203);
  for (const crypto::hash& id : run.ids()) {
    if (id == run.ids()[200] || id == run.ids()[201]) core.main_ids.insert(id);
  }
  // Taking in the first batch triggers the next request. By then both remaining ids are known to
  // the core, so they are left out of it.
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer));
  ASSERT_EQ(NOTIFY_REQUEST_GET_OBJECTS::ID, endpoint.sent.back().command);
  EXPECT_TRUE(from_body<NOTIFY_REQUEST_GET_OBJECTS>(endpoint.sent.back().body).blocks.empty())
      << "sent empty: its answer moves the download on";
  EXPECT_TRUE(peer.m_needed_objects.empty());
  NOTIFY_RESPONSE_GET_OBJECTS::request empty;
  // The entry ended at height 202, so a reported height of 203 confirms that nothing lies beyond
  // it and the download can end.
  empty.current_blockchain_height = 203;
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_GET_OBJECTS>(empty));
  EXPECT_EQ(context_t::state_normal, peer.m_state);
}

TEST_F(chain_download, a_duplicate_id_is_asked_for_twice_and_awaited_once) {
  const crypto::hash a = make_hash(61);
  // Both copies count towards the heights: three ids from 0 end at height 2, which fits the total
  // of 3, so the entry itself is accepted.
  EXPECT_EQ(1, entry({core.top, a, a}, 0, 3));
  const auto req = from_body<NOTIFY_REQUEST_GET_OBJECTS>(endpoint.sent.back().body);
  EXPECT_EQ((std::list<crypto::hash>{a, a}), req.blocks);
  // The awaited ids form a set, so the two copies in the request become one element.
  EXPECT_EQ(1u, peer.m_requested_objects.size());
}

// Entries that do not fit the peer's own heights, the caps or this chain drop the peer before
// anything is asked for.
TEST_F(chain_download, entries_that_break_the_rules_drop_the_peer) {
  struct row {
    const char* name;
    // A function rather than a list, because the first id has to be the top of the world built for
    // that row.
    std::function<std::list<crypto::hash>(const crypto::hash& top)> ids;
    uint64_t start, total;
    const char* log;
  };
  auto known_then = [](size_t unknown) {
    // Captures the count by value, since the returned function is called after known_then has
    // ended.
    return [unknown](const crypto::hash& top) {
      std::list<crypto::hash> out{top};
      for (size_t i = 0; i < unknown; ++i) out.push_back(make_hash(100 + i));
      return out;
    };
  };
  // An entry's last height is start + ids - 1 and must stay below the total. Five ids from 1 end
  // at 5, while a total of 5 allows 4 at most. Two ids from UINT64_MAX wrap round to 0, which a
  // plain comparison would let through. The top plus 10000 ids ends at height 10000, well below
  // 20000, so in that row only the cap on the number of ids can refuse the entry.
  const row rows[] = {
      {"no ids", [](const crypto::hash&) { return std::list<crypto::hash>{}; }, 0, 5,
       "sent empty m_block_ids, dropping connection"},
      {"first id unknown", [](const crypto::hash&) { return std::list<crypto::hash>{make_hash(7)}; }, 0, 5,
       "sent m_block_ids starting from unknown id: "},
      {"last height above the total", known_then(5), 0, 5, "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with \r\nm_total_height=5"},
      {"last height at the total", known_then(4), 1, 5, "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with \r\nm_total_height=5"},
      {"a total of 0", known_then(0), 0, 0, "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY"},
      {"heights that wrap", known_then(1), UINT64_MAX, UINT64_MAX, "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY"},
      {"10001 ids", known_then(10000), 0, 20000, "ids, more than 10000, dropping connection"},
  };
  for (const row& r : rows) {
    // A new world for each row, so that a drop or a request left by one row cannot satisfy the
    // checks of the next.
    sync_world w;
    w.peer.m_state = context_t::state_synchronizing;
    w.peer.m_awaited_answer = context_t::awaiting_chain_entry;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request arg;
    arg.m_block_ids = r.ids(w.core.top);
    arg.start_height = r.start;
    arg.total_height = r.total;
    log_capture log(0);
    EXPECT_EQ(1, w.deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(arg));
    EXPECT_TRUE(w.dropped(w.peer)) << r.name;
    EXPECT_TRUE(w.endpoint.sent.empty()) << r.name;
    EXPECT_TRUE(w.peer.m_needed_objects.empty()) << r.name;
    EXPECT_TRUE(has(log.text(), r.log)) << r.name << ": " << log.text();
  }
}

TEST_F(chain_download, an_unknown_first_id_leaves_the_context_as_it_was) {
  // Values that differ from what the entry would give (a total of 90 and a last height of 0), so a
  // context updated before the first id is checked would show.
  peer.m_remote_blockchain_height = 40;
  peer.m_last_response_height = 30;
  EXPECT_EQ(1, entry({make_hash(7)}, 0, 90));
  EXPECT_TRUE(dropped(peer));
  EXPECT_EQ(40u, peer.m_remote_blockchain_height);
  EXPECT_EQ(30u, peer.m_last_response_height);
}

// Whatever a peer sends, a connection that stays synchronising has asked for something: it
// either waits for an answer (and its deadline), or it was dropped, or it left the state.
TEST_F(chain_download, a_synchronising_connection_always_has_something_asked) {
  // One message from the peer. A chain entry uses new_ids, start and total, where new_ids counts
  // the run's ids placed after the top and so may not exceed the run's 10. An objects answer uses
  // only reported_height.
  struct step {
    bool chain_entry;  // else an objects answer to the last request
    size_t new_ids;
    uint64_t start, total, reported_height;
  };
  // A reported height is a count of blocks, so the top is one below it. After an entry that ends
  // at height 3, an honest peer reports 4; reporting 3 puts its top at height 2, under an id it
  // has just listed. A lone known id at height 0 with a total of 2 promises a block at height 1
  // without ever naming it.
  const std::vector<std::vector<step>> peers = {
      {{true, 0, 0, 1, 0}},                                  // the peer's top is ours
      {{true, 0, 0, 2, 0}, {true, 0, 0, 2, 0}},              // keeps promising one more block
      {{true, 3, 0, 4, 0}, {false, 0, 0, 0, 3}},             // then reports the height of its last id
      {{true, 3, 0, 4, 0}, {false, 0, 0, 0, 4}},             // honest
      {{true, 3, 0, 9, 0}, {false, 0, 0, 0, 4}, {true, 0, 3, 4, 0}},  // shrinks to its last entry
      {{true, 2, 0, 3, 0}, {false, 0, 0, 0, 2}},             // one below the entry's end
      {{true, 3, 0, 3, 0}, {false, 0, 0, 0, 3}},             // an entry whose last id is at its total
  };
  for (size_t p = 0; p < peers.size(); ++p) {
    sync_world w;
    w.peer.m_state = context_t::state_synchronizing;
    const chain_run run(w.core.top, 1, 10);
    for (const step& s : peers[p]) {
      if (s.chain_entry) {
        // Set by hand before each entry, so the entry is processed even if the previous step left
        // the peer awaiting something else.
        w.peer.m_awaited_answer = context_t::awaiting_chain_entry;
        NOTIFY_RESPONSE_CHAIN_ENTRY::request arg;
        arg.m_block_ids = {w.core.top};
        for (size_t i = 0; i < s.new_ids; ++i) arg.m_block_ids.push_back(run.ids()[i]);
        arg.start_height = s.start;
        arg.total_height = s.total;
        w.deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(arg);
      } else {
        // The script can only answer blocks that were asked for. If the handler's last message was
        // something else, the rest of this peer's steps have no meaning.
        if (w.endpoint.sent.empty() || w.endpoint.sent.back().command != NOTIFY_REQUEST_GET_OBJECTS::ID) break;
        const auto req = from_body<NOTIFY_REQUEST_GET_OBJECTS>(w.endpoint.sent.back().body);
        NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
        rsp.current_blockchain_height = s.reported_height;
        for (const crypto::hash& id : req.blocks)
          for (size_t i = 0; i < 10; ++i)
            if (run.ids()[i] == id) rsp.blocks.push_back(run.entry(i));
        w.deliver<NOTIFY_RESPONSE_GET_OBJECTS>(rsp);
      }
      // Checked after each step rather than at the end, so a stall between two messages is found
      // as well.
      const bool waiting = w.peer.m_awaited_answer.load() != context_t::awaiting_nothing;
      EXPECT_TRUE(w.dropped(w.peer) || w.peer.m_state != context_t::state_synchronizing || waiting)
          << "peer " << p << " left synchronising with nothing asked";
      if (w.dropped(w.peer)) break;
    }
  }
}

TEST_F(chain_download, a_chain_entry_nobody_asked_for_is_ignored) {
  peer.m_state = context_t::state_normal;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request arg;
  // The entry is valid in itself: two ids from height 0 end at 1, below the total of 2. Only the
  // missing request keeps it from being used, and the peer is not dropped for it.
  arg.m_block_ids = {core.top, make_hash(5)};
  arg.total_height = 2;
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(arg));
  EXPECT_TRUE(peer.m_needed_objects.empty());
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_TRUE(endpoint.drops.empty());
}

// Adds two connections that could take over when the first one's peer falls silent.
class download_timeout : public chain_download {
protected:
  download_timeout() {
    set_identity(second, 2);
    set_identity(unshaken, 3);
    second.m_state = context_t::state_normal;
    // The connection that must be passed over stands before the suitable one, so simply taking the
    // next in the list would fail the handover test.
    endpoint.connections = {{&peer, 11}, {&unshaken, 0}, {&second, 12}};
    core.target = 50;  // a peer announced 50 blocks
  }
  context_t second, unshaken;
};

TEST_F(download_timeout, a_peer_that_stops_answering_is_dropped_and_another_peer_continues) {
  // Has to come before the callback: the deadline is fixed when the request goes out, and a later
  // change of the time-out does not move it.
  handler.set_answer_timeout(std::chrono::milliseconds(0));
  peer.m_callback_request_count = 1;
  handler.on_callback(peer);
  ASSERT_EQ(context_t::awaiting_chain_entry, peer.m_awaited_answer.load());
  // Forgets the chain request just sent, so what is recorded from here on comes from the idle
  // check and the second connection.
  endpoint.clear();

  log_capture log(0);
  EXPECT_TRUE(handler.on_idle());
  EXPECT_EQ(std::vector<boost::uuids::uuid>{peer.m_connection_id}, endpoint.drops);
  EXPECT_TRUE(has(log.text(), "[127.0.0.1:40001 INC]no answer within 0 ms, dropping connection")) << log.text();
  ASSERT_EQ(std::vector<boost::uuids::uuid>{second.m_connection_id}, endpoint.callbacks) << "handshaken, not busy";
  EXPECT_EQ(1u, second.m_callback_request_count.load());

  // The callback reaches the other connection on its own sequence: it asks its peer.
  EXPECT_TRUE(handler.on_callback(second));
  EXPECT_EQ(context_t::state_synchronizing, second.m_state);
  ASSERT_EQ(1u, endpoint.sent.size());
  EXPECT_EQ(NOTIFY_REQUEST_CHAIN::ID, endpoint.sent[0].command);
  EXPECT_EQ(second.m_connection_id, endpoint.sent[0].to);

  // The silent peer's late answer is not taken.
  NOTIFY_RESPONSE_CHAIN_ENTRY::request late;
  late.m_block_ids = {core.top, make_hash(8)};
  late.total_height = 2;
  EXPECT_EQ(1, deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(late));
  EXPECT_TRUE(peer.m_needed_objects.empty());
}

TEST_F(download_timeout, an_object_request_times_out_too_and_a_running_download_elsewhere_is_left_alone) {
  handler.set_answer_timeout(std::chrono::milliseconds(0));
  const chain_run run(core.top, 1, 3);
  EXPECT_EQ(1, entry(top_then(run), 0, 4));
  ASSERT_EQ(context_t::awaiting_objects, peer.m_awaited_answer.load());
  // The object request already has its deadline from the time-out of 0, so the longer time applies
  // only to the second connection's request below.
  handler.set_answer_timeout(std::chrono::milliseconds(600000));
  second.m_state = context_t::state_synchronizing;
  second.m_callback_request_count = 1;
  handler.on_callback(second);  // second awaits its chain entry, well within its time
  endpoint.clear();
  EXPECT_TRUE(handler.on_idle());
  EXPECT_EQ(std::vector<boost::uuids::uuid>{peer.m_connection_id}, endpoint.drops);
  EXPECT_TRUE(endpoint.callbacks.empty()) << "the other download goes on by itself";
}

// Only the peer's announced height is processed and on_callback is not called. The drop shows that
// time already runs once the state turns to synchronising, before any request is sent.
TEST_F(download_timeout, a_download_whose_callback_never_comes_times_out_too) {
  handler.set_answer_timeout(std::chrono::milliseconds(0));
  peer.m_state = context_t::state_normal;
  CORE_SYNC_DATA d;
  // Above the core's own height, which is what turns the connection to synchronising.
  d.current_height = 50;
  d.top_id = make_hash(31);
  handler.process_payload_sync_data(d, peer, false);
  ASSERT_EQ(context_t::state_synchronizing, peer.m_state);
  EXPECT_TRUE(handler.on_idle());
  EXPECT_EQ(std::vector<boost::uuids::uuid>{peer.m_connection_id}, endpoint.drops);
}

// Leaves the handler's default time-out in place, the counterpart to the tests that set it to 0.
TEST_F(download_timeout, a_peer_within_its_time_is_kept) {
  peer.m_callback_request_count = 1;
  handler.on_callback(peer);
  EXPECT_TRUE(handler.on_idle());
  EXPECT_TRUE(endpoint.drops.empty());
  EXPECT_TRUE(endpoint.callbacks.empty());
  EXPECT_EQ(context_t::awaiting_chain_entry, peer.m_awaited_answer.load());
}

TEST_F(download_timeout, nothing_is_handed_over_once_the_node_has_caught_up) {
  handler.set_answer_timeout(std::chrono::milliseconds(0));
  peer.m_callback_request_count = 1;
  handler.on_callback(peer);
  // Reaches the target of 50 after the request went out. The silent peer is still dropped, but
  // there is nothing left for another connection to fetch.
  core.height = 50;
  EXPECT_TRUE(handler.on_idle());
  EXPECT_EQ(1u, endpoint.drops.size());
  EXPECT_TRUE(endpoint.callbacks.empty());
}

}  // namespace

namespace {

using namespace sync_test;

// The idle check runs on another worker thread than the connection's handlers; it reads only
// the atomic awaited answer and deadline.
TEST_F(chain_download, the_idle_check_runs_beside_a_download) {
  // Shares no data with the download itself; it gives the idle check a second connection to go
  // through.
  context_t second;
  set_identity(second, 2);
  endpoint.connections = {{&peer, 11}, {&second, 12}};
  const chain_run run(core.top, 1, 450);
  std::atomic<bool> done{false};
  std::thread idle([&] {
    while (!done.load()) handler.on_idle();
  });
  // From here to the join only EXPECT checks are used: an ASSERT would return while the thread is
  // still joinable, and destroying it then ends the program.
  EXPECT_EQ(1, entry(top_then(run), 0, 451));
  for (int round = 0; round < 5 && peer.m_state == context_t::state_synchronizing; ++round)
    deliver<NOTIFY_RESPONSE_GET_OBJECTS>(answer_last_request(run, 451));
  // Must come before the join, as the idle loop has no other way to end.
  done = true;
  idle.join();
  EXPECT_EQ(context_t::state_normal, peer.m_state);
  EXPECT_TRUE(endpoint.drops.empty());
}

// Eight threads report a finished download on the same handler. Only one of them may get as far as
// the core, so the handler has to test and set its flag in one step.
TEST(sync_flag, many_connections_catching_up_at_once_show_the_banner_once) {
  fake_core core;
  handler_t handler(core);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { handler.on_connection_synchronized(); });
  // All threads are joined before the plain counter is read, and before the handler they refer to
  // goes out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(1, core.synchronized_calls);
  EXPECT_TRUE(handler.is_synced());
}

}  // namespace
