// The endpoint stub the handler starts and ends on: harmless for every call.
#include "sync/sync_test_support.h"

namespace {

using namespace sync_test;

TEST(endpoint_stub, does_nothing_and_says_so) {
  p2p::p2p_endpoint_stub<context_t> stub;
  p2p::i_p2p_endpoint<context_t>& endpoint = stub;
  context_t c;
  set_identity(c, 3);
  std::string response = "untouched";
  EXPECT_FALSE(endpoint.relay_notify_to_all(NOTIFY_NEW_BLOCK::ID, "body", c));
  EXPECT_FALSE(endpoint.invoke_command_to_peer(1001, "body", response, c));
  EXPECT_EQ("untouched", response);
  EXPECT_TRUE(endpoint.invoke_notify_to_peer(NOTIFY_REQUEST_CHAIN::ID, "body", c)) << "a post counts as sent";
  EXPECT_FALSE(endpoint.drop_connection(c));
  endpoint.request_callback(c);
  EXPECT_EQ(0u, endpoint.get_connections_count());
  int visits = 0;
  endpoint.for_each_connection([&](context_t&, uint64_t) {
    ++visits;
    return true;
  });
  EXPECT_EQ(0, visits);
}

// The handler on its own stub (before start-up and after shutdown): relays report false,
// posts true, and nothing reaches a node.
TEST(endpoint_stub, a_handler_without_a_node_relays_nothing_and_posts_succeed) {
  fake_core core;
  handler_t handler(core);
  context_t c;
  NOTIFY_NEW_BLOCK::request block_arg;
  NOTIFY_NEW_TRANSACTIONS::request tx_arg;
  tx_arg.txs.push_back("tx");
  EXPECT_FALSE(handler.relay_block(block_arg, c));
  EXPECT_FALSE(handler.relay_transactions(tx_arg, c));
  NOTIFY_REQUEST_CHAIN::request chain;
  EXPECT_TRUE(handler.post_notify<NOTIFY_REQUEST_CHAIN>(chain, c));

  recording_endpoint endpoint;
  handler.attach_endpoint(&endpoint);
  EXPECT_TRUE(handler.relay_transactions(tx_arg, c));
  handler.attach_endpoint(nullptr);
  EXPECT_FALSE(handler.relay_transactions(tx_arg, c)) << "back on the stub";
  EXPECT_EQ(1u, endpoint.sent.size());
}

}  // namespace
