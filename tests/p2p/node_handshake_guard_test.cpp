// What a node takes from a peer's handshake and timed sync, and what it hands out: the back
// ping's targets and its judgement, handshakes on the wrong side of a connection and of a
// newcomer with no room, the white list, the size of the lists it answers with, the port it
// announces and the receive limit after a handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "foreign_peer.h"

namespace p2p_node_tests {
namespace {

// Runs a test node on loopback against a scripted foreign peer and checks what the node believes,
// stores and announces. A typical test sets the peer's canned answers first, opens a connection
// from one side, makes a handshake or timed sync call, and then reads the node's white list, its
// connections and the sync data its payload recorded. Much of this happens after the triggering
// call has returned, so expected effects are polled for with a deadline, while an absent ping is
// shown by letting a fixed wait run out.
int64_t now() { return static_cast<int64_t>(time(nullptr)); }

// A ping that does not come by then is taken as never started: once the handshake is
// answered the node has already asked for the connect, which on loopback takes milliseconds.
constexpr int NO_PING_WAIT_MS = 1500;

TEST(p2p_handshake_guard, the_back_ping_goes_only_to_a_peer_address_of_another_node_and_needs_its_answer) {
  struct row {
    const char* name;
    // The listener sits on loopback, so passing false here makes its address unacceptable whatever
    // the handshake says.
    bool allow_local_ip;
    bool own_peer_id;      // the handshake announces the node's own peer id
    const char* status;    // of the ping answer
    bool answer_other_id;  // the ping answer names another peer id than the handshake did
    // Whether a ping is expected at all. A row can expect a white list entry only if it expects a
    // ping too, since the entry depends on the ping's answer.
    bool pinged;
    bool white;
  };
  const row rows[] = {
      {"another node that answers for itself", true, false, "OK", false, true, true},
      {"a ping answered with another peer id", true, false, "OK", true, true, false},
      {"a ping answered \"ok\"", true, false, "ok", false, true, false},
      {"the node's own peer id", true, true, "OK", false, false, false},
      {"a loopback address with local addresses refused", false, false, "OK", false, false, false},
  };
  for (const row& r : rows) {
    test_node b({}, std::string(), r.allow_local_ip);
    ASSERT_TRUE(b.m_initialised) << r.name;
    // One above the node's own id is enough to count as another node. With own id 500 the
    // handshake announces 501, and the row with a mismatched answer pings back 502.
    const uint64_t announced = r.own_peer_id ? b.node().get_peer_id() : b.node().get_peer_id() + 1;
    // Declared before the listener because the listener's handler holds a reference to it: locals
    // are destroyed in reverse order, so the counter outlives the handler.
    std::atomic<int> pings{0};
    foreign_peer listener(true);
    listener.m_commands.answer<p2p::COMMAND_PING>([&](const auto&, auto& rsp) {
      rsp.status = r.status;
      rsp.peer_id = r.answer_other_id ? announced + 1 : announced;
      ++pings;
    });
    // Capture starts before the dial so that a quick rejection of the ping answer cannot be logged
    // unseen.
    log_capture log(2);
    foreign_peer peer;
    ASSERT_TRUE(peer.dial(b.port())) << r.name;
    COMMAND_HANDSHAKE::response response;
    // The port announced is the listener's, not the one this peer dialled from, so a ping can only
    // be counted by the listener.
    ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(announced, listener.port()), response)) << r.name;
    EXPECT_EQ(b.node().get_peer_id(), response.node_data.peer_id) << r.name << ": answered normally";

    // Three outcomes need three ways of waiting: no ping within the fixed time, an entry that
    // appears, or a ping whose answer is rejected.
    if (!r.pinged) {
      EXPECT_FALSE(eventually([&] { return pings > 0; }, NO_PING_WAIT_MS)) << r.name;
    } else if (r.white) {
      EXPECT_TRUE(eventually([&] { return b.white_has(listener.port(), announced); })) << r.name;
    } else {
      // Either outcome ends the wait. If the node wrongly accepted the answer, the entry would
      // show up instead of the log line, and the check after the branches would report it without
      // running into the deadline.
      ASSERT_TRUE(eventually([&] {
        return log.text().find("back ping invoke wrong response") != std::string::npos ||
               b.white_has(listener.port(), announced);
      })) << r.name;
    }
    EXPECT_EQ(r.white, b.white_has(listener.port(), announced)) << r.name;
    // The total also catches an entry stored under some other port or id, which the lookup by the
    // announced pair would miss.
    EXPECT_EQ(r.white ? 1u : 0u, b.node().get_peerlist_manager().get_white_peers_count()) << r.name;
  }
}

TEST(p2p_handshake_guard, a_newcomer_closed_for_room_gets_no_back_ping_no_white_list_entry_and_no_answer) {
  test_node b;
  ASSERT_TRUE(b.m_initialised);
  // Within the budget of unintroduced connections: one slot for a handshaken one.
  b.node().get_net_server().set_max_incoming_connections(p2p::P2P_MAX_UNINTRODUCED_INCOMING);
  foreign_peer first;
  ASSERT_TRUE(first.dial(b.port()));
  COMMAND_HANDSHAKE::response response;
  // This handshake takes the single slot, so it has to be complete before the newcomer sends its
  // own.
  ASSERT_EQ(1, first.call<COMMAND_HANDSHAKE>(handshake_from(77), response));
  constexpr uint64_t announced = 88;
  std::atomic<int> pings{0};
  foreign_peer listener(true);
  listener.m_commands.answer<p2p::COMMAND_PING>([&](const auto&, auto& rsp) {
    rsp.status = "OK";
    rsp.peer_id = announced;
    ++pings;
  });
  // From the network of the one holding the slot: the newcomer is the one to go.
  foreign_peer newcomer;
  ASSERT_TRUE(newcomer.dial(b.port()));
  COMMAND_HANDSHAKE::response refused;
  EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_DESTROYED,
            newcomer.call<COMMAND_HANDSHAKE>(handshake_from(announced, listener.port()), refused));
  EXPECT_EQ(0u, refused.node_data.peer_id) << "no answer";
  EXPECT_FALSE(eventually([&] { return pings > 0; }, NO_PING_WAIT_MS));
  EXPECT_FALSE(b.white_has(listener.port(), announced));
  EXPECT_EQ(0u, b.node().get_peerlist_manager().get_white_peers_count());
  // The refused connection may take a moment to leave the node's list, hence the poll. The id
  // check that follows then tells which of the two remained.
  ASSERT_TRUE(eventually([&] { return b.connections().size() == 1; }));
  EXPECT_EQ(77u, b.connections().front().peer_id) << "the first one keeps its slot";
}

TEST(p2p_handshake_guard, a_handshake_on_a_connection_this_node_dialled_is_refused) {
  test_node a;
  foreign_peer listener(true);
  context_t context;
  // Opens the connection only; the node sends no handshake of its own here. That leaves the
  // listener free to send one in the wrong direction.
  ASSERT_TRUE(a.node().get_net_server().connect("127.0.0.1", std::to_string(listener.port()), 5000, context));
  ASSERT_TRUE(listener.take_incoming());
  COMMAND_HANDSHAKE::response response;
  EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_DESTROYED,
            listener.call<COMMAND_HANDSHAKE>(handshake_from(5), response));
  ASSERT_TRUE(eventually([&] { return a.connections().empty(); }));
  // The refusal has to come before the handshake's payload is handed on, otherwise the protocol
  // would have recorded a sync from a peer that was turned away.
  EXPECT_TRUE(a.m_payload.syncs().empty()) << "its sync data went nowhere";
}

TEST(p2p_handshake_guard, a_timed_sync_answer_on_an_incoming_connection_leaves_the_white_list_alone) {
  test_node b;
  foreign_peer peer;
  // Installed before the dial, so an answer is ready whenever the node asks. Height 6 serves as a
  // mark to recognise this answer by later.
  peer.m_commands.answer<COMMAND_TIMED_SYNC>([&](const auto&, auto& rsp) {
    rsp.local_time = static_cast<uint64_t>(now());
    rsp.payload_data.current_height = 6;
  });
  ASSERT_TRUE(peer.dial(b.port()));
  COMMAND_HANDSHAKE::response response;
  // No port announced: no back ping either.
  ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(77), response));
  // The node may record the peer's id slightly after the answer arrives. The size is tested first
  // because front() on an empty list is undefined.
  ASSERT_TRUE(eventually([&] { return b.connections().size() == 1 && b.connections().front().peer_id == 77; }));
  const uint32_t source_port = b.connections().front().m_remote_port;

  // Starts the timed sync round directly instead of waiting for the node's own schedule.
  ASSERT_TRUE(b.node().peer_sync_idle_maker());
  // The answer's sync data goes to the protocol after the white list would have been written.
  ASSERT_TRUE(eventually([&] {
    // Both conditions are needed: the handshake also delivers sync data, and only a later one
    // carrying height 6 comes from the timed sync answer.
    for (const auto& seen : b.m_payload.syncs())
      if (seen.height == 6 && !seen.is_initial) return true;
    return false;
  }));
  // The port a peer dialled from is no port it listens on.
  EXPECT_FALSE(b.white_has(source_port, 77));
  EXPECT_EQ(0u, b.node().get_peerlist_manager().get_white_peers_count());
}

TEST(p2p_handshake_guard, the_handshake_and_timed_sync_answers_list_the_newest_250_white_peers) {
  test_node b;
  // Starting 1000 seconds back keeps all 300 timestamps in the past, the last one being oldest +
  // 299. Ports and ids differ for each entry too, so none can replace another.
  const int64_t oldest = now() - 1000;
  for (uint32_t i = 0; i < 300; ++i)
    ASSERT_TRUE(b.node().get_peerlist_manager().append_with_peer_white(loopback_entry(20000 + i, 1000 + i, oldest + i)));
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(b.port()));
  // The entries were seen at oldest + 0 to oldest + 299, so the newest 250 begin at oldest + 50;
  // the one at oldest + 49 must be left out. The size is checked as well because a shorter list of
  // recent entries would pass the time test alone.
  auto newest_250 = [&](const std::list<p2p::peerlist_entry>& listed) {
    if (listed.size() != 250) return false;
    for (const p2p::peerlist_entry& e : listed)
      if (e.last_seen < oldest + 50) return false;
    return true;
  };
  COMMAND_HANDSHAKE::response shaken;
  ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(77), shaken));
  EXPECT_TRUE(newest_250(shaken.local_peerlist)) << shaken.local_peerlist.size();
  COMMAND_TIMED_SYNC::request request;
  request.payload_data.current_height = 3;
  COMMAND_TIMED_SYNC::response synced;
  ASSERT_EQ(1, peer.call<COMMAND_TIMED_SYNC>(request, synced));
  EXPECT_TRUE(newest_250(synced.local_peerlist)) << synced.local_peerlist.size();
}

TEST(p2p_handshake_guard, the_connection_maker_dials_no_list_entry_with_the_nodes_own_peer_id) {
  test_node a;
  test_node other;
  const uint64_t own = a.node().get_peer_id();
  // Itself, as a peer's list may name it, and another node under its id.
  ASSERT_TRUE(a.node().get_peerlist_manager().append_with_peer_white(loopback_entry(a.port(), own, now() - 10)));
  ASSERT_TRUE(a.node().get_peerlist_manager().append_with_peer_gray(loopback_entry(other.port(), own, now() - 10)));
  log_capture log(1);
  ASSERT_TRUE(a.node().connections_maker());
  // An empty connection list alone would also follow from a dial that failed, so the log is
  // searched for any attempt.
  EXPECT_EQ(std::string::npos, log.text().find("Connecting to ")) << log.text();
  EXPECT_TRUE(a.connections().empty());
}

TEST(p2p_handshake_guard, both_handshake_directions_announce_the_external_port_or_none_when_hidden) {
  constexpr uint32_t listening = 0xffffffff;  // stands for the node's own listening port
  struct row {
    const char* name;
    std::vector<std::string> args;
    uint32_t announced;
  };
  const row rows[] = {
      {"the listening port", {}, listening},
      {"the external port", {"--p2p-external-port=30000"}, 30000},
      {"hidden", {"--hide-my-port"}, 0},
      {"hidden, with an external port", {"--hide-my-port", "--p2p-external-port=30000"}, 0},
  };
  for (const row& r : rows) {
    test_node b(r.args);
    ASSERT_TRUE(b.m_initialised) << r.name;
    // The marker can be resolved only once the node is running, as its listening port is not known
    // when the table is written.
    const uint32_t expected = r.announced == listening ? b.port() : r.announced;

    foreign_peer peer;
    ASSERT_TRUE(peer.dial(b.port())) << r.name;
    COMMAND_HANDSHAKE::response response;
    ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(77), response)) << r.name;
    EXPECT_EQ(expected, response.node_data.my_port) << r.name << ": in the answer";

    // Differs from each expected value, including the 0 of the hidden rows, so a handler that
    // never ran cannot pass for a node that announced no port.
    std::atomic<uint32_t> requested{0xfffffffe};
    foreign_peer listener(true);
    listener.m_commands.answer<COMMAND_HANDSHAKE>([&](const auto& req, auto& rsp) {
      requested = req.node_data.my_port;
      rsp = handshake_answer_from(9);
    });
    context_t context;
    ASSERT_TRUE(b.node().get_net_server().connect("127.0.0.1", std::to_string(listener.port()), 5000, context))
        << r.name;
    uint64_t peer_id = 0;
    // The handler stores the port before it fills in its answer, so once this call has succeeded
    // the value is there to read without polling.
    ASSERT_TRUE(b.node().do_handshake_with_peer(peer_id, context)) << r.name;
    EXPECT_EQ(expected, requested.load()) << r.name << ": in the request";
  }
}

TEST(p2p_handshake_guard, after_a_handshake_both_sides_take_packets_above_the_limit_for_strangers) {
  struct row {
    const char* name;
    bool node_dials;
  };
  const row rows[] = {{"the dialling side", true}, {"the accepting side", false}};
  for (const row& r : rows) {
    test_node a;
    // Taken from the node's own configuration, so the body stays 1024 bytes above the limit for
    // strangers if that changes. The assertion after it makes sure the general packet limit is not
    // what gets tested.
    const std::string body(a.node().get_net_server().get_config_object().m_max_packet_size_before_handshake + 1024,
                           'x');
    ASSERT_LT(body.size(), p2p::P2P_DEFAULT_PACKET_MAX_SIZE);
    // Listens only when the node is to dial it; in the other row it is the one that dials.
    foreign_peer peer(r.node_dials);
    if (r.node_dials) {
      peer.m_commands.answer<COMMAND_HANDSHAKE>([&](const auto&, auto& rsp) { rsp = handshake_answer_from(9); });
      context_t context;
      ASSERT_TRUE(a.node().get_net_server().connect("127.0.0.1", std::to_string(peer.port()), 5000, context))
          << r.name;
      uint64_t peer_id = 0;
      ASSERT_TRUE(a.node().do_handshake_with_peer(peer_id, context)) << r.name;
      // Takes over the connection the node opened, so that the notification below can be sent
      // through the peer's context in both rows.
      ASSERT_TRUE(peer.take_incoming()) << r.name;
    } else {
      ASSERT_TRUE(peer.dial(a.port())) << r.name;
      COMMAND_HANDSHAKE::response response;
      ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(77), response)) << r.name;
    }
    ASSERT_LT(0, peer.m_server.get_config_object().notify(peer.m_context.m_connection_id, 2002, body)) << r.name;
    ASSERT_TRUE(eventually([&] { return a.m_payload.notifications().size() == 1; })) << r.name;
    // Equal sizes show that the packet arrived whole, and the connection count that follows shows
    // the node did not drop the sender for it.
    EXPECT_EQ(body.size(), a.m_payload.notifications()[0].size()) << r.name;
    EXPECT_EQ(1u, a.connections().size()) << r.name << ": the connection stays";
  }
}

}  // namespace
}  // namespace p2p_node_tests
