// Two and three P2P nodes in one process on loopback: handshake, back ping, timed sync, relays,
// self-connections, foreign networks and the diagnostic commands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "foundation/log_capture.h"
#include "foreign_peer.h"

namespace p2p_node_tests {
namespace {

// b has to be built first, because a takes b's bound port on its command line. When
// connections_maker returns, a's dial and handshake are done, so a's side is checked at once. b's
// side is filled in by b's own workers and has to be waited for.
TEST(p2p_node, a_handshake_connects_two_nodes_both_ways_and_the_back_ping_vouches_for_the_dialler) {
  test_node b;
  test_node a({"--add-priority-node=" + b.address()});
  ASSERT_TRUE(a.m_initialised && b.m_initialised);
  // The heights differ from each other and from the default of 1, so each sync record below shows
  // whose data arrived. They are set before the dial because fill_sync_data reads m_height when
  // the handshake asks for it.
  a.m_payload.m_height = 10;
  b.m_payload.m_height = 20;
  ASSERT_TRUE(a.node().connections_maker());

  // Besides its own, a may already hold b's back-ping connection.
  std::vector<test_node::connection_view> a_side;
  // A connection that b opened for its back ping is an incoming one for a. Leaving those out gives
  // what a dialled itself, whatever the timing of the ping.
  for (const auto& c : a.connections())
    if (!c.m_is_income) a_side.push_back(c);
  ASSERT_EQ(1u, a_side.size());
  EXPECT_EQ(b.node().get_peer_id(), a_side[0].peer_id);
  ASSERT_TRUE(eventually([&] {
    const auto b_side = b.connections();
    // A connection that has not handshaken yet shows peer id 0, so finding a's id here means that
    // b has taken the handshake, not just the TCP connection.
    for (const auto& c : b_side)
      if (c.m_is_income && c.peer_id == a.node().get_peer_id()) return true;
    return false;
  }));
  // Each side handed the other's sync data to its protocol, as the first of the connection.
  ASSERT_EQ(1u, a.m_payload.syncs().size());
  EXPECT_EQ(20u, a.m_payload.syncs()[0].height);
  EXPECT_TRUE(a.m_payload.syncs()[0].is_initial);
  ASSERT_TRUE(eventually([&] { return b.m_payload.syncs().size() == 1; }));
  EXPECT_EQ(10u, b.m_payload.syncs()[0].height);
  // The dialler keeps the peer it reached; the accepting side keeps the dialler once its back
  // ping found it at the port it announced.
  EXPECT_TRUE(a.white_has(b.port(), b.node().get_peer_id()));
  ASSERT_TRUE(eventually([&] { return b.white_has(a.port(), a.node().get_peer_id()); }));
}

TEST(p2p_node, a_timed_sync_exchanges_sync_data_and_peer_lists) {
  test_node b;
  test_node c({"--add-priority-node=" + b.address()});
  ASSERT_TRUE(c.node().connections_maker());
  // c has to be on b's white list before a connects, or b would have no entry to pass on. It gets
  // there through b's back ping, which may still be running when connections_maker returns on c's
  // side.
  ASSERT_TRUE(eventually([&] { return b.white_has(c.port(), c.node().get_peer_id()); }));

  test_node a({"--add-priority-node=" + b.address()});
  ASSERT_TRUE(a.node().connections_maker());
  // Set after a's handshake, which carried b's default height of 1. A record of 33 on a's side
  // therefore shows that the timed sync started on the next line has been answered.
  b.m_payload.m_height = 33;
  ASSERT_TRUE(a.node().peer_sync_idle_maker());
  // a learns of c through b, and both ends saw the other's sync data again, not as initial.
  ASSERT_TRUE(eventually([&] { return a.gray_has_port(c.port()) || a.white_has(c.port(), c.node().get_peer_id()); }));
  // (a may have dialled c as well, from what b's handshake answer told it.)
  ASSERT_TRUE(eventually([&] {
    for (const auto& seen : a.m_payload.syncs())
      if (seen.height == 33 && !seen.is_initial) return true;
    return false;
  }));
  ASSERT_TRUE(eventually([&] {
    // b already holds the initial records of c and a, so a filled list proves nothing by itself:
    // the newest record has to be one that is not initial. One copy serves both checks, so they
    // look at the same list.
    const auto seen = b.m_payload.syncs();
    return !seen.empty() && !seen.back().is_initial;
  }));
}

// An entry in an answered list may not be later than the answering peer's own clock. The two rows
// lie one second apart around that limit and share one node. The refused row comes first, so the
// accepted one also shows that the refusal left nothing behind.
TEST(p2p_node, a_timed_sync_answer_listing_a_peer_from_the_peers_future_is_refused_and_closes_the_connection) {
  log_capture log(0);
  test_node a;
  // The peer's clock is 1000 s behind ours.
  const int64_t peer_time = static_cast<int64_t>(time(nullptr)) - 1000;
  struct row {
    const char* name;
    uint32_t listed_port;
    int64_t listed_last_seen;
    bool accepted;
  };
  // With our clock at T the peer reports T - 1000. An entry last seen at T - 999 is in that peer's
  // future, although it is 999 seconds old for us, and is refused. An entry at T - 1000 is taken.
  const row rows[] = {
      {"one second after the peer's clock", 40001, peer_time + 1, false},
      {"at the peer's clock", 40002, peer_time, true},
  };
  uint64_t peer_id = 20;
  for (const row& r : rows) {
    foreign_peer peer(true);
    ++peer_id;
    // This answer gives the real time and lists no peers, so the handshake passes in both rows and
    // leaves the timed sync as the step under test. Its height 4 differs from the 6 sent later,
    // which keeps the two records apart.
    peer.m_commands.answer<COMMAND_HANDSHAKE>([&](const auto&, auto& rsp) {
      rsp.node_data.network_id = p2p::MARLOWEN_NETWORK;
      rsp.node_data.peer_id = peer_id;
      rsp.node_data.local_time = static_cast<uint64_t>(time(nullptr));
      rsp.payload_data.current_height = 4;
    });
    peer.m_commands.answer<COMMAND_TIMED_SYNC>([&](const auto&, auto& rsp) {
      rsp.local_time = static_cast<uint64_t>(peer_time);
      rsp.payload_data.current_height = 6;
      rsp.local_peerlist.push_back(loopback_entry(r.listed_port, 5, r.listed_last_seen));
    });
    context_t context;
    ASSERT_TRUE(a.node().get_net_server().connect("127.0.0.1", std::to_string(peer.port()), 5000, context)) << r.name;
    uint64_t id = 0;
    // Node a has no priority node, so the test does the dialling by hand: connect fills the
    // context, and the handshake then runs over the connection that the context names.
    ASSERT_TRUE(a.node().do_handshake_with_peer(id, context)) << r.name;
    ASSERT_TRUE(a.node().peer_sync_idle_maker());
    // Counts the records that stem from the timed sync answer. The handshake's record has height 4
    // and is marked initial, so it fails both conditions.
    auto timed_syncs = [&] {
      size_t count = 0;
      for (const auto& seen : a.m_payload.syncs())
        if (seen.height == 6 && !seen.is_initial) ++count;
      return count;
    };
    if (!r.accepted) {
      // The timed sync's answer is handled on a worker thread, so the outcome is polled. Once the
      // connection is gone, the checks below make sure that neither the listed peer nor the height
      // of the refused answer was kept.
      ASSERT_TRUE(eventually([&] { return a.connections().empty(); })) << r.name;
      EXPECT_NE(std::string::npos, log.text().find("FOUND FUTURE peerlist for entry 127.0.0.1:" +
                                                   std::to_string(r.listed_port)))
          << r.name;
      EXPECT_FALSE(a.gray_has_port(r.listed_port)) << r.name;
      EXPECT_EQ(0u, timed_syncs()) << r.name;
      continue;
    }
    ASSERT_TRUE(eventually([&] { return timed_syncs() == 1; })) << r.name;
    // Moved onto our clock: seen just now.
    std::list<p2p::peerlist_entry> gray, white;
    a.node().get_peerlist_manager().get_peerlist_full(gray, white);
    ASSERT_EQ(1u, gray.size()) << r.name;
    EXPECT_EQ(r.listed_port, gray.front().adr.port);
    // The entry is moved by the difference between the clocks: ours is T and the peer's T - 1000,
    // so a last_seen of T - 1000 becomes T. The tolerance of 5 seconds covers the time the test
    // itself takes.
    EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(gray.front().last_seen), 5);
    EXPECT_EQ(1u, a.connections().size()) << r.name;
  }
}

TEST(p2p_node, a_relay_reaches_every_handshaken_connection_but_the_excluded_one) {
  test_node b;
  test_node a({"--add-priority-node=" + b.address()});
  test_node c({"--add-priority-node=" + b.address()});
  ASSERT_TRUE(a.node().connections_maker());
  ASSERT_TRUE(c.node().connections_maker());
  ASSERT_TRUE(eventually([&] {
    // b's back pings are outgoing connections, so the m_is_income test keeps them out of the
    // count. Both diallers must have handshaken before the relay starts, since it would pass over
    // one that had not.
    size_t handshaken = 0;
    for (const auto& conn : b.connections())
      if (conn.m_is_income && conn.peer_id != 0) ++handshaken;
    return handshaken == 2;
  }));
  // From b to all but the connection of a.
  keel::net_utils::connection_context_base from_a;
  // Just the connection id is copied into the otherwise default context; that is enough for the
  // relay to recognise the connection it has to leave out.
  for (const auto& conn : b.connections())
    if (conn.peer_id == a.node().get_peer_id()) from_a.m_connection_id = conn.m_connection_id;
  // The fake payload records notification 2002 with its body unchanged, so the text sent here can
  // be compared on the receiving side.
  ASSERT_TRUE(b.node().relay_notify_to_all(2002, "txs", from_a));
  ASSERT_TRUE(eventually([&] { return c.m_payload.notifications().size() == 1; }));
  EXPECT_EQ("txs", c.m_payload.notifications()[0]);
  // A relay with no connection to leave out (the core's) reaches both.
  ASSERT_TRUE(b.node().relay_notify_to_all(2002, "block", keel::net_utils::connection_context_base()));
  // c ends with two notifications, "txs" and "block", and a with one, because the first relay left
  // a out.
  ASSERT_TRUE(eventually([&] { return a.m_payload.notifications().size() == 1 && c.m_payload.notifications().size() == 2; }));
}

// Both ends of this connection belong to a, so the handshake meets the node's own peer id. The
// refusal has to come before the lists are touched, or the node would keep its own address as a
// peer.
TEST(p2p_node, a_node_dialling_itself_finds_out_before_it_lists_anything) {
  test_node a;
  test_node_server::p2p_connection_context context;
  ASSERT_TRUE(a.node().get_net_server().connect("127.0.0.1", std::to_string(a.port()), 5000, context));
  uint64_t peer_id = 0;
  EXPECT_FALSE(a.node().do_handshake_with_peer(peer_id, context));
  EXPECT_EQ(0u, a.node().get_peerlist_manager().get_white_peers_count());
  EXPECT_EQ(0u, a.node().get_peerlist_manager().get_gray_peers_count());
  ASSERT_TRUE(eventually([&] { return a.connections().empty(); }));
}

TEST(p2p_node, handshakes_that_break_the_rules_are_dropped) {
  test_node b;
  struct row {
    const char* name;
    COMMAND_HANDSHAKE::request request;
  };
  COMMAND_HANDSHAKE::request other_network = handshake_from(5);
  // One flipped bit in the first byte makes it a different network. The rest of the request stays
  // as in the handshake that is accepted further down, so the network id is the sole reason for
  // the refusal.
  other_network.node_data.network_id.data[0] ^= 1;
  const row rows[] = {{"another network", other_network}, {"no peer id", handshake_from(0)}};
  for (const row& r : rows) {
    foreign_peer peer;
    ASSERT_TRUE(peer.dial(b.port()));
    COMMAND_HANDSHAKE::response response;
    EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_DESTROYED, peer.call<COMMAND_HANDSHAKE>(r.request, response)) << r.name;
    // b drops the connection on its own threads. Waiting here keeps one row's connection from
    // being counted in the next.
    ASSERT_TRUE(eventually([&] { return b.connections().empty(); })) << r.name;
  }
  // A second handshake on one connection.
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(b.port()));
  COMMAND_HANDSHAKE::response response;
  // The same request goes out twice over one connection. It is answered with 1 the first time and
  // ends in a destroyed connection the second time, so b refuses the repetition and not the
  // content.
  ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(5), response));
  EXPECT_EQ(b.node().get_peer_id(), response.node_data.peer_id);
  EXPECT_EQ(keel::wren::WREN_ERROR_CONNECTION_DESTROYED, peer.call<COMMAND_HANDSHAKE>(handshake_from(5), response));
  ASSERT_TRUE(eventually([&] { return b.connections().empty(); }));
  EXPECT_EQ(0u, b.node().get_peerlist_manager().get_white_peers_count());
}

// One node serves all the rows, and the accepted row has to stay last: it fills the sync records
// and both peer lists, which the refused rows expect to find empty.
TEST(p2p_node, answers_to_our_own_handshake_that_break_the_rules_are_refused) {
  test_node a;
  const int64_t peer_time = static_cast<int64_t>(time(nullptr)) - 1000;
  struct row {
    const char* name;
    uint64_t peer_id;
    int64_t listed_last_seen;
    bool accepted;
    // The default lets rows of the right network stop after four values.
    bool other_network = false;
  };
  const row rows[] = {
      {"no peer id", 0, peer_time, false},
      {"a peer list from the peer's future", 9, peer_time + 1, false},
      {"another network", 9, peer_time, false, true},
      {"good", 9, peer_time, true},
  };
  for (const row& r : rows) {
    foreign_peer peer(true);
    peer.m_commands.answer<COMMAND_HANDSHAKE>([&](const auto&, auto& rsp) {
      rsp.node_data.network_id = p2p::MARLOWEN_NETWORK;
      if (r.other_network) rsp.node_data.network_id.data[0] ^= 1;
      rsp.node_data.peer_id = r.peer_id;
      // A clock 1000 seconds behind ours is no reason for a refusal, as the good row shows. What
      // counts is the listed entry against this time: peer_time + 1 is refused and peer_time
      // passes.
      rsp.node_data.local_time = static_cast<uint64_t>(peer_time);
      rsp.payload_data.current_height = 4;
      rsp.local_peerlist.push_back(loopback_entry(40000, 5, r.listed_last_seen));
    });
    context_t context;
    ASSERT_TRUE(a.node().get_net_server().connect("127.0.0.1", std::to_string(peer.port()), 5000, context)) << r.name;
    uint64_t peer_id = 0;
    // do_handshake_with_peer waits for the answer and judges it before it returns, so the sync
    // records and the lists can be checked directly. The closing of the connection may lag behind
    // and is polled.
    EXPECT_EQ(r.accepted, a.node().do_handshake_with_peer(peer_id, context)) << r.name;
    if (!r.accepted) {
      EXPECT_TRUE(a.m_payload.syncs().empty()) << r.name;
      EXPECT_EQ(0u, a.node().get_peerlist_manager().get_white_peers_count()) << r.name;
      EXPECT_EQ(0u, a.node().get_peerlist_manager().get_gray_peers_count()) << r.name;
      ASSERT_TRUE(eventually([&] { return a.connections().empty(); })) << r.name;
      continue;
    }
    EXPECT_EQ(9u, peer_id);
    EXPECT_EQ(9u, context.peer_id);
    // The peer that a reached itself goes to the white list under the port a dialled. The one that
    // peer merely named, at port 40000, goes to the gray list.
    EXPECT_TRUE(a.white_has(peer.port(), 9));
    EXPECT_TRUE(a.gray_has_port(40000));
    ASSERT_EQ(1u, a.m_payload.syncs().size());
    EXPECT_EQ(4u, a.m_payload.syncs()[0].height);
  }
}

TEST(p2p_node, a_command_whose_body_does_not_load_drops_its_peer) {
  test_node b;
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(b.port()));
  // "peer_id" as text: the record cannot take it.
  keel::serialization::portable_storage storage;
  // The body is put together by hand because a typed request could not carry text in a numeric
  // field. peer_id sits inside node_data, as it does in the typed records.
  keel::serialization::portable_storage::hsection node_data = storage.open_section("node_data", nullptr, true);
  storage.set_value("peer_id", std::string("five"), node_data);
  std::string body;
  storage.store_to_binary(body);
  std::string response;
  // This goes below the typed call, so the raw body is sent as it is. The check accepts whatever
  // negative code comes back, since what matters is that the command fails and that the connection
  // is then dropped.
  EXPECT_GT(0, peer.m_server.get_config_object().invoke(peer.m_context.m_connection_id, 1001, body, response));
  ASSERT_TRUE(eventually([&] { return b.connections().empty(); }));
}

// The peer dials and sends no handshake. Both commands must still answer on such a connection, and
// both must give the same id as the node itself.
TEST(p2p_node, ping_and_peer_id_answer_anyone) {
  test_node b;
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(b.port()));
  p2p::COMMAND_PING::response pong;
  ASSERT_EQ(1, peer.call<p2p::COMMAND_PING>(p2p::COMMAND_PING::request(), pong));
  EXPECT_EQ("OK", pong.status);
  EXPECT_EQ(b.node().get_peer_id(), pong.peer_id);
  p2p::COMMAND_REQUEST_PEER_ID::response id;
  ASSERT_EQ(1, peer.call<p2p::COMMAND_REQUEST_PEER_ID>(p2p::COMMAND_REQUEST_PEER_ID::request(), id));
  EXPECT_EQ(b.node().get_peer_id(), id.my_id);
}

// ---------------------------------------------------------------------------------------------
// Proof of trust

struct maintainers {
  maintainers() { crypto::generate_keys(pub, sec); }
  // Signs the hash of a 16-byte message: peer_id in bytes 0 to 7 and time in bytes 8 to 15, both
  // in the machine's byte order. The node has to hash the same layout, so a change on one side
  // alone makes the good proofs fail.
  p2p::proof_of_trust proof(uint64_t peer_id, uint64_t time) const {
    p2p::proof_of_trust tr;
    tr.peer_id = peer_id;
    tr.time = time;
    unsigned char message[16];
    std::memcpy(message, &peer_id, 8);
    std::memcpy(message + 8, &time, 8);
    crypto::hash h;
    crypto::cn_fast_hash(message, sizeof(message), h);
    crypto::generate_signature(h, pub, sec, tr.sign);
    return tr;
  }
  crypto::public_key pub;
  crypto::secret_key sec;
};

// check_trust remembers the last accepted time and wants a later one, so the order of the rows
// matters. The good proof sets it to now - 20; after that now - 20 and now - 30 are refused, and
// now - 5 passes and becomes the new limit.
TEST(p2p_node_trust, a_proof_is_good_once_within_its_window_and_for_this_node_only) {
  const maintainers keys;
  test_node a;
  a.node().set_maintainers_pub_key(keys.pub);
  const uint64_t id = a.node().get_peer_id();
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  // At now - 10 this proof is later than the good one at now - 20. If a refused proof moved the
  // last accepted time, the good row would fail, so the table also checks that refusals leave that
  // time alone.
  p2p::proof_of_trust forged = keys.proof(id, now - 10);
  forged.sign.c.data[0] ^= 1;
  struct row {
    const char* name;
    p2p::proof_of_trust proof;
    bool accepted;
  };
  // The two window rows lie 86406 seconds from now, one on each side. The spare 5 seconds keep the
  // later one outside the window even if the clock moves on a little before its check.
  const row rows[] = {
      {"too old", keys.proof(id, now - 86401 - 5), false},
      {"too new", keys.proof(id, now + 86401 + 5), false},
      {"bad signature", forged, false},
      {"another node", keys.proof(id + 1, now - 20), false},
      {"good", keys.proof(id, now - 20), true},
      {"replay", keys.proof(id, now - 20), false},
      {"older than the last", keys.proof(id, now - 30), false},
      {"a later one", keys.proof(id, now - 5), true},
  };
  for (const row& r : rows) EXPECT_EQ(r.accepted, a.node().check_trust(r.proof)) << r.name;

  // The last accepted time survives a restart: the replay stays refused.
  const std::string folder = a.m_dir_path;
  // Stopping stores the state, so it has to come before the second node opens the folder. The
  // object a lives on to the end of the test, because the folder belongs to it.
  a.stop();
  ASSERT_TRUE(a.m_stored);
  test_node again({}, folder);
  // The new node is given the key afresh, while its peer id and the last accepted time come from
  // the folder.
  again.node().set_maintainers_pub_key(keys.pub);
  EXPECT_EQ(id, again.node().get_peer_id());
  EXPECT_FALSE(again.node().check_trust(keys.proof(id, now - 5)));
  // A later proof still passes, so the refusal above is due to the stored time and not to a node
  // that refuses everything.
  EXPECT_TRUE(again.node().check_trust(keys.proof(id, now - 1)));
}

// The asker sends no handshake before its request; the proof alone decides whether it gets an
// answer.
TEST(p2p_node_trust, statistics_need_a_proof_and_a_bad_one_drops_the_asker) {
  const maintainers keys;
  test_node b;
  b.node().set_maintainers_pub_key(keys.pub);
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(b.port()));
  typedef p2p::COMMAND_REQUEST_STAT_INFO_T<dravenholt::core_stat_info> STAT_INFO;
  STAT_INFO::request request;
  request.tr = keys.proof(b.node().get_peer_id(), static_cast<uint64_t>(time(nullptr)));
  STAT_INFO::response response;
  ASSERT_EQ(1, peer.call<STAT_INFO>(request, response));
  EXPECT_EQ(p2p::P2P_NODE_VERSION, response.version);
  // The asker's own connection is the one counted here, and for b it is incoming. The height of 7
  // below comes from fake_core.
  EXPECT_EQ(1u, response.connections_count);
  EXPECT_EQ(1u, response.incoming_connections_count);
  EXPECT_EQ(7u, response.payload_info.blockchain_height);

  p2p::COMMAND_REQUEST_NETWORK_STATE::request replay;
  // The proof was used up by the statistics request. Both commands go by the same last accepted
  // time, so it is refused here although this command has not been sent before.
  replay.tr = request.tr;
  p2p::COMMAND_REQUEST_NETWORK_STATE::response state;
  // No real answer: the drop may come before the handler's empty reply or just after it.
  const int replayed = peer.call<p2p::COMMAND_REQUEST_NETWORK_STATE>(replay, state);
  EXPECT_TRUE(replayed == keel::wren::WREN_ERROR_CONNECTION_DESTROYED || replayed == 1) << replayed;
  // However the call ended, the response must still be in its empty state: no id and no peers
  // given away.
  EXPECT_EQ(0u, state.my_id);
  EXPECT_TRUE(state.connections_list.empty());
  EXPECT_TRUE(state.local_peerlist_white.empty());
  ASSERT_TRUE(eventually([&] { return b.connections().empty(); }));
}

TEST(p2p_node_trust, a_valid_proof_gets_the_network_state_both_lists_and_the_connections) {
  const maintainers keys;
  test_node b;
  b.node().set_maintainers_pub_key(keys.pub);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // The lists are filled directly, with a different port and id in each, so the checks below would
  // notice if the answer mixed up the two.
  b.node().get_peerlist_manager().append_with_peer_white(loopback_entry(40010, 10, now - 60));
  b.node().get_peerlist_manager().append_with_peer_gray(loopback_entry(40011, 11, now - 120));
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(b.port()));
  p2p::COMMAND_REQUEST_NETWORK_STATE::request request;
  request.tr = keys.proof(b.node().get_peer_id(), static_cast<uint64_t>(now));
  p2p::COMMAND_REQUEST_NETWORK_STATE::response state;
  ASSERT_EQ(1, peer.call<p2p::COMMAND_REQUEST_NETWORK_STATE>(request, state));
  EXPECT_EQ(b.node().get_peer_id(), state.my_id);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(state.local_time), 5);
  ASSERT_EQ(1u, state.connections_list.size());
  EXPECT_EQ(1, state.connections_list.front().incoming);
  EXPECT_EQ(0u, state.connections_list.front().id) << "the asker never handshook";
  ASSERT_EQ(1u, state.local_peerlist_white.size());
  EXPECT_EQ(40010u, state.local_peerlist_white.front().adr.port);
  EXPECT_EQ(10u, state.local_peerlist_white.front().id);
  ASSERT_EQ(1u, state.local_peerlist_gray.size());
  EXPECT_EQ(40011u, state.local_peerlist_gray.front().adr.port);
  EXPECT_EQ(1u, b.connections().size()) << "an answered asker keeps its connection";
}

TEST(p2p_node, stopping_closes_every_connection_and_stores_the_state) {
  test_node b;
  test_node a({"--add-priority-node=" + b.address()});
  ASSERT_TRUE(a.node().connections_maker());
  // Without a connection at this point, the empty list after the stop would prove nothing.
  ASSERT_FALSE(a.connections().empty());
  a.stop();
  EXPECT_TRUE(a.m_stored);
  EXPECT_TRUE(a.connections().empty());
  EXPECT_TRUE(boost::filesystem::exists(a.m_dir / "p2pstate.bin"));
  // a has closed its side by the time stop returns, but b learns of it through the network and
  // needs a moment.
  ASSERT_TRUE(eventually([&] { return b.connections().empty(); }));
}

}  // namespace
}  // namespace p2p_node_tests

namespace p2p_node_tests {
namespace {

TEST(p2p_node_start, init_binds_the_chosen_port_and_refuses_bad_peer_addresses) {
  {
    // The capture has to exist before the node, because the binding lines are logged while the
    // node is being constructed.
    log_capture log(0);
    test_node a;
    ASSERT_TRUE(a.m_initialised);
    EXPECT_NE(0u, a.port());
    // This line carries the port that was asked for, 0. The next one carries the port the system
    // chose, which is the one port() returns.
    EXPECT_NE(std::string::npos, log.text().find("Binding on 127.0.0.1:0"));
    EXPECT_NE(std::string::npos, log.text().find("Net service binded on 127.0.0.1:" + std::to_string(a.port())));
  }
  // In order: no port, an empty port, a hexadecimal port, the broadcast address, and two host
  // names where a dotted address is needed.
  const char* bad[] = {"--add-peer=1.2.3.4", "--add-peer=1.2.3.4:", "--add-peer=1.2.3.4:0x50",
                       "--add-peer=255.255.255.255:80", "--seed-node=localhost:80", "--add-priority-node=nohost:1"};
  for (const char* arg : bad) {
    temp_dir dir;
    fake_payload payload;
    // Built without test_node, whose constructor expects init to succeed. Folder, payload and log
    // capture are new for each argument, so a line logged for an earlier one cannot satisfy the
    // check.
    test_node_server node(payload);
    log_capture log(0);
    EXPECT_FALSE(node.init(node_options({"--data-dir=" + dir.str(), "--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0", arg})))
        << arg;
    EXPECT_NE(std::string::npos, log.text().find("Failed to handle command line")) << arg;
  }
}

// test_node leaves the periodic jobs to the tests, so this server is set up by hand and driven by
// run instead.
TEST(p2p_node_start, run_drives_the_idle_jobs_until_the_stop_and_the_state_is_stored_at_the_end) {
  test_node b;
  temp_dir dir;
  fake_payload payload;
  test_node_server a(payload);
  ASSERT_TRUE(a.init(node_options({"--data-dir=" + dir.str(), "--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0",
                                   "--allow-local-ip", "--add-priority-node=" + b.address()})));
  // run blocks until the stop signal and so gets its own thread. Up to the join the checks are
  // EXPECTs: a fatal one would leave the test with the thread still joinable, and destroying such
  // a std::thread terminates the process.
  std::thread runner([&] { a.run(); });
  // The connection maker runs on the first idle tick, about a second in.
  EXPECT_TRUE(eventually([&] {
    for (const auto& c : b.connections())
      if (c.peer_id == a.get_peer_id()) return true;
    return false;
  }));
  // The first periodic store is half an hour away.
  EXPECT_FALSE(boost::filesystem::exists(dir / "p2pstate.bin"));
  a.send_stop_signal();
  // The signal makes run return, and the join makes sure that it has done so before deinit takes
  // the node down.
  runner.join();
  EXPECT_TRUE(a.deinit());
  EXPECT_TRUE(boost::filesystem::exists(dir / "p2pstate.bin"));
  EXPECT_TRUE(eventually([&] { return b.connections().empty(); }));
}

}  // namespace
}  // namespace p2p_node_tests

namespace p2p_node_tests {
namespace {

TEST(p2p_node, incoming_connections_that_never_handshake_are_closed_after_the_wait) {
  test_node b;
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(b.port()));
  COMMAND_HANDSHAKE::response response;
  ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(77), response));
  // A bare socket connects and then says nothing, so b sees a connection on which no handshake
  // arrives.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(b.port()));
  ASSERT_EQ(0, ::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // Limits the recv below to 10 seconds. If the node left the connection open, recv would return
  // -1 after that time and fail the check instead of hanging the test.
  const timeval patience{10, 0};
  ASSERT_EQ(0, ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience)));
  // connect can return before b has registered the connection. Without this wait the drops below
  // could run too early and miss it.
  ASSERT_TRUE(eventually([&] { return b.connections().size() == 2; }));

  EXPECT_EQ(0u, b.node().drop_unintroduced_connections(3600)) << "a new connection has time to introduce itself";
  // With a wait of 0 the silent connection is due at once. The count of 1, with two connections
  // open, shows that the handshaken one was passed over.
  EXPECT_EQ(1u, b.node().drop_unintroduced_connections(0));
  char byte = 0;
  EXPECT_EQ(0, ::recv(silent, &byte, 1, 0)) << "the silent connection was closed";
  ::close(silent);
  ASSERT_TRUE(eventually([&] { return b.connections().size() == 1; }));
  EXPECT_EQ(77u, b.connections().front().peer_id) << "the handshaken one stays";
  EXPECT_EQ(0u, b.node().drop_unintroduced_connections(0));
}

// Here the drop goes through idle_worker and the wait stored in the node. The test checks the
// default of 20 and later sets the wait to 0, so it does not have to sit out the 20 seconds.
TEST(p2p_node, the_idle_job_gives_an_incoming_connection_20_seconds_to_handshake) {
  test_node b;
  EXPECT_EQ(20, b.node().get_incoming_handshake_wait());
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(b.port()));
  ASSERT_EQ(0, ::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  const timeval patience{10, 0};
  ASSERT_EQ(0, ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience)));
  ASSERT_TRUE(eventually([&] { return b.connections().size() == 1; }));

  ASSERT_TRUE(b.node().idle_worker());
  EXPECT_EQ(1u, b.connections().size()) << "a new connection has time to introduce itself";
  b.node().set_incoming_handshake_wait(0);
  ASSERT_TRUE(b.node().idle_worker());
  char byte = 0;
  EXPECT_EQ(0, ::recv(silent, &byte, 1, 0)) << "the idle job closed the silent connection";
  ::close(silent);
  EXPECT_TRUE(eventually([&] { return b.connections().empty(); }));
}

TEST(p2p_node, back_pings_under_way_at_once_are_capped) {
  // A port that takes connections (in the kernel's backlog) and never answers: every back ping
  // to it stays under way.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves the port at 0, so the system picks a free one. getsockname reads it
  // back, and ntohs turns it into the plain number that the handshake announces.
  ASSERT_EQ(0, ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::listen(silent, 128));
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length));
  const uint32_t silent_port = ntohs(address.sin_port);

  // Declared outside the inner block so that it outlives the node. The silent socket is closed
  // after that block too, since closing it earlier would end the pings that have to stay under
  // way.
  log_capture log(2);
  {
    test_node b;
    foreign_peer peer;
    // One handshake more than the cap, each with its own peer id and all announcing the silent
    // port. With a cap of N, rounds 0 to N - 1 use it up and round N exceeds it. That last
    // handshake is still answered with 1; just its back ping is left out.
    for (uint64_t i = 0; i < p2p::P2P_MAX_CONCURRENT_BACK_PINGS + 1; ++i) {
      ASSERT_TRUE(peer.dial(b.port()));
      COMMAND_HANDSHAKE::response response;
      ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(handshake_from(100 + i, silent_port), response)) << i;
    }
    EXPECT_TRUE(eventually([&] { return log.text().find("Too many back pings under way") != std::string::npos; }));
  }
  ::close(silent);
}

}  // namespace
}  // namespace p2p_node_tests
