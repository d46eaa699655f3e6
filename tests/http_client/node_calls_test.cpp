// Every typed call against a real node on loopback with a 71-block test chain, through one
// client connected the way the wallet connects it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "dravenholt_core/account_address.h"
#include "foundation/log_capture.h"
#include "rpc/rpc_test_support.h"
#include "storages/http_abstract_invoke.h"

namespace http_client_tests {
namespace {

using namespace rpc_tests;
using keel::net_utils::invoke_http_bin_remote_command2;
using keel::net_utils::invoke_http_json_remote_command2;
using keel::net_utils::http::http_simple_client;

// Runs the node's calls end to end and checks each answer against the node's own core object, read
// directly through s_node->c. The suite builds one node and shares it between its tests, while
// every test gets a new client, connected in SetUp. The chain must stay at 71 blocks for the fixed
// heights to hold, but the transaction pool may grow, so pool checks compare with a count taken at
// the start of the test. Two results matter in each call: the helper's return value tells whether
// the HTTP exchange worked, and the status field carries the node's verdict.
class node_calls : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_node = new rpc_node();
    // 70 mined blocks plus the genesis block give 71, at heights 0 to 70. Tests below rely on
    // these numbers, so changing the loop count means changing them too.
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(s_node->mine());
    s_node->synchronise();
  }
  static void TearDownTestSuite() {
    delete s_node;
    s_node = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(m_client.connect("127.0.0.1", std::to_string(s_node->port()), 200000)); }

  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite. Whatever a test
  // changes on it is seen by the tests that run later.
  static rpc_node* s_node;
  http_simple_client m_client;
};
rpc_node* node_calls::s_node = nullptr;

TEST_F(node_calls, height) {
  COMMAND_RPC_GET_HEIGHT::request req;
  COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(invoke_http_json_remote_command2("/getheight", req, res, m_client, 5000, "GET"));
  EXPECT_EQ("OK", res.status);
  EXPECT_EQ(71u, res.height);
  // A fresh client reaches the node through a URL that names it.
  http_simple_client other;
  COMMAND_RPC_GET_HEIGHT::response again;
  // No connect call precedes this one, so host and port can only come from the URL.
  ASSERT_TRUE(invoke_http_json_remote_command2("http://127.0.0.1:" + std::to_string(s_node->port()) + "/getheight",
                                               req, again, other, 5000, "GET"));
  EXPECT_EQ(71u, again.height);
}

TEST_F(node_calls, blocks_parse_and_follow_the_chain) {
  struct row {
    std::vector<uint64_t> known;  // newest first
    uint64_t start;
    size_t count;
  };
  // The reply starts at the newest known block and includes it. Knowing only height 0 yields
  // heights 0 to 70, which is 71 blocks; knowing 60, 20 and 0 yields 60 to 70, which is 11.
  const row rows[] = {{{0}, 0, 71}, {{60, 20, 0}, 60, 11}};
  for (const row& r : rows) {
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    for (uint64_t h : r.known) req.block_ids.push_back(s_node->c.get_block_id_by_height(h));
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    ASSERT_TRUE(invoke_http_bin_remote_command2("/getblocks.bin", req, res, m_client, 200000, "GET"));
    EXPECT_EQ("OK", res.status);
    EXPECT_EQ(r.start, res.start_height);
    EXPECT_EQ(71u, res.current_height);
    ASSERT_EQ(r.count, res.blocks.size());
    // Counts along with the entries, so a gap, a repeat or a wrong order shows up as a block id
    // mismatch at that height.
    uint64_t height = res.start_height;
    for (const block_complete_entry& entry : res.blocks) {
      block b;
      ASSERT_TRUE(parse_and_validate_block_from_blob(entry.block, b)) << height;
      EXPECT_EQ(s_node->c.get_block_id_by_height(height), get_block_hash(b)) << height;
      EXPECT_TRUE(entry.txs.empty());
      ++height;
    }
  }
}

TEST_F(node_calls, output_indexes_of_a_coinbase) {
  const transaction& cb = s_node->coinbases.at(4);
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
  req.txid = get_transaction_hash(cb);
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
  ASSERT_TRUE(invoke_http_bin_remote_command2("/get_o_indexes.bin", req, res, m_client, 200000, "GET"));
  EXPECT_EQ("OK", res.status);
  std::vector<uint64_t> expected;
  // The expected indexes come straight from the core, so the comparison covers what the trip
  // through the binary encoding does to them.
  ASSERT_TRUE(s_node->c.get_tx_outputs_gindexs(req.txid, expected));
  EXPECT_EQ(cb.vout.size(), res.o_indexes.size());
  EXPECT_EQ(expected, res.o_indexes);

  // The txid is left unset. The call itself still returns true, because a refusal by the node
  // travels in the status of a normal reply.
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request unknown;
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response none;
  ASSERT_TRUE(invoke_http_bin_remote_command2("/get_o_indexes.bin", unknown, none, m_client, 200000, "GET"));
  EXPECT_NE("OK", none.status);
  EXPECT_TRUE(none.o_indexes.empty());
}

TEST_F(node_calls, random_outputs_are_outputs_of_the_chain_with_the_requested_amounts) {
  // Every output of the chain: (amount, global index) to its key.
  std::map<std::pair<uint64_t, uint64_t>, crypto::public_key> outputs;
  std::list<block> genesis;
  ASSERT_TRUE(s_node->c.get_blocks(0, 1, genesis));
  std::vector<transaction> coinbases = s_node->coinbases;
  // The genesis coinbase is added by hand, since its outputs belong to the chain as well and the
  // node may draw them.
  coinbases.push_back(genesis.front().miner_tx);
  for (const transaction& cb : coinbases) {
    std::vector<uint64_t> indexes;
    ASSERT_TRUE(s_node->c.get_tx_outputs_gindexs(get_transaction_hash(cb), indexes));
    // The i-th index belongs to the i-th output of the transaction; at() throws if the core
    // returned fewer indexes than there are outputs.
    for (size_t i = 0; i < cb.vout.size(); ++i)
      outputs[{cb.vout[i].amount, indexes.at(i)}] = boost::get<txout_to_key>(cb.vout[i].target).key;
  }
  const uint64_t first = s_node->coinbases.at(0).vout.at(0).amount;
  const uint64_t second = s_node->coinbases.at(1).vout.back().amount;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request req;
  req.amounts = {first, second};
  req.outs_count = 3;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response res;
  ASSERT_TRUE(invoke_http_bin_remote_command2("/getrandom_outs.bin", req, res, m_client, 200000, "GET"));
  EXPECT_EQ("OK", res.status);
  ASSERT_EQ(2u, res.outs.size());
  EXPECT_EQ(first, res.outs[0].amount);
  EXPECT_EQ(second, res.outs[1].amount);
  for (const auto& for_amount : res.outs) {
    EXPECT_FALSE(for_amount.outs.empty()) << for_amount.amount;
    // Three is an upper limit, as an amount may have fewer outputs to offer; the check above only
    // rules out an empty answer.
    EXPECT_LE(for_amount.outs.size(), 3u);
    // Started afresh for each amount, because a global index identifies an output only together
    // with its amount.
    std::set<uint64_t> seen;
    for (const auto& entry : for_amount.outs) {
      EXPECT_TRUE(seen.insert(entry.global_index).second) << "distinct outputs";
      const auto found = outputs.find({for_amount.amount, entry.global_index});
      ASSERT_NE(outputs.end(), found) << for_amount.amount << " " << entry.global_index;
      EXPECT_EQ(found->second, entry.key);
    }
  }
}

TEST_F(node_calls, a_valid_spend_is_accepted_and_a_bad_blob_refused) {
  // Taken before the spend, so the checks hold whatever other tests left in the shared node's
  // pool.
  const size_t pooled = s_node->c.get_pool_transactions_count();
  const transaction tx = s_node->spend(2, 1000000);
  COMMAND_RPC_SEND_RAW_TX::request req;
  req.tx_as_hex = keel::string_tools::buff_to_hex_nodelimer(tx_to_blob(tx));
  COMMAND_RPC_SEND_RAW_TX::response res;
  ASSERT_TRUE(invoke_http_json_remote_command2("/sendrawtransaction", req, res, m_client, 200000, "GET"));
  EXPECT_EQ("OK", res.status);
  EXPECT_EQ(pooled + 1, s_node->c.get_pool_transactions_count());

  COMMAND_RPC_SEND_RAW_TX::request bad;
  // Well-formed hex for a single byte, which is far too short to be a transaction.
  bad.tx_as_hex = "00";
  COMMAND_RPC_SEND_RAW_TX::response refused;
  log_capture quiet(-1);
  ASSERT_TRUE(invoke_http_json_remote_command2("/sendrawtransaction", bad, refused, m_client, 200000, "GET"));
  EXPECT_NE("OK", refused.status);
  EXPECT_FALSE(refused.status.empty());
  // Still one more than at the start: the accepted spend stays and the refused blob added nothing.
  EXPECT_EQ(pooled + 1, s_node->c.get_pool_transactions_count());
}

TEST_F(node_calls, a_path_the_node_does_not_serve) {
  COMMAND_RPC_GET_HEIGHT::request req;
  COMMAND_RPC_GET_HEIGHT::response res;
  // Has to exist before the call, as the message is looked up in what it captured.
  log_capture log(1);
  // Unlike a refusal in the status field, an HTTP error makes the helper itself return false. The
  // log check then ties that false to the 404 rather than to a lost connection.
  EXPECT_FALSE(invoke_http_json_remote_command2("/no_such_call", req, res, m_client, 5000, "GET"));
  EXPECT_NE(std::string::npos, log.text().find(", wrong response code: 404"));
  // The connection stays usable.
  ASSERT_TRUE(invoke_http_json_remote_command2("/getheight", req, res, m_client, 5000, "GET"));
  EXPECT_EQ("OK", res.status);
}

// Mining changes the chain, so it runs on a node of its own.
TEST(node_calls_mining, start_and_stop) {
  rpc_node node;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(node.mine());
  node.synchronise();
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", std::to_string(node.port()), 5000));
  COMMAND_RPC_START_MINING::request start;
  start.miner_address = get_account_address_as_str(make_account().m_account_address);
  start.threads_count = 1;
  COMMAND_RPC_START_MINING::response started;
  ASSERT_TRUE(invoke_http_json_remote_command2("/start_mining", start, started, client, 5000, "GET"));
  EXPECT_EQ("OK", started.status);
  // Asked of the node directly and without waiting, so mining must already be on when the reply
  // arrives.
  EXPECT_TRUE(node.c.get_miner().is_mining());

  COMMAND_RPC_STOP_MINING::request stop;
  COMMAND_RPC_STOP_MINING::response stopped;
  ASSERT_TRUE(invoke_http_json_remote_command2("/stop_mining", stop, stopped, client, 5000, "GET"));
  EXPECT_EQ("OK", stopped.status);
  EXPECT_FALSE(node.c.get_miner().is_mining());

  // Sent once mining has stopped, so a miner still running cannot be the cause of the refusal.
  COMMAND_RPC_START_MINING::request wrong;
  wrong.miner_address = "nonsense";
  wrong.threads_count = 1;
  COMMAND_RPC_START_MINING::response refused;
  log_capture quiet(-1);
  ASSERT_TRUE(invoke_http_json_remote_command2("/start_mining", wrong, refused, client, 5000, "GET"));
  // The exact text is compared, which pins the refusal to the address and not to some other
  // failure.
  EXPECT_EQ("Failed, wrong address", refused.status);
}

}  // namespace
}  // namespace http_client_tests
