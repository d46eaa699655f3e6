// Chain, pool and output queries through a real client on a node with a 71-block test chain
// and one pooled transaction.
#include <gtest/gtest.h>

#include <set>

#include "foundation/log_capture.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_tests;
using keel::string_tools::pod_to_hex;

// Compares the answers to six queries with what the test reads directly from the core and the
// node's recorded coinbases. Three of the calls answer in JSON; the .bin ones take a serialised
// request struct and return a serialised response. SetUpTestSuite fixes the state that the
// expected numbers rest on: 71 blocks, one pooled transaction and no synchronisation. No test adds
// a block or a transaction, and one that did would upset the counts in the others.
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

class rpc_queries : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_node = new rpc_node();
    // The 70 mined blocks and the genesis block give height 71, with block indexes 0 to 70.
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(s_node->mine());
    // Kept in a static member so that tests can derive its hash and blob for comparison.
    s_pool_tx = s_node->spend(1, 1000000);
    tx_verification_context tvc{};
    ASSERT_TRUE(s_node->c.handle_incoming_tx(tx_to_blob(s_pool_tx), tvc, false));
    // Checked apart from the return value, because the tests below need the transaction to be in
    // the pool and not merely handled without error.
    ASSERT_TRUE(tvc.m_added_to_pool);
  }
  static void TearDownTestSuite() {
    delete s_node;
    s_node = nullptr;
  }
  static rpc_node* s_node;
  static transaction s_pool_tx;
};
rpc_node* rpc_queries::s_node = nullptr;
transaction rpc_queries::s_pool_tx;

TEST_F(rpc_queries, height_and_info_answer_every_key_with_its_type) {
  http_client client(s_node->port());
  json_answer height(client.post("/getheight", "").body);
  EXPECT_EQ("OK", height.str("status"));
  // The height counts blocks and is not the index of the newest one, which is 70.
  EXPECT_EQ(71, height.num("height"));

  json_answer info(client.post("/getinfo", "").body);
  // These keys are checked for presence and type; exact values follow only for those that the
  // fixture determines.
  const char* numbers[] = {"height", "target_height", "difficulty", "tx_count", "tx_pool_size", "alt_blocks_count",
                           "outgoing_connections_count", "incoming_connections_count", "white_peerlist_size",
                           "grey_peerlist_size"};
  for (const char* key : numbers) EXPECT_EQ("number", info.kind(key)) << key;
  EXPECT_EQ("OK", info.str("status"));
  EXPECT_EQ(71, info.num("height"));
  EXPECT_EQ(1, info.num("difficulty"));
  EXPECT_EQ(0, info.num("tx_count")) << "a chain of coinbases only";
  EXPECT_EQ(1, info.num("tx_pool_size"));
  EXPECT_EQ(0, info.num("outgoing_connections_count"));
  EXPECT_EQ(0, info.num("incoming_connections_count"));
}

TEST_F(rpc_queries, blocks_from_the_newest_known_id_on) {
  http_client client(s_node->port());
  struct row {
    std::vector<uint64_t> heights;  // ids sent, newest first
    uint64_t start;
    size_t count;
  };
  // The answer starts at the newest id sent, that block included, and runs to the top. For {40,
  // 12, 0} it starts at 40 and holds 71 - 40 = 31 blocks; the older ids do not change it. For {70,
  // 0} just the top block is left.
  const row rows[] = {{{0}, 0, 71}, {{70, 0}, 70, 1}, {{40, 12, 0}, 40, 31}};
  for (const row& r : rows) {
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    // Appending keeps the order of the row, newest first, with the genesis id last.
    for (uint64_t h : r.heights) req.block_ids.push_back(s_node->c.get_block_id_by_height(h));
    const http_answer a = client.post("/getblocks.bin", binary_body(req));
    ASSERT_EQ(200, a.status);
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    ASSERT_TRUE(load_binary(a.body, res));
    EXPECT_EQ("OK", res.status);
    EXPECT_EQ(r.start, res.start_height);
    EXPECT_EQ(71u, res.current_height);
    ASSERT_EQ(r.count, res.blocks.size()) << r.start;
    block first;
    ASSERT_TRUE(parse_and_validate_block_from_blob(res.blocks.front().block, first));
    // Hashing the parsed blob proves that the right block was sent, which the start height alone
    // would not.
    EXPECT_EQ(s_node->c.get_block_id_by_height(r.start), get_block_hash(first));
    // The chain holds nothing but coinbases, and those travel inside the block blob, so the
    // separate list is empty.
    EXPECT_TRUE(res.blocks.front().txs.empty());
  }
}

TEST_F(rpc_queries, block_requests_without_a_known_id_or_over_the_cap_are_refused_whole) {
  crypto::hash unknown{};
  unknown.data[0] = 7;
  // The lists are an empty one, one with only an unknown id, and one that does contain a known id,
  // that of block 1, but not the genesis id that ends every list served in the test above.
  std::vector<std::list<crypto::hash>> lists = {{}, {unknown}, {unknown, s_node->c.get_block_id_by_height(1)}};
  // The cap's worth of unknown ids plus the genesis id makes a list exactly one over the cap. It
  // ends in genesis like the served lists, so its length is what sets it apart.
  std::list<crypto::hash> too_many(blockchain_storage::MAX_CHAIN_ENTRY_IDS, unknown);
  too_many.push_back(s_node->c.get_block_id_by_height(0));
  lists.push_back(too_many);
  for (const std::list<crypto::hash>& ids : lists) {
    // Each list gets a new connection, so one refusal cannot affect the next request.
    http_client client(s_node->port());
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    req.block_ids = ids;
    const http_answer a = client.post("/getblocks.bin", binary_body(req));
    ASSERT_TRUE(a.ok) << ids.size();
    EXPECT_EQ(500, a.status) << ids.size();
    // A refusal carries no response struct at all, so a client has only the HTTP status to go by.
    EXPECT_EQ("", a.body);
  }
}

TEST_F(rpc_queries, random_outputs_per_amount_and_requests_over_the_caps) {
  http_client client(s_node->port());
  const uint64_t amount = s_node->coinbases.at(0).vout.at(0).amount;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request req;
  // The first amount comes from a real coinbase and so has outputs, while no output on this chain
  // has the amount 7.
  req.amounts = {amount, 7};
  req.outs_count = 3;
  log_capture log(0);
  const http_answer a = client.post("/getrandom_outs.bin", binary_body(req));
  ASSERT_EQ(200, a.status);
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response res;
  ASSERT_TRUE(load_binary(a.body, res));
  EXPECT_EQ("OK", res.status);
  ASSERT_EQ(2u, res.outs.size());
  EXPECT_EQ(amount, res.outs[0].amount);
  EXPECT_FALSE(res.outs[0].outs.empty());
  // outs_count is an upper limit, so one to three outputs are accepted here.
  EXPECT_LE(res.outs[0].outs.size(), 3u);
  std::set<uint64_t> seen;
  // insert() reports false for an index already in the set, so a repeated output fails the test.
  for (const auto& e : res.outs[0].outs) EXPECT_TRUE(seen.insert(e.global_index).second) << "distinct outputs";
  // An amount without outputs still gets its entry, which keeps outs[i] matched to amounts[i].
  EXPECT_EQ(7u, res.outs[1].amount);
  EXPECT_TRUE(res.outs[1].outs.empty());
  EXPECT_TRUE(has(log.text(), "internal error: ofa.outs.size() is empty for amount 7"));

  struct over {
    size_t amounts;
    uint64_t outs_count;
  };
  // Each row goes one past a single cap and leaves the other value at 1, so each cap is tested
  // alone.
  const over rows[] = {{blockchain_storage::MAX_RANDOM_OUTS_AMOUNTS + 1, 1},
                       {1, blockchain_storage::MAX_RANDOM_OUTS_COUNT + 1}};
  for (const over& r : rows) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request big;
    big.amounts.assign(r.amounts, amount);
    big.outs_count = r.outs_count;
    const http_answer refused = client.post("/getrandom_outs.bin", binary_body(big));
    // Unlike an oversized block request, this refusal is an HTTP 200 with the verdict in the
    // status member.
    ASSERT_EQ(200, refused.status);
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response out;
    ASSERT_TRUE(load_binary(refused.body, out));
    EXPECT_EQ("Failed", out.status) << r.amounts << " " << r.outs_count;
    EXPECT_TRUE(out.outs.empty()) << "nothing served partly";
  }
}

TEST_F(rpc_queries, output_indexes_only_for_transactions_of_the_main_chain) {
  http_client client(s_node->port());
  struct row {
    crypto::hash id;
    std::string status;
    size_t count;
  };
  const transaction& cb = s_node->coinbases.at(4);
  // A mined coinbase has one global index for each of its outputs. A pooled transaction has none
  // yet, since indexes are assigned when a block joins the chain, and it is answered like an
  // unknown id.
  const row rows[] = {{get_transaction_hash(cb), "OK", cb.vout.size()},
                      {get_transaction_hash(s_pool_tx), "Failed", 0},
                      {crypto::hash{}, "Failed", 0}};
  for (const row& r : rows) {
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
    req.txid = r.id;
    const http_answer a = client.post("/get_o_indexes.bin", binary_body(req));
    ASSERT_EQ(200, a.status);
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
    ASSERT_TRUE(load_binary(a.body, res));
    EXPECT_EQ(r.status, res.status);
    EXPECT_EQ(r.count, res.o_indexes.size());
  }
}

TEST_F(rpc_queries, transactions_by_id_from_chain_and_pool) {
  http_client client(s_node->port());
  const std::string chain_id = pod_to_hex(get_transaction_hash(s_node->coinbases.at(2)));
  const std::string pool_id = pod_to_hex(get_transaction_hash(s_pool_tx));
  // 64 hex digits make a well-formed 32-byte hash, so this id is reported as missed and not as
  // malformed.
  const std::string unknown_id(64, 'a');
  struct row {
    std::string hashes;  // the JSON list
    std::string status;
    size_t found;
    size_t missed;
  };
  // One bad hash fails the whole request, so the good id beside "zz" returns nothing. 62 and 66
  // digits decode to 31 and 33 bytes, one either side of the required 32.
  const row rows[] = {
      {"[\"" + chain_id + "\",\"" + pool_id + "\",\"" + unknown_id + "\"]", "OK", 2, 1},
      {"[\"" + chain_id + "\",\"zz\"]", "Failed to parse hex representation of transaction hash", 0, 0},
      {"[\"" + std::string(62, '0') + "\"]", "Failed, size of data mismatch", 0, 0},
      {"[\"" + std::string(66, '0') + "\"]", "Failed, size of data mismatch", 0, 0},
  };
  for (const row& r : rows) {
    const http_answer a = client.post("/gettransactions", "{\"txs_hashes\":" + r.hashes + "}");
    ASSERT_EQ(200, a.status);
    json_answer j(a.body);
    EXPECT_EQ(r.status, j.str("status")) << r.hashes;
    // An empty list is left out of the JSON, so its kind reads as empty text. The row's counts
    // matter here only as zero or not zero.
    EXPECT_EQ(r.found ? "array" : "", j.kind("txs_as_hex")) << r.hashes;
    EXPECT_EQ(r.missed ? "array" : "", j.kind("missed_tx")) << r.hashes;
  }
  keel::serialization::portable_storage ps;
  COMMAND_RPC_GET_TRANSACTIONS::response res;
  ASSERT_TRUE(ps.load_from_json(
      client.post("/gettransactions", "{\"txs_hashes\":[\"" + pool_id + "\",\"" + unknown_id + "\"]}").body));
  // Loading the JSON into the response struct gives access to the list elements, so the returned
  // hex and the missed id can be compared exactly.
  ASSERT_TRUE(res.load(ps));
  ASSERT_EQ(1u, res.txs_as_hex.size());
  EXPECT_EQ(keel::string_tools::buff_to_hex_nodelimer(tx_to_blob(s_pool_tx)), res.txs_as_hex.front());
  ASSERT_EQ(1u, res.missed_tx.size());
  EXPECT_EQ(unknown_id, res.missed_tx.front());
}

TEST_F(rpc_queries, all_six_answer_busy_while_the_chain_is_stored_and_normally_before_sync) {
  // Makes the first loop below meaningful: its OK answers then show that these queries do not wait
  // for the sync.
  ASSERT_FALSE(s_node->handler.is_synced());
  struct row {
    std::string uri;
    std::string body;
    bool binary;
  };
  COMMAND_RPC_GET_BLOCKS_FAST::request blocks;
  blocks.block_ids.push_back(s_node->c.get_block_id_by_height(0));
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request outs;
  outs.amounts = {s_node->coinbases.at(0).vout.at(0).amount};
  outs.outs_count = 1;
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request indexes;
  indexes.txid = get_transaction_hash(s_node->coinbases.at(0));
  const row rows[] = {{"/getheight", "", false},
                      {"/getinfo", "", false},
                      {"/gettransactions", "{}", false},
                      {"/getblocks.bin", binary_body(blocks), true},
                      {"/getrandom_outs.bin", binary_body(outs), true},
                      {"/get_o_indexes.bin", binary_body(indexes), true}};
  auto status_of = [](const row& r, const http_answer& a) {
    if (!r.binary) return json_answer(a.body).str("status");
    keel::serialization::portable_storage ps;
    std::string status;
    // Reads the status without knowing the response type. The fallback text equals neither OK nor
    // BUSY, so an unreadable answer fails both checks.
    if (!ps.load_from_binary(a.body) || !ps.get_value("status", status, nullptr)) return std::string("<none>");
    return status;
  };
  http_client client(s_node->port());
  // This pass runs before any storing, which shows that the requests are valid and that a later
  // BUSY comes from the store.
  for (const row& r : rows) EXPECT_EQ("OK", status_of(r, client.post(r.uri, r.body))) << r.uri;
  {
    log_capture quiet(-1);
    storing_loop storing(s_node->c);
    for (const row& r : rows) {
      // Repeated because a single request may fall between two stores and be answered normally.
      const http_answer a = ask_until([&] { return client.post(r.uri, r.body); },
                                      [&](http_answer& x) { return status_of(r, x) == "BUSY"; });
      // BUSY is an ordinary answer with HTTP 200, in the binary calls too.
      EXPECT_EQ(200, a.status) << r.uri;
      EXPECT_EQ("BUSY", status_of(r, a)) << r.uri;
    }
  }
}

}  // namespace
