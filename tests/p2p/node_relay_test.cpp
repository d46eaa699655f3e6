// Whole nodes (core, synchronisation protocol, P2P node) in one process on loopback: a node behind
// downloads its peer's chain, then a block and a transaction travel from one node to another; the
// height a peer announced counts only while it stays.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "foreign_peer.h"
#include "full_node.h"

namespace p2p_node_tests {
namespace {

using namespace dravenholt;
using p2p_full_nodes::full_node;

TEST(p2p_full_node, a_node_behind_catches_up_and_then_takes_a_relayed_block_and_transaction) {
  full_node a;
  a.mine(MINED_MONEY_UNLOCK_WINDOW + 2);
  const uint64_t a_height = a.c.get_current_blockchain_height();

  full_node b({"--add-priority-node=" + a.address()});
  ASSERT_TRUE(b.p2p_node.connections_maker());
  ASSERT_TRUE(eventually([&] { return b.c.get_current_blockchain_height() == a_height; }, 60000))
      << b.c.get_current_blockchain_height() << " of " << a_height;
  EXPECT_EQ(a.c.get_tail_id(), b.c.get_tail_id());

  // A block a finds goes to b as an announcement.
  block found = a.next_block();
  ASSERT_TRUE(a.c.handle_block_found(found));
  ASSERT_TRUE(eventually([&] { return b.c.get_tail_id() == get_block_hash(found); }, 20000));

  // A transaction a accepted, relayed as the RPC server relays one, lands in b's pool.
  const transaction tx = a.spend_first_coinbase(5000000000);
  tx_verification_context tvc{};
  ASSERT_TRUE(a.c.handle_incoming_tx(tx_to_blob(tx), tvc, false));
  ASSERT_TRUE(tvc.m_should_be_relayed);
  NOTIFY_NEW_TRANSACTIONS::request relay;
  relay.txs.push_back(tx_to_blob(tx));
  dravenholt_connection_context none;
  a.protocol.relay_transactions(relay, none);
  ASSERT_TRUE(eventually([&] { return b.c.get_pool_transactions_count() == 1; }, 20000));
}

TEST(p2p_full_node, the_height_a_peer_announced_stops_counting_once_its_connection_closes) {
  full_node a;
  const uint64_t own = a.c.get_current_blockchain_height();
  foreign_peer peer;
  ASSERT_TRUE(peer.dial(a.p2p_node.get_this_peer_port()));
  COMMAND_HANDSHAKE::request announce = handshake_from(77);
  announce.payload_data.current_height = 1000;
  announce.payload_data.top_id.data[0] = 7;  // a block a does not know
  COMMAND_HANDSHAKE::response response;
  ASSERT_EQ(1, peer.call<COMMAND_HANDSHAKE>(announce, response));
  EXPECT_EQ(1000u, a.c.get_target_blockchain_height());
  EXPECT_FALSE(a.protocol.is_synced());

  peer.m_server.get_config_object().close(peer.m_context.m_connection_id);
  EXPECT_TRUE(eventually([&] { return a.c.get_target_blockchain_height() == own; }))
      << a.c.get_target_blockchain_height();
}

}  // namespace
}  // namespace p2p_node_tests
