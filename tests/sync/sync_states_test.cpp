// Sync states, the judging of sync data, the synchronised flag and the dispatch of notifications.
#include <functional>

#include "foundation/log_capture.h"
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

// Feeds the handler sync data, callbacks, notifications and closed connections, then reads the
// peer's state, the core's target height, the endpoint's records and the log. The transition and
// log-line tables build a fresh sync_world per row, so no row sees what another left. The other
// tests share the fixture's one handler across their steps, and there the order matters: the
// target height and the once-only synchronised banner carry over from step to step.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The height is a count of blocks, not the height of the top one: a chain holding just its first
// block announces 1.
CORE_SYNC_DATA sync_data(uint64_t height, const crypto::hash& top) {
  CORE_SYNC_DATA d;
  d.current_height = height;
  d.top_id = top;
  return d;
}

class sync_states : public sync_fixture {};

// Every transition that sync data, callbacks and messages make, from each state they apply to.
TEST_F(sync_states, transition_table) {
  // The fake core's have_block says yes to both the alternative and the invalid id, but
  // get_block_by_hash finds only the alternative one. The table expects normal for the first and
  // synchronizing for the second, so a handler that judged the top by have_block alone would fail
  // here. unknown_top goes into none of the core's sets.
  const crypto::hash unknown_top = make_hash(5000);
  const crypto::hash alt_top = make_hash(5001);
  const crypto::hash invalid_top = make_hash(5002);
  struct row {
    const char* name;
    state_t from;
    std::function<void(sync_world&)> event;
    state_t to;
    std::vector<int> sends;
    size_t callbacks;
  };
  const state_t befor = context_t::state_befor_handshake, syncing = context_t::state_synchronizing,
                idle = context_t::state_idle, normal = context_t::state_normal;
  // The values are captured by copy because the returned event runs long after this call's
  // parameters are gone. The closing true marks the data as part of the handshake; timed below
  // passes false.
  auto handshake = [](uint64_t h, crypto::hash top) {
    return [h, top](sync_world& f) { f.handler.process_payload_sync_data(sync_data(h, top), f.peer, true); };
  };
  auto timed = [](uint64_t h, crypto::hash top) {
    return [h, top](sync_world& f) { f.handler.process_payload_sync_data(sync_data(h, top), f.peer, false); };
  };
  // The script sets only m_orphaned, with no failure flag, so the block counts as one whose parent
  // is missing rather than as a bad one. From the normal state the node asks for the chain at
  // once; in the other states the table expects no reaction.
  auto orphan_block = [](sync_world& f) {
    f.core.on_block = [](const blobdata&, block_verification_context& bvc) { bvc.m_orphaned = true; };
    NOTIFY_NEW_BLOCK::request arg;
    arg.b.block = block_to_blob(make_block(make_hash(77), 5));
    f.deliver<NOTIFY_NEW_BLOCK>(arg);
  };
  auto unasked_chain_entry = [](sync_world& f) {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request arg;
    arg.m_block_ids = {f.core.top};
    arg.start_height = 0;
    arg.total_height = 1;
    f.deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(arg);
  };
  auto unasked_objects = [](sync_world& f) {
    NOTIFY_RESPONSE_GET_OBJECTS::request arg;
    arg.current_blockchain_height = 10;
    f.deliver<NOTIFY_RESPONSE_GET_OBJECTS>(arg);
  };
  auto chain_request = [](sync_world& f) {
    NOTIFY_REQUEST_CHAIN::request arg;
    arg.block_ids = {f.core.top};
    f.deliver<NOTIFY_REQUEST_CHAIN>(arg);
  };
  auto objects_request = [](sync_world& f) { f.deliver<NOTIFY_REQUEST_GET_OBJECTS>(NOTIFY_REQUEST_GET_OBJECTS::request()); };
  // The count is set to 1 as if a callback had been requested earlier. Both callback rows expect
  // it back at 0, so on_callback has to use up the request it answers, even when there is nothing
  // to download.
  auto callback = [](sync_world& f) {
    f.peer.m_callback_request_count = 1;
    f.handler.on_callback(f.peer);
  };
  const int chain = NOTIFY_REQUEST_CHAIN::ID;
  // The last two columns separate two ways into synchronizing. Sync data with an unknown top sends
  // nothing itself but requests one callback, and the chain request goes out when on_callback
  // runs; an orphaned block sends the chain request directly and requests no callback.
  const row rows[] = {
      {"handshake, top known", befor, handshake(1, core.top), normal, {}, 0},
      {"handshake, top unknown", befor, handshake(10, unknown_top), syncing, {}, 1},
      {"handshake, top an alternative block", befor, handshake(10, alt_top), normal, {}, 0},
      {"handshake, top a block found invalid", befor, handshake(10, invalid_top), syncing, {}, 1},
      {"timed sync before the handshake", befor, timed(10, unknown_top), befor, {}, 0},
      {"timed sync, normal, top known", normal, timed(1, core.top), normal, {}, 0},
      {"timed sync, idle, top known", idle, timed(1, core.top), normal, {}, 0},
      {"timed sync, normal, top unknown", normal, timed(10, unknown_top), syncing, {}, 1},
      {"timed sync, idle, top unknown", idle, timed(10, unknown_top), syncing, {}, 1},
      {"timed sync while synchronizing", syncing, timed(10, unknown_top), syncing, {}, 0},
      {"handshake data while synchronizing", syncing, handshake(1, core.top), syncing, {}, 0},
      {"callback while synchronizing", syncing, callback, syncing, {chain}, 0},
      {"callback, normal, not behind", normal, callback, normal, {}, 0},
      {"orphaned block, normal", normal, orphan_block, syncing, {chain}, 0},
      {"orphaned block while synchronizing", syncing, orphan_block, syncing, {}, 0},
      {"orphaned block, idle", idle, orphan_block, idle, {}, 0},
      {"orphaned block before the handshake", befor, orphan_block, befor, {}, 0},
      {"chain entry nobody asked for, normal", normal, unasked_chain_entry, normal, {}, 0},
      {"chain entry nobody asked for, synchronizing", syncing, unasked_chain_entry, syncing, {}, 0},
      {"objects nobody asked for, synchronizing", syncing, unasked_objects, syncing, {}, 0},
      {"chain request before the handshake", befor, chain_request, befor, {}, 0},
      {"chain request, idle", idle, chain_request, idle, {NOTIFY_RESPONSE_CHAIN_ENTRY::ID}, 0},
      {"chain request while synchronizing", syncing, chain_request, syncing, {NOTIFY_RESPONSE_CHAIN_ENTRY::ID}, 0},
      {"objects request before the handshake", befor, objects_request, befor, {}, 0},
      {"objects request, normal", normal, objects_request, normal, {NOTIFY_RESPONSE_GET_OBJECTS::ID}, 0},
  };
  for (const row& r : rows) {
    sync_world f;
    f.core.alt_ids.insert(alt_top);
    f.core.invalid_ids.insert(invalid_top);
    // These give the core something to say: the supplement answers a peer's chain request, and the
    // short history fills the one the node sends.
    f.core.supplement.m_block_ids = {f.core.top};
    f.core.supplement.total_height = 1;
    f.core.short_history = {f.core.top};
    f.peer.m_state = r.from;
    r.event(f);
    EXPECT_EQ(r.to, f.peer.m_state) << r.name;
    EXPECT_EQ(r.sends, f.endpoint.commands()) << r.name;
    EXPECT_EQ(r.callbacks, f.endpoint.callbacks.size()) << r.name;
    // The peer's own counter must agree with the endpoint's record; a callback requested but not
    // counted, or the reverse, would show here.
    EXPECT_EQ(r.callbacks, f.peer.m_callback_request_count.load()) << r.name;
    // Holds for every row: answers nobody asked for and requests before the handshake are ignored
    // without costing the peer its connection.
    EXPECT_TRUE(f.endpoint.drops.empty()) << r.name;
    // This covers the callback rows too, where the chain request has not been sent yet: the wait
    // begins with the change of state, so a callback that never comes cannot leave the peer
    // synchronizing without limit.
    if (r.from != syncing && r.to == syncing) {
      EXPECT_EQ(context_t::awaiting_chain_entry, f.peer.m_awaited_answer.load()) << r.name << ": under the time-out";
    }
    // Picks the rows moved by sync data, all of which announce 10. The orphaned block also leads
    // to synchronizing but carries no height to remember.
    if (r.to == context_t::state_synchronizing && r.callbacks == 1) {
      EXPECT_EQ(10u, f.peer.m_remote_blockchain_height) << r.name;
    }
    for (const sent_message& m : f.endpoint.sent) EXPECT_EQ(f.peer.m_connection_id, m.to) << r.name;
  }
}

TEST_F(sync_states, unknown_top_block_lines_count_days_and_direction) {
  struct row {
    uint64_t local, remote;
    bool initial;
    const char* text;
  };
  // The rows fit 720 blocks to a day with the fraction cut off: 719 blocks give 0 days and 1440
  // give 2. When the peer is behind, the block count stays positive and the days turn negative.
  // Equal heights read as 0 blocks behind.
  const row rows[] = {
      {10, 10, true, "Sync data returned unknown top block: 10 -> 10 [0 blocks (0 days) behind] \nSYNCHRONIZATION started\n"},
      {10, 729, true, "Sync data returned unknown top block: 10 -> 729 [719 blocks (0 days) behind] "},
      {10, 1450, false, "Sync data returned unknown top block: 10 -> 1450 [1440 blocks (2 days) behind] "},
      {1450, 10, true, "Sync data returned unknown top block: 1450 -> 10 [1440 blocks (-2 days) ahead] "},
  };
  for (const row& r : rows) {
    sync_world f;
    f.core.height = r.local;
    // A timed sync before the handshake is ignored, so the row that is not initial has to start
    // from normal to log anything.
    f.peer.m_state = r.initial ? context_t::state_befor_handshake : context_t::state_normal;
    log_capture log(1);
    f.handler.process_payload_sync_data(sync_data(r.remote, make_hash(4242)), f.peer, r.initial);
    EXPECT_TRUE(has(log.text(), "[127.0.0.1:40001 INC]" + std::string(r.text))) << log.text();
    EXPECT_TRUE(has(log.text(), "Remote top block height: " + std::to_string(r.remote) + ", id: <"))
        << log.text();
    // True even for the peer at 10 while the node is at 1450: the target starts at 0 in each new
    // world, so 10 still raises it.
    EXPECT_EQ(r.remote, f.core.target);
  }
  // A timed sync's line is written at level 1 only.
  sync_world f;
  f.peer.m_state = context_t::state_normal;
  log_capture quiet(0);
  f.handler.process_payload_sync_data(sync_data(50, make_hash(4242)), f.peer, false);
  EXPECT_FALSE(has(quiet.text(), "Sync data returned unknown top block")) << quiet.text();
}

// Sync data can raise the target but not lower it. Only a closing connection brings it down, as
// the next test shows.
TEST_F(sync_states, the_target_only_grows) {
  context_t second;
  set_identity(second, 2);
  handler.process_payload_sync_data(sync_data(500, make_hash(1)), peer, true);
  EXPECT_EQ(500u, core.target);
  handler.process_payload_sync_data(sync_data(20, make_hash(2)), second, true);
  EXPECT_EQ(500u, core.target) << "a peer that is behind leaves the target";
}

TEST_F(sync_states, a_peer_that_announced_a_chain_and_left_no_longer_holds_the_node_behind) {
  handler.process_payload_sync_data(sync_data(1, core.top), peer, true);
  ASSERT_TRUE(handler.is_synced());
  // Neither connection is put into endpoint.connections, so the 40 expected after the liar leaves
  // has to come from heights the handler itself remembers per connection.
  context_t liar, honest;
  set_identity(liar, 2);
  set_identity(honest, 3);
  handler.process_payload_sync_data(sync_data(1000000000000ull, make_hash(7)), liar, true);
  handler.process_payload_sync_data(sync_data(40, make_hash(8)), honest, true);
  EXPECT_FALSE(handler.is_synced());
  handler.on_connection_close(liar);
  EXPECT_EQ(40u, core.target) << "the peer still synchronising keeps its height";
  EXPECT_FALSE(handler.is_synced());
  handler.on_connection_close(honest);
  // With no synchronizing peer left to set a target, it falls back to the node's own height, and
  // the node counts as synchronised again.
  EXPECT_EQ(core.height, core.target);
  EXPECT_TRUE(handler.is_synced());
  // A connection that never announced anything changes nothing.
  core.target = 90;
  // This peer named a known top and went straight to normal, so its leaving must not recompute the
  // target; doing so would replace 90 with the node's own height.
  handler.on_connection_close(peer);
  EXPECT_EQ(90u, core.target);
}

TEST_F(sync_states, a_node_that_caught_up_while_a_liar_was_ahead_is_synchronised_once_the_liar_leaves) {
  context_t liar;
  set_identity(liar, 2);
  handler.process_payload_sync_data(sync_data(1000000000000ull, make_hash(7)), liar, true);
  // The order matters: the liar has already raised the target, so this known top makes the
  // connection normal but not the node synchronised, and on_synchronized is held back.
  handler.process_payload_sync_data(sync_data(1, core.top), peer, true);
  EXPECT_FALSE(handler.is_synced());
  EXPECT_EQ(0, core.synchronized_calls);
  // No sync data follows the close, so the held-back on_synchronized must still come without
  // another peer's help. The target drops to 1, which the node's height already meets.
  handler.on_connection_close(liar);
  EXPECT_TRUE(handler.is_synced());
  EXPECT_EQ(1, core.synchronized_calls);
}

TEST_F(sync_states, synchronised_means_the_target_is_reached_and_the_banner_shows_once) {
  // The fake core's height of 1 is already above its target of 0, yet the answer is no: until a
  // peer has confirmed the node's chain, reaching the target proves nothing.
  EXPECT_FALSE(handler.is_synced());
  {
    log_capture log(0);
    handler.process_payload_sync_data(sync_data(1, core.top), peer, true);
    EXPECT_TRUE(has(log.text(), "\n**********************************************************************\n"
                                "You are now synchronized with the network. You may now start vedurorovora.\n\n"
                                "Please note, that the blockchain will be saved only after you quit the daemon with "
                                "\"exit\" command or if you use \"save\" command.\n"
                                "Otherwise, you will possibly need to synchronize the blockchain again.\n\n"
                                "Use \"help\" command to see the list of available commands.\n"
                                "**********************************************************************\n"))
        << log.text();
  }
  EXPECT_TRUE(handler.is_synced());
  EXPECT_EQ(1, core.synchronized_calls);

  // A peer announces more: the node is behind until its height reaches that.
  context_t ahead;
  set_identity(ahead, 2);
  handler.process_payload_sync_data(sync_data(30, make_hash(3)), ahead, true);
  EXPECT_FALSE(handler.is_synced());
  // No message follows the new height, so is_synced has to compare the core's height with the
  // target when called rather than return a stored answer.
  core.height = 30;
  EXPECT_TRUE(handler.is_synced());

  // Later catch-ups, on any connection, write nothing more and leave the core alone.
  context_t third;
  set_identity(third, 3);
  log_capture again(0);
  // The node, at 30 with a target of 30, is in sync again, so only the memory of the first time
  // keeps the banner and the core call from repeating.
  handler.process_payload_sync_data(sync_data(1, core.top), third, true);
  EXPECT_FALSE(has(again.text(), "You are now synchronized")) << again.text();
  EXPECT_EQ(1, core.synchronized_calls);
}

TEST_F(sync_states, a_connection_that_catches_up_while_another_peer_is_further_ahead_is_not_the_node_in_sync) {
  // Stands for a height some other peer announced. The node has 1 block, and the peer's announced
  // 1 must not pull the target down.
  core.target = 100;
  log_capture log(0);
  handler.process_payload_sync_data(sync_data(1, core.top), peer, true);
  EXPECT_EQ(context_t::state_normal, peer.m_state);
  EXPECT_FALSE(handler.is_synced());
  EXPECT_EQ(0, core.synchronized_calls);
  EXPECT_FALSE(has(log.text(), "You are now synchronized"));
}

// The same data sent as a handshake shows the banner in an earlier test, so the one difference,
// the false at the end, is what holds it back here.
TEST_F(sync_states, a_timed_sync_with_a_known_top_never_shows_the_banner) {
  peer.m_state = context_t::state_idle;
  log_capture log(0);
  handler.process_payload_sync_data(sync_data(1, core.top), peer, false);
  EXPECT_EQ(context_t::state_normal, peer.m_state);
  EXPECT_FALSE(has(log.text(), "You are now synchronized"));
  EXPECT_EQ(0, core.synchronized_calls);
}

TEST_F(sync_states, fill_sync_data_gives_the_block_count_and_the_top_id) {
  CORE_SYNC_DATA d;
  EXPECT_TRUE(handler.fill_sync_data(d));
  // The core reports its top block at height 0, and the handler adds one to give the count that
  // peers compare.
  EXPECT_EQ(1u, d.current_height);
  EXPECT_EQ(core.top, d.top_id);
}

TEST_F(sync_states, ids_outside_the_protocol_and_requests_are_unknown_commands) {
  struct row {
    bool is_notify;
    int command;
  };
  // Two rows use real ids with is_notify false: the protocol's messages are accepted as
  // notifications only, so the same id sent as a request is as unknown as a foreign one.
  const row rows[] = {{true, 2005}, {false, NOTIFY_NEW_BLOCK::ID}, {false, NOTIFY_REQUEST_CHAIN::ID}, {true, 1001}};
  // Past the handshake and with a body that loads, the refusal can only come from the command.
  // Unlike a bad body, it leaves handled false and does not drop the peer.
  peer.m_state = context_t::state_normal;
  for (const row& r : rows) {
    log_capture log(0);
    std::string out;
    bool handled = false;
    EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_HANDLER_NOT_DEFINED,
              handler.handle_invoke_map(r.is_notify, r.command, to_body(NOTIFY_REQUEST_CHAIN::request()), out, peer,
                                        handled));
    EXPECT_FALSE(handled) << r.command;
    EXPECT_TRUE(has(log.text(), "Unkonown command:" + std::to_string(r.command) + "\n")) << log.text();
  }
  EXPECT_TRUE(core.supplement_queries.empty());
  EXPECT_TRUE(endpoint.drops.empty());
}

TEST_F(sync_states, a_body_that_does_not_load_drops_its_peer_unread) {
  peer.m_state = context_t::state_normal;
  // A document whose id list is not a whole number of ids.
  keel::serialization::portable_storage ps;
  ps.set_value("block_ids", std::string(33, 'x'), nullptr);
  std::string short_list;
  ASSERT_TRUE(ps.store_to_binary(short_list));
  // The two bodies fail at different depths: the first is no document at all, while the second is
  // a well-formed document whose id field cannot be read. Both must end in the same error and a
  // drop.
  const std::string bodies[] = {"random bytes, not a document", short_list};
  for (const std::string& body : bodies) {
    endpoint.clear();
    std::string out;
    bool handled = false;
    const int result = handler.handle_invoke_map(true, NOTIFY_REQUEST_CHAIN::ID, body, out, peer, handled);
    EXPECT_EQ(keel::wren::WREN_ERROR_FORMAT, result);
    // The command itself is known, so it counts as handled although its body was refused.
    EXPECT_TRUE(handled);
    EXPECT_TRUE(dropped(peer));
    EXPECT_TRUE(endpoint.sent.empty());
  }
  EXPECT_TRUE(core.supplement_queries.empty()) << "the handler never saw a record";

  // An empty document is a record of defaults.
  endpoint.clear();
  std::string out;
  bool handled = false;
  EXPECT_EQ(1, handler.handle_invoke_map(true, NOTIFY_REQUEST_CHAIN::ID, to_body(NOTIFY_REQUEST_CHAIN::request()), out,
                                         peer, handled));
  // A missing list is not an error: the request reaches the core with no ids. The size is asserted
  // first because the next line indexes the query.
  ASSERT_EQ(1u, core.supplement_queries.size());
  EXPECT_TRUE(core.supplement_queries[0].empty());
}

TEST_F(sync_states, on_idle_runs_the_core_housekeeping) {
  // The first call already reaches the core, with no interval to wait out.
  EXPECT_TRUE(handler.on_idle());
  EXPECT_EQ(1, core.idle_calls);
}

}  // namespace
