// The handler on real node cores: two nodes joined by an in-memory link that carries the
// notifications both ways, one behind the other.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/crypto.h"
#include "sync/core_link.h"
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

// Goes through a full download and then one announcement. The handshake only judges the two sides
// and queues work, so the states can be checked before pump carries any message.
TEST(sync_real_core, a_node_behind_downloads_its_peers_chain) {
  test_node a, b;
  // Mined before the link exists, so b can learn of these blocks only through the handshake and
  // the download. Twelve blocks on the genesis block give the height of 13 expected below.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(a.mine());
  core_link link(a, b);
  link.handshake();
  EXPECT_EQ(context_t::state_normal, link.a_side.context.m_state) << "a has b's top, the genesis block";
  EXPECT_EQ(context_t::state_synchronizing, link.b_side.context.m_state);
  link.pump();
  EXPECT_FALSE(link.a_side.dropped || link.b_side.dropped);
  EXPECT_EQ(13u, b.c.get_current_blockchain_height());
  EXPECT_EQ(a.c.get_tail_id(), b.c.get_tail_id());
  EXPECT_EQ(context_t::state_normal, link.b_side.context.m_state);
  EXPECT_TRUE(b.handler.is_synced());
  // No request may be left open once the download ends.
  EXPECT_EQ(context_t::awaiting_nothing, link.b_side.context.m_awaited_answer.load());

  // A block mined afterwards comes as an announcement and is relayed no further than b.
  ASSERT_TRUE(a.mine());
  block top;
  ASSERT_TRUE(a.c.get_block_by_hash(a.c.get_tail_id(), top));
  NOTIFY_NEW_BLOCK::request arg;
  arg.b.block = block_to_blob(top);
  arg.current_blockchain_height = a.c.get_current_blockchain_height();
  // This context's id matches neither side of the link, so the relay excludes nobody and the block
  // goes to b. When b relays it in turn, the link finds its own connection excluded and sends
  // nothing back.
  context_t none;
  ASSERT_TRUE(a.handler.relay_block(arg, none));
  link.pump();
  EXPECT_EQ(a.c.get_tail_id(), b.c.get_tail_id());
}

// A made-up transaction that the pool takes from a block (its inputs cannot be checked).
transaction made_up_tx() {
  // The input is worth 1000000000000 and the output 100000000000, so 900000000000 is left over as
  // the fee. The amounts add up, and only the spent output is made up.
  transaction tx;
  tx.version = 1;
  txin_to_key in;
  in.amount = 1000000000000;
  in.key_offsets = {0};
  crypto::public_key pub;
  crypto::secret_key sec;
  crypto::crypto_ops::generate_keys(pub, sec);
  // Made from a new key pair on each call, so two of these transactions never share a key image
  // and one table row cannot spoil the next. It has to come before sec is reused for the output
  // key.
  crypto::crypto_ops::generate_key_image(pub, sec, in.k_image);
  tx.vin.push_back(in);
  txout_to_key target;
  crypto::crypto_ops::generate_keys(target.key, sec);
  // Built in place: assigning into a variant trips a false uninitialised-use warning of GCC
  // under the thread sanitizer.
  tx.vout.push_back(tx_out{100000000000, txout_target_variant(target)});
  // One input with one key offset takes one list holding one signature. Its content is all zero,
  // as there is no real output to sign for.
  tx.signatures.push_back({crypto::signature{}});
  return tx;
}

// Both rows send a block with one transaction of its own and expect the pool to be empty
// afterwards. They differ in whether the sender is dropped: an orphan is no fault of the peer, a
// refused block is.
TEST(sync_real_core, a_block_the_chain_does_not_keep_takes_its_transactions_out_of_the_pool) {
  test_node n;
  ASSERT_TRUE(n.mine());
  context_t peer;
  set_identity(peer, 5);
  peer.m_state = context_t::state_normal;
  recording_endpoint endpoint;
  n.handler.attach_endpoint(&endpoint);

  struct row {
    const char* name;
    std::function<void(block&)> spoil;
    bool dropped;
  };
  // The second row needs no spoiling: the block follows the tip properly, and its transaction
  // alone gets it refused.
  const row rows[] = {
      {"orphaned", [](block& b) { b.prev_id = make_hash(1234); }, false},
      {"refused: its transaction spends nothing that exists", [](block&) {}, true},
  };
  for (const row& r : rows) {
    endpoint.clear();
    // The orphan of the first row sets the connection to synchronizing, and announcements are
    // ignored in that state, so the second row would test nothing without this.
    peer.m_state = context_t::state_normal;
    const transaction tx = made_up_tx();
    block b = n.next_block();
    // The hash is added before the block is serialised, so that the transaction sent along belongs
    // to the block.
    b.tx_hashes.push_back(get_transaction_hash(tx));
    r.spoil(b);
    NOTIFY_NEW_BLOCK::request arg;
    arg.b.block = block_to_blob(b);
    arg.b.txs.push_back(tx_to_blob(tx));
    std::string out;
    bool handled = false;
    EXPECT_EQ(1, n.handler.handle_invoke_map(true, NOTIFY_NEW_BLOCK::ID, to_body(arg), out, peer, handled));
    EXPECT_EQ(0u, n.c.get_pool_transactions_count()) << r.name;
    EXPECT_EQ(r.dropped, !endpoint.drops.empty()) << r.name;
    // The genesis block and the one mined at the start: neither row's block joined the chain.
    EXPECT_EQ(2u, n.c.get_current_blockchain_height()) << r.name;
  }
}

// Five mined blocks and the genesis block give a total height of 6, with the tail at height 5.
TEST(sync_real_core, chain_requests_are_served_from_the_main_chain) {
  test_node n;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(n.mine());
  recording_endpoint endpoint;
  n.handler.attach_endpoint(&endpoint);
  context_t peer;
  set_identity(peer, 6);
  peer.m_state = context_t::state_normal;

  NOTIFY_REQUEST_CHAIN::request req;
  // Newest first and ending with the genesis block, as an asker lists its own chain. Height 2 is
  // the highest block in common, so the answer starts there and includes it: heights 2, 3, 4 and
  // 5, four ids.
  req.block_ids = {n.c.get_block_id_by_height(2), n.c.get_block_id_by_height(0)};
  std::string out;
  bool handled = false;
  n.handler.handle_invoke_map(true, NOTIFY_REQUEST_CHAIN::ID, to_body(req), out, peer, handled);
  ASSERT_EQ(1u, endpoint.sent.size());
  const auto entry = from_body<NOTIFY_RESPONSE_CHAIN_ENTRY>(endpoint.sent[0].body);
  EXPECT_EQ(2u, entry.start_height);
  EXPECT_EQ(6u, entry.total_height);
  ASSERT_EQ(4u, entry.m_block_ids.size());
  EXPECT_EQ(n.c.get_block_id_by_height(2), entry.m_block_ids.front());
  EXPECT_EQ(n.c.get_tail_id(), entry.m_block_ids.back());

  // Another genesis: no answer, and the asker is dropped.
  endpoint.clear();
  // The last id asked with must be this chain's genesis block; a single unknown id fails that.
  req.block_ids = {make_hash(1)};
  n.handler.handle_invoke_map(true, NOTIFY_REQUEST_CHAIN::ID, to_body(req), out, peer, handled);
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_EQ(1u, endpoint.drops.size());

  // Objects this node does not know are listed as missed, with its height.
  endpoint.clear();
  NOTIFY_REQUEST_GET_OBJECTS::request objects;
  // One unknown and one known block: the unknown one does not spoil the answer, which still
  // carries the other.
  objects.blocks = {make_hash(2), n.c.get_block_id_by_height(1)};
  n.handler.handle_invoke_map(true, NOTIFY_REQUEST_GET_OBJECTS::ID, to_body(objects), out, peer, handled);
  ASSERT_EQ(1u, endpoint.sent.size());
  const auto rsp = from_body<NOTIFY_RESPONSE_GET_OBJECTS>(endpoint.sent[0].body);
  EXPECT_EQ(6u, rsp.current_blockchain_height);
  EXPECT_EQ(1u, rsp.blocks.size());
  EXPECT_EQ(std::list<crypto::hash>{make_hash(2)}, rsp.missed_ids);
}

}  // namespace
