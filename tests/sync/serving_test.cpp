// Answers to the peers' chain and object requests, and the caps on what a request may hold.
#include "foundation/log_capture.h"
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

// Checks how the handler serves other nodes. The fixture scripts what the fake core answers, each
// test delivers requests through the handler, and the verdict comes from what the recording
// endpoint holds afterwards. A served request leaves one message to its asker; a refused one
// leaves a drop and no message.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Seeds run from 1 up, so the ids are distinct and two calls with the same count give equal lists;
// a test can rebuild the expected list instead of keeping it.
std::list<crypto::hash> ids(size_t count) {
  std::list<crypto::hash> out;
  for (size_t i = 0; i < count; ++i) out.push_back(make_hash(i + 1));
  return out;
}

class serving : public sync_fixture {
protected:
  serving() {
    peer.m_state = context_t::state_normal;
    core.supplement.start_height = 4;
    core.supplement.total_height = 9;
    core.supplement.m_block_ids = ids(5);
    core.objects.current_blockchain_height = 9;
    core.objects.missed_ids = ids(2);
  }
};

TEST_F(serving, both_requests_are_answered_to_the_asker_in_any_state_after_the_handshake) {
  const state_t states[] = {context_t::state_normal, context_t::state_synchronizing, context_t::state_idle};
  for (state_t s : states) {
    endpoint.clear();
    peer.m_state = s;
    peer.m_awaited_answer = context_t::awaiting_objects;  // downloading from this peer meanwhile
    NOTIFY_REQUEST_CHAIN::request chain;
    chain.block_ids = ids(3);
    EXPECT_EQ(1, deliver<NOTIFY_REQUEST_CHAIN>(chain));
    EXPECT_EQ(1, deliver<NOTIFY_REQUEST_GET_OBJECTS>(NOTIFY_REQUEST_GET_OBJECTS::request()));
    ASSERT_EQ((std::vector<int>{NOTIFY_RESPONSE_CHAIN_ENTRY::ID, NOTIFY_RESPONSE_GET_OBJECTS::ID}), endpoint.commands());
    for (const sent_message& m : endpoint.sent) {
      EXPECT_FALSE(m.relay);
      EXPECT_EQ(peer.m_connection_id, m.to);
    }
    const auto entry = from_body<NOTIFY_RESPONSE_CHAIN_ENTRY>(endpoint.sent[0].body);
    EXPECT_EQ(4u, entry.start_height);
    EXPECT_EQ(9u, entry.total_height);
    EXPECT_EQ(ids(5), entry.m_block_ids);
    const auto objects = from_body<NOTIFY_RESPONSE_GET_OBJECTS>(endpoint.sent[1].body);
    EXPECT_EQ(9u, objects.current_blockchain_height);
    EXPECT_EQ(ids(2), objects.missed_ids);
    EXPECT_EQ(s, peer.m_state) << "serving changes no state";
    // The wait for this peer's own objects must outlive serving it, or its later answer would
    // count as one nobody asked for.
    EXPECT_EQ(context_t::awaiting_objects, peer.m_awaited_answer.load());
    EXPECT_TRUE(endpoint.drops.empty());
  }
  // endpoint.clear() leaves the core's records alone, so after three rounds back() is the last
  // round's query.
  EXPECT_EQ(ids(3), core.supplement_queries.back());
}

TEST_F(serving, a_request_the_core_cannot_serve_gets_no_answer_and_its_peer_is_dropped) {
  core.supplement_ok = false;
  core.get_objects_ok = false;
  log_capture log(0);
  EXPECT_EQ(1, deliver<NOTIFY_REQUEST_CHAIN>(NOTIFY_REQUEST_CHAIN::request()));
  EXPECT_EQ(1, deliver<NOTIFY_REQUEST_GET_OBJECTS>(NOTIFY_REQUEST_GET_OBJECTS::request()));
  EXPECT_TRUE(endpoint.sent.empty());
  // The endpoint only records a drop, so the second request still arrives and adds its own.
  EXPECT_EQ(2u, endpoint.drops.size());
  EXPECT_TRUE(has(log.text(), "[127.0.0.1:40001 INC]Failed to handle NOTIFY_REQUEST_CHAIN.\n")) << log.text();
  EXPECT_TRUE(has(log.text(), "[127.0.0.1:40001 INC]failed to handle request NOTIFY_REQUEST_GET_OBJECTS, dropping connection\n"))
      << log.text();
}

TEST_F(serving, requests_over_the_caps_drop_the_peer_before_the_core_is_asked) {
  struct row {
    const char* name;
    size_t chain_ids, blocks, txs;
    bool dropped;
  };
  // Each cap is tried at its last allowed value and one above. 200 blocks with 200 transactions
  // pass, 400 ids in all, so the two lists are counted apart.
  const row rows[] = {
      {"10000 chain ids", 10000, 0, 0, false},
      {"10001 chain ids", 10001, 0, 0, true},
      {"200 blocks and 200 transactions", 0, 200, 200, false},
      {"201 blocks", 0, 201, 0, true},
      {"201 transactions", 0, 0, 201, true},
  };
  for (const row& r : rows) {
    sync_world w;
    w.peer.m_state = context_t::state_normal;
    if (r.chain_ids != 0) {
      NOTIFY_REQUEST_CHAIN::request arg;
      arg.block_ids = ids(r.chain_ids);
      w.deliver<NOTIFY_REQUEST_CHAIN>(arg);
      // No query recorded means that 10001 ids were refused before the lookup. The fake core keeps
      // no such record for objects, so those rows rest on the two checks below.
      EXPECT_EQ(r.dropped ? 0u : 1u, w.core.supplement_queries.size()) << r.name;
    } else {
      NOTIFY_REQUEST_GET_OBJECTS::request arg;
      arg.blocks = ids(r.blocks);
      arg.txs = ids(r.txs);
      w.deliver<NOTIFY_REQUEST_GET_OBJECTS>(arg);
    }
    EXPECT_EQ(r.dropped, w.dropped(w.peer)) << r.name;
    EXPECT_EQ(r.dropped ? 0u : 1u, w.endpoint.sent.size()) << r.name;
  }
}

}  // namespace
