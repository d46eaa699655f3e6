// Announced blocks and transactions: what reaches the core, what is relayed and to whom, and
// what becomes of a block's transactions when the chain does not keep the block.
#include <stdexcept>

#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

// The sender is peer, and the two further connections show who is left out of a relay. Each test
// delivers messages from peer and looks at what the fake core and the recording endpoint saw.
class relay : public sync_fixture {
protected:
  relay() {
    peer.m_state = context_t::state_normal;
    set_identity(other, 2);
    set_identity(fresh, 3);
    other.m_state = context_t::state_normal;
    // The second value is the peer id. The relay goes by it, so fresh, with 0, gets nothing.
    endpoint.connections = {{&peer, 11}, {&other, 12}, {&fresh, 0}};
  }
  // One block on the core's top with the given number of transactions. The height of 77 does not
  // fit the chain on purpose: it shows whether the field is passed on as it came.
  NOTIFY_NEW_BLOCK::request block_with_txs(size_t txs, uint32_t hop = 5) {
    NOTIFY_NEW_BLOCK::request arg;
    const chain_run run(core.top, 1, 1, txs);
    arg.b = run.entry(0);
    arg.hop = hop;
    arg.current_blockchain_height = 77;
    return arg;
  }
  context_t other;  // handshaken
  context_t fresh;  // handshake not done: peer id 0
};

TEST_F(relay, a_block_that_joins_the_main_chain_goes_to_every_other_handshaken_peer_with_hop_plus_one) {
  const NOTIFY_NEW_BLOCK::request arg = block_with_txs(2, 5);
  EXPECT_EQ(1, deliver<NOTIFY_NEW_BLOCK>(arg));
  // A relay is recorded as one message however many peers it goes to; relayed_to holds the
  // recipients.
  ASSERT_EQ(1u, endpoint.sent.size());
  const sent_message& m = endpoint.sent[0];
  EXPECT_TRUE(m.relay);
  EXPECT_EQ(NOTIFY_NEW_BLOCK::ID, m.command);
  EXPECT_EQ(std::vector<boost::uuids::uuid>{other.m_connection_id}, m.relayed_to) << "not the sender, not unshaken";
  const NOTIFY_NEW_BLOCK::request relayed = from_body<NOTIFY_NEW_BLOCK>(m.body);
  EXPECT_EQ(6u, relayed.hop);
  EXPECT_EQ(77u, relayed.current_blockchain_height) << "passed on unchanged";
  EXPECT_EQ(arg.b.block, relayed.b.block);
  EXPECT_EQ(arg.b.txs, relayed.b.txs);
  // The transactions are taken in before the miner is paused, so the pause covers the block alone.
  // In a batch download it covers the transactions too.
  EXPECT_EQ((std::vector<std::string>{"tx", "tx", "pause", "block", "resume"}), core.events);
  EXPECT_EQ((std::vector<bool>{true, true}), core.txs_kept_by_block);
  EXPECT_EQ(std::vector<bool>{true}, core.blocks_update_template) << "the miner's template is renewed";
  EXPECT_TRUE(endpoint.drops.empty());
}

// What the chain made of the block decides the drop, the relay, the state and whether the
// transactions it brought stay in the pool.
TEST_F(relay, block_outcomes) {
  // dropped, relayed and chain_request say what the peers get to see, txs_stay what the pool
  // keeps, and state where the sender's connection ends up.
  struct row {
    const char* name;
    std::function<void(block_verification_context&)> outcome;
    bool dropped, relayed, chain_request, txs_stay;
    state_t state;
    bool taken_in_meanwhile = false;  // another connection put the block on an alternative chain
  };
  const state_t normal = context_t::state_normal;
  // A block on either chain keeps its transactions in the pool; one that is refused, orphaned or
  // merely known does not. The last row is the exception: the core calls the block known, but it
  // sits on an alternative chain, so its transactions must stay.
  const row rows[] = {
      {"main chain", [](block_verification_context& b) { b.m_added_to_main = true; }, false, true, false, true, normal},
      {"alternative chain", [](block_verification_context&) {}, false, false, false, true, normal},
      {"already known", [](block_verification_context& b) { b.m_already_known = true; }, false, false, false, false,
       normal},
      {"refused", [](block_verification_context& b) { b.m_verification_failed = true; }, true, false, false, false,
       normal},
      {"orphaned", [](block_verification_context& b) { b.m_orphaned = true; }, false, false, true, false,
       context_t::state_synchronizing},
      {"already known on an alternative chain", [](block_verification_context& b) { b.m_already_known = true; },
       false, false, false, true, normal, true},
  };
  for (const row& r : rows) {
    sync_world w;
    w.peer.m_state = normal;
    w.core.short_history = {make_hash(1), make_hash(2)};
    // The block is put on the alternative chain inside the core's call, just before the outcome is
    // set. The handler can see it there only by asking after the call, not before.
    w.core.on_block = [&r, &w](const blobdata& blob, block_verification_context& bvc) {
      block b;
      if (r.taken_in_meanwhile && parse_and_validate_block_from_blob(blob, b)) w.core.alt_ids.insert(get_block_hash(b));
      r.outcome(bvc);
    };
    // The second transaction was in the pool already: it is never taken out.
    int tx_count = 0;
    // Of the three transactions the second reports that it was not added, so a rollback covers the
    // first and the third.
    w.core.on_tx = [&tx_count](const blobdata&, tx_verification_context& tvc) {
      tvc.m_added_to_pool = ++tx_count != 2;
    };
    const NOTIFY_NEW_BLOCK::request arg = block_with_txs(3);
    EXPECT_EQ(1, w.deliver<NOTIFY_NEW_BLOCK>(arg));
    EXPECT_EQ(r.dropped, w.dropped(w.peer)) << r.name;
    EXPECT_EQ(r.state, w.peer.m_state) << r.name;
    std::vector<int> sends;
    if (r.relayed) sends.push_back(NOTIFY_NEW_BLOCK::ID);
    if (r.chain_request) sends.push_back(NOTIFY_REQUEST_CHAIN::ID);
    EXPECT_EQ(sends, w.endpoint.commands()) << r.name;
    // begin and back are the first and third of three; the second must be absent from the list.
    const std::vector<crypto::hash> rolled_back =
        r.txs_stay ? std::vector<crypto::hash>{}
                   : std::vector<crypto::hash>{get_blob_hash(*arg.b.txs.begin()), get_blob_hash(arg.b.txs.back())};
    EXPECT_EQ(rolled_back, w.core.removed_from_pool) << r.name;
    EXPECT_EQ(0, w.core.pause_depth) << r.name;
    // An orphan means that blocks between the two chains are lacking, so the handler asks its
    // sender, and nobody else, for the chain, starting from its own short history.
    if (r.chain_request) {
      EXPECT_EQ(w.core.short_history, from_body<NOTIFY_REQUEST_CHAIN>(w.endpoint.sent.back().body).block_ids);
      EXPECT_EQ(w.peer.m_connection_id, w.endpoint.sent.back().to);
      EXPECT_TRUE(w.endpoint.callbacks.empty()) << "the chain request goes out at once";
      EXPECT_EQ(0u, w.peer.m_callback_request_count.load());
    }
  }
}

// The third of four transactions fails. The two before it entered the pool for this block and
// leave it again in the same order, the fourth is not looked at, and the block itself never gets
// to the core.
TEST_F(relay, a_failing_transaction_of_a_block_drops_the_peer_and_takes_the_earlier_ones_out_of_the_pool) {
  int tx_count = 0;
  core.on_tx = [&tx_count](const blobdata&, tx_verification_context& tvc) {
    if (++tx_count == 3)
      tvc.m_verification_failed = true;
    else
      tvc.m_added_to_pool = true;
  };
  const NOTIFY_NEW_BLOCK::request arg = block_with_txs(4);
  EXPECT_EQ(1, deliver<NOTIFY_NEW_BLOCK>(arg));
  EXPECT_TRUE(dropped(peer));
  EXPECT_EQ(3u, core.txs_in.size()) << "the fourth is never examined";
  EXPECT_TRUE(core.blocks_in.empty());
  auto it = arg.b.txs.begin();
  const crypto::hash first = get_blob_hash(*it++);
  const crypto::hash second = get_blob_hash(*it);
  EXPECT_EQ((std::vector<crypto::hash>{first, second}), core.removed_from_pool);
  EXPECT_TRUE(endpoint.sent.empty());
}

// The block has no transactions, which leaves just the three events. The resume comes even though
// the exception goes on to the caller.
TEST_F(relay, the_miner_resumes_when_the_core_throws) {
  core.on_block = [](const blobdata&, block_verification_context&) { throw std::runtime_error("disk full"); };
  EXPECT_THROW(deliver<NOTIFY_NEW_BLOCK>(block_with_txs(0)), std::runtime_error);
  EXPECT_EQ(0, core.pause_depth);
  EXPECT_EQ((std::vector<std::string>{"pause", "block", "resume"}), core.events);
}

// In the other states an announcement is neither taken in nor punished: the core sees nothing and
// the peer stays connected.
TEST_F(relay, announcements_count_only_from_a_connection_in_normal_state) {
  const state_t states[] = {context_t::state_befor_handshake, context_t::state_synchronizing, context_t::state_idle};
  for (state_t s : states) {
    sync_world w;
    w.peer.m_state = s;
    NOTIFY_NEW_TRANSACTIONS::request txs;
    txs.txs = {"a"};
    EXPECT_EQ(1, w.deliver<NOTIFY_NEW_BLOCK>(block_with_txs(1)));
    EXPECT_EQ(1, w.deliver<NOTIFY_NEW_TRANSACTIONS>(txs));
    EXPECT_TRUE(w.core.events.empty()) << s;
    EXPECT_TRUE(w.endpoint.sent.empty()) << s;
    EXPECT_TRUE(w.endpoint.drops.empty()) << s;
  }
}

TEST_F(relay, transactions_that_pass_and_are_new_are_relayed_in_order) {
  // "known" passes the check but is neither new to the pool nor worth relaying, so it has to be
  // filtered out of the message without a drop.
  core.on_tx = [](const blobdata& blob, tx_verification_context& tvc) {
    tvc.m_should_be_relayed = blob != "known";
    tvc.m_added_to_pool = tvc.m_should_be_relayed;
  };
  NOTIFY_NEW_TRANSACTIONS::request arg;
  arg.txs = {"a", "known", "b"};
  EXPECT_EQ(1, deliver<NOTIFY_NEW_TRANSACTIONS>(arg));
  ASSERT_EQ(1u, endpoint.sent.size());
  EXPECT_EQ(NOTIFY_NEW_TRANSACTIONS::ID, endpoint.sent[0].command);
  // The two new ones travel in one message and keep their order, with the known one left out
  // between them.
  EXPECT_EQ((std::list<blobdata>{"a", "b"}), from_body<NOTIFY_NEW_TRANSACTIONS>(endpoint.sent[0].body).txs);
  EXPECT_EQ(std::vector<boost::uuids::uuid>{other.m_connection_id}, endpoint.sent[0].relayed_to);
  // Loose transactions are not marked as coming from a block, unlike those that arrive with one.
  EXPECT_EQ((std::vector<bool>{false, false, false}), core.txs_kept_by_block);

  // The earlier message has to go first, or the check for an empty list would fail on it.
  endpoint.clear();
  arg.txs = {"known", "known"};
  EXPECT_EQ(1, deliver<NOTIFY_NEW_TRANSACTIONS>(arg));
  EXPECT_TRUE(endpoint.sent.empty()) << "nothing new, nothing sent";
}

// "good" was fit to be relayed, yet nothing goes out: the relay waits until the whole list has
// passed. It stays in the pool, though, whereas transactions that came with a block are taken out
// on a failure.
TEST_F(relay, a_failing_transaction_drops_the_peer_and_nothing_is_relayed) {
  core.on_tx = [](const blobdata& blob, tx_verification_context& tvc) {
    tvc.m_verification_failed = blob == "bad";
    tvc.m_should_be_relayed = tvc.m_added_to_pool = !tvc.m_verification_failed;
  };
  NOTIFY_NEW_TRANSACTIONS::request arg;
  arg.txs = {"good", "bad", "never looked at"};
  EXPECT_EQ(1, deliver<NOTIFY_NEW_TRANSACTIONS>(arg));
  EXPECT_TRUE(dropped(peer));
  EXPECT_EQ((std::vector<blobdata>{"good", "bad"}), core.txs_in);
  EXPECT_TRUE(core.removed_from_pool.empty()) << "a loose transaction that passed stays";
  EXPECT_TRUE(endpoint.sent.empty());
}

TEST_F(relay, what_the_core_or_the_rpc_server_relays_reaches_every_handshaken_peer) {
  // The id matches no connection, so no peer is excluded and even peer, the sender in other tests,
  // is among the recipients. The connection without a handshake is still left out.
  context_t nobody;  // all-zero id
  NOTIFY_NEW_TRANSACTIONS::request arg;
  arg.txs = {"from a wallet"};
  EXPECT_TRUE(handler.relay_transactions(arg, nobody));
  NOTIFY_NEW_BLOCK::request block_arg = block_with_txs(0, 0);
  EXPECT_TRUE(handler.relay_block(block_arg, nobody));
  ASSERT_EQ(2u, endpoint.sent.size());
  for (const sent_message& m : endpoint.sent)
    EXPECT_EQ((std::vector<boost::uuids::uuid>{peer.m_connection_id, other.m_connection_id}), m.relayed_to);
  // A block relayed from this node keeps its hop of 0. The count goes up only when a received
  // announcement is passed on.
  EXPECT_EQ(0u, from_body<NOTIFY_NEW_BLOCK>(endpoint.sent[1].body).hop);
}

}  // namespace
