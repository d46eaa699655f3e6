// JSON-RPC block, header and template methods through a real client.
#include <gtest/gtest.h>

#include <mutex>

#include "dravenholt_core/account_address.h"
#include "dravenholt_core/serialization/varint.h"
#include "foundation/log_capture.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_tests;
using keel::string_tools::buff_to_hex_nodelimer;
using keel::string_tools::pod_to_hex;

// Calls the block, header and template methods over HTTP and compares the answers with what the
// node's core reports. The rpc_blocks tests share one node, built once with ten mined blocks; some
// of them add blocks, so expectations are computed from the current height. This recorder takes
// the place of the core's protocol handler and keeps the blocks handed over for relaying, which
// lets a test prove that a block was or was not announced. The last test builds a node of its own
// that has not synchronised.
struct recording_protocol : public i_dravenholt_protocol {
  bool relay_block(NOTIFY_NEW_BLOCK::request& arg, dravenholt_connection_context&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    blocks.push_back(arg);
    return true;
  }
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request&, dravenholt_connection_context&) override { return true; }
  size_t count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return blocks.size();
  }
  // back() on an empty vector is undefined, so a caller has to know that a block was relayed; the
  // submit test asserts the count first.
  uint32_t last_hop() {
    std::lock_guard<std::mutex> guard(m_lock);
    return blocks.back().hop;
  }
  // Guards blocks: a relay may arrive on a server thread while the test thread counts.
  std::mutex m_lock;
  std::vector<NOTIFY_NEW_BLOCK::request> blocks;
};

class rpc_blocks : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_node = new rpc_node();
    // Genesis plus ten mined blocks make a height of 11 before any test adds to it.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s_node->mine());
    // Without this step getblocktemplate and submitblock would answer that the core is busy, as
    // the unsynchronised test at the end shows.
    s_node->synchronise();
    // Installed after the mining above, so those blocks do not reach the recorder.
    s_node->c.set_dravenholt_protocol(&s_relays);
    s_address = get_account_address_as_str(make_account().m_account_address);
  }
  static void TearDownTestSuite() {
    // The core gets the node's own handler back before the node is destroyed, so its teardown does
    // not run against the recorder.
    s_node->c.set_dravenholt_protocol(&s_node->handler);
    delete s_node;
    s_node = nullptr;
  }
  // Opens a new connection for each request and expects a JSON content type for errors as well as
  // results. The HTTP status is handed out only when the caller passes a pointer.
  json_answer call(const std::string& method, const std::string& params, int* http_status = nullptr) {
    http_client client(s_node->port());
    const http_answer a = client.post("/json_rpc", jsonrpc_body(method, params));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ("application/json", a.field("Content-Type")) << method;
    if (http_status) *http_status = a.status;
    return json_answer(a.body);
  }
  std::string template_params(uint64_t reserve) {
    return "{\"reserve_size\":" + std::to_string(reserve) + ",\"wallet_address\":\"" + s_address + "\"}";
  }
  // This is the number of blocks, so the top block stands at height() - 1 and height() itself is
  // the first height without a block.
  uint64_t height() { return s_node->c.get_current_blockchain_height(); }

  static rpc_node* s_node;
  // Static, so it outlives the node whose core holds a pointer to it.
  static recording_protocol s_relays;
  static std::string s_address;
};
rpc_node* rpc_blocks::s_node = nullptr;
recording_protocol rpc_blocks::s_relays;
std::string rpc_blocks::s_address;

TEST_F(rpc_blocks, block_count_and_ids_by_height) {
  json_answer count = call("getblockcount", "[]");
  EXPECT_EQ(static_cast<int64_t>(height()), count.num("result.count"));
  EXPECT_EQ("OK", count.str("result.status"));

  json_answer genesis = call("on_getblockhash", "[0]");
  EXPECT_EQ(pod_to_hex(s_node->c.get_block_id_by_height(0)), genesis.str("result"));
  struct row {
    std::string params;
    int64_t code;
    std::string message;
  };
  const std::string h = std::to_string(height());
  // With 11 blocks the valid heights are 0 to 10, so asking for 11 is the smallest request that is
  // too high. The other rows show that exactly one parameter is accepted.
  const row rows[] = {{"[" + h + "]", -2, "To big height: " + h + ", current blockchain height = " + h},
                      {"[]", -1, "Wrong parameters, expected height"},
                      {"[1,2]", -1, "Wrong parameters, expected height"}};
  for (const row& r : rows) {
    int status = 0;
    json_answer j = call("on_getblockhash", r.params, &status);
    // A refusal travels inside the JSON-RPC envelope; the HTTP exchange itself still succeeds.
    EXPECT_EQ(200, status);
    EXPECT_EQ(r.code, j.num("error.code")) << r.params;
    EXPECT_EQ(r.message, j.str("error.message")) << r.params;
    EXPECT_FALSE(j.has("result"));
  }
}

// The offset names the first reserved byte for every reserve size, the two-byte lengths of 128
// to 255 included: a marker written there is the extra nonce's first byte.
TEST_F(rpc_blocks, the_reserved_offset_points_at_the_first_reserved_byte) {
  // 127 is the largest length whose varint takes one byte, 128 the smallest that takes two, and
  // 255 the largest reserve accepted.
  for (uint64_t reserve : {1u, 8u, 127u, 128u, 200u, 255u}) {
    json_answer j = call("getblocktemplate", template_params(reserve));
    ASSERT_EQ("OK", j.str("result.status")) << reserve;
    // The template is for the next block, whose height equals the present number of blocks.
    EXPECT_EQ(static_cast<int64_t>(height()), j.num("result.height"));
    EXPECT_EQ(1, j.num("result.difficulty"));
    std::string blob;
    ASSERT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(j.str("result.blocktemplate_blob"), blob));
    const uint64_t offset = static_cast<uint64_t>(j.num("result.reserved_offset"));
    // Checked before the substr calls, which throw when the offset lies past the end and shorten
    // the result when the length does.
    ASSERT_LE(offset + reserve, blob.size()) << reserve;
    EXPECT_EQ(std::string(reserve, '\0'), blob.substr(offset, reserve)) << reserve;
    // For a reserve of 200 the varint is the two bytes C8 01, so the length starts at offset - 2
    // and the tag stands at offset - 3.
    const std::string length = tools::get_varint_data(reserve);
    EXPECT_EQ(length, blob.substr(offset - length.size(), length.size())) << reserve;
    EXPECT_EQ(char(TX_EXTRA_NONCE), blob[offset - length.size() - 1]) << reserve;

    // Marks both ends of the reserve, so an offset that is off by one in either direction spoils
    // the length, the tag or whatever follows. With a reserve of 1 both writes hit the same byte.
    blob[offset] = '\x5a';
    blob[offset + reserve - 1] = '\x5a';
    block b;
    ASSERT_TRUE(parse_and_validate_block_from_blob(blob, b)) << reserve;
    std::vector<tx_extra_field_variant> fields;
    ASSERT_TRUE(parse_tx_extra(b.miner_tx.extra, fields));
    // The extra holds two fields, the key and then the nonce; boost::get throws if the second is
    // of another type.
    ASSERT_EQ(2u, fields.size());
    const std::string& nonce = boost::get<tx_extra_nonce>(fields[1]).nonce;
    ASSERT_EQ(reserve, nonce.size());
    EXPECT_EQ('\x5a', nonce.front()) << reserve;
    EXPECT_EQ('\x5a', nonce.back()) << reserve;
    const crypto::public_key key = get_tx_pub_key_from_extra(b.miner_tx);
    // Going back from the offset come the length, the one-byte tag and the 32-byte key: for a
    // reserve of 200 the key starts at offset - 35.
    EXPECT_EQ(0, std::memcmp(&key, blob.data() + offset - length.size() - 1 - 32, 32)) << reserve;
  }
  json_answer none = call("getblocktemplate", template_params(0));
  ASSERT_EQ("OK", none.str("result.status"));
  std::string blob;
  ASSERT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(none.str("result.blocktemplate_blob"), blob));
  block b;
  ASSERT_TRUE(parse_and_validate_block_from_blob(blob, b));
  const crypto::public_key key = get_tx_pub_key_from_extra(b.miner_tx);
  // Neither tag nor length stands between the key and the offset here, so 32 is all there is to
  // subtract.
  EXPECT_EQ(0, std::memcmp(&key, blob.data() + none.num("result.reserved_offset") - 32, 32))
      << "without a reserve the offset stands just past the key";
}

TEST_F(rpc_blocks, template_refusals) {
  struct row {
    std::string params;
    int64_t code;
    std::string message;
  };
  // 256 is the first size over the limit and comes with a valid address, so the size alone is
  // refused. An empty address and a malformed one get the same answer.
  const row rows[] = {
      {template_params(256), -3, "To big reserved size, maximum 255"},
      {"{\"reserve_size\":8,\"wallet_address\":\"\"}", -4, "Failed to parse wallet address"},
      {"{\"reserve_size\":8,\"wallet_address\":\"1abc\"}", -4, "Failed to parse wallet address"},
  };
  for (const row& r : rows) {
    json_answer j = call("getblocktemplate", r.params);
    EXPECT_EQ(r.code, j.num("error.code")) << r.params;
    EXPECT_EQ(r.message, j.str("error.message")) << r.params;
  }
}

TEST_F(rpc_blocks, a_submitted_block_joins_the_chain_and_is_relayed) {
  json_answer t = call("getblocktemplate", template_params(8));
  ASSERT_EQ("OK", t.str("result.status"));
  const std::string hex = t.str("result.blocktemplate_blob");
  // Taken before the first template is submitted, so both build on the same parent; the other
  // reserve size makes it a different block.
  json_answer stale = call("getblocktemplate", template_params(4));
  // Other tests share this node and the recorder, so height and relay count are compared with
  // their values at this point.
  const uint64_t before = height();
  const size_t relayed = s_relays.count();

  // The template goes back exactly as it came, with no search for a nonce; the templates of this
  // node carry difficulty 1.
  json_answer ok = call("submitblock", "[\"" + hex + "\"]");
  EXPECT_EQ("OK", ok.str("result.status"));
  EXPECT_EQ(before + 1, height());
  // Has to be an assertion, because last_hop on the next line needs at least one recorded block.
  ASSERT_EQ(relayed + 1, s_relays.count());
  EXPECT_EQ(0u, s_relays.last_hop());

  struct row {
    std::string params;
    int64_t code;
    std::string message;
  };
  // The first row repeats a block already in the chain, and the second is the template whose
  // parent has since been built upon. Both decode and are refused as blocks, while "zz" is not hex
  // and never gets that far. Two parameters or none fail on the count.
  const row rows[] = {
      {"[\"" + hex + "\"]", -7, "Block not accepted"},
      {"[\"" + stale.str("result.blocktemplate_blob") + "\"]", -7, "Block not accepted"},
      {"[\"zz\"]", -6, "Wrong block blob"},
      {"[\"" + hex + "\",\"" + hex + "\"]", -1, "Wrong param"},
      {"[]", -1, "Wrong param"},
  };
  for (const row& r : rows) {
    log_capture quiet(-1);
    json_answer j = call("submitblock", r.params);
    EXPECT_EQ(r.code, j.num("error.code")) << r.params.substr(0, 40);
    EXPECT_EQ(r.message, j.str("error.message"));
  }
  EXPECT_EQ(before + 1, height());
  EXPECT_EQ(relayed + 1, s_relays.count()) << "nothing refused is relayed";
}

TEST_F(rpc_blocks, headers_of_the_top_by_height_and_by_hash) {
  json_answer last = call("getlastblockheader", "[]");
  ASSERT_EQ("OK", last.str("result.status"));
  const char* numbers[] = {"major_version", "minor_version", "timestamp", "nonce", "height", "depth", "difficulty",
                           "reward"};
  // The kinds are checked apart from the values, so a number sent as a string would be noticed.
  for (const char* key : numbers) EXPECT_EQ("number", last.kind(std::string("result.block_header.") + key)) << key;
  EXPECT_EQ("bool", last.kind("result.block_header.orphan_status"));
  EXPECT_EQ("string", last.kind("result.block_header.hash"));
  EXPECT_EQ("string", last.kind("result.block_header.prev_hash"));
  EXPECT_EQ(0, last.num("result.block_header.depth"));
  EXPECT_FALSE(last.flag("result.block_header.orphan_status"));
  EXPECT_EQ(static_cast<int64_t>(height() - 1), last.num("result.block_header.height"));
  block top;
  // The expected values come from the stored block itself and not from a second RPC answer.
  ASSERT_TRUE(s_node->c.get_block_by_hash(s_node->c.get_tail_id(), top));
  EXPECT_EQ(pod_to_hex(get_block_hash(top)), last.str("result.block_header.hash"));
  EXPECT_EQ(pod_to_hex(top.prev_id), last.str("result.block_header.prev_hash"));
  EXPECT_EQ(static_cast<int64_t>(core_rpc_server::get_block_reward(top)), last.num("result.block_header.reward"));

  json_answer genesis = call("getblockheaderbyheight", "{\"height\":0}");
  EXPECT_EQ(pod_to_hex(s_node->c.get_block_id_by_height(0)), genesis.str("result.block_header.hash"));
  EXPECT_EQ(static_cast<int64_t>(s_node->c.get_blockchain_storage().block_difficulty(0)),
            genesis.num("result.block_header.difficulty"));
  // Depth counts the blocks on top: with 11 blocks genesis has 10 above it, and the top block has
  // 0.
  EXPECT_EQ(static_cast<int64_t>(height() - 1), genesis.num("result.block_header.depth"));

  const std::string id3 = pod_to_hex(s_node->c.get_block_id_by_height(3));
  json_answer by_hash = call("getblockheaderbyhash", "{\"hash\":\"" + id3 + "\"}");
  EXPECT_EQ(3, by_hash.num("result.block_header.height"));
  EXPECT_EQ(id3, by_hash.str("result.block_header.hash"));
  EXPECT_FALSE(by_hash.flag("result.block_header.orphan_status"));

  struct row {
    std::string method;
    std::string params;
    int64_t code;
    std::string message;
  };
  const std::string h = std::to_string(height());
  // 62 digits are valid hex but only 31 bytes, one short of a hash, so parsing fails. The 64
  // digits of the other string do parse and fail later, in the lookup.
  const std::string short_hex(62, 'a');
  const std::string unknown(64, 'b');
  const row rows[] = {
      {"getblockheaderbyheight", "{\"height\":" + h + "}", -2,
       "To big height: " + h + ", current blockchain height = " + h},
      {"getblockheaderbyhash", "{\"hash\":\"" + short_hex + "\"}", -1,
       "Failed to parse hex representation of block hash. Hex = " + short_hex + "."},
      {"getblockheaderbyhash", "{\"hash\":\"" + unknown + "\"}", -5,
       "Internal error: can't get block by hash. Hash = " + unknown + "."},
  };
  for (const row& r : rows) {
    json_answer j = call(r.method, r.params);
    EXPECT_EQ(r.code, j.num("error.code")) << r.method;
    EXPECT_EQ(r.message, j.str("error.message")) << r.method;
  }
}

TEST_F(rpc_blocks, an_alternative_block_reports_itself_as_orphan_with_its_own_standing) {
  block alt;
  ASSERT_TRUE(s_node->c.get_block_by_hash(s_node->c.get_block_id_by_height(4), alt));
  alt.timestamp += 1;  // another id on the same parent
  block_verification_context bvc;
  // Goes straight to the core. The block shares its parent with the main chain's block at height
  // 4, so it is kept as a side block: neither added to the main chain nor failed.
  ASSERT_TRUE(s_node->c.handle_incoming_block(block_to_blob(alt), bvc, false));
  ASSERT_FALSE(bvc.m_added_to_main);
  ASSERT_FALSE(bvc.m_verification_failed);
  const std::string id = pod_to_hex(get_block_hash(alt));
  json_answer j = call("getblockheaderbyhash", "{\"hash\":\"" + id + "\"}");
  ASSERT_EQ("OK", j.str("result.status"));
  EXPECT_TRUE(j.flag("result.block_header.orphan_status"));
  EXPECT_EQ(4, j.num("result.block_header.height"));
  // The top is at height() - 1 and this block at 4, which leaves height() - 5; with 11 blocks that
  // is 6.
  EXPECT_EQ(static_cast<int64_t>(height() - 5), j.num("result.block_header.depth"));
  EXPECT_EQ(1, j.num("result.block_header.difficulty"));

  // A side block level with or above the top is buried by nothing.
  block_header_responce header;
  // Three above the block count is four above the top. A plain unsigned subtraction would wrap to
  // a huge number, so the depth has to stop at 0.
  ASSERT_TRUE(s_node->rpc.fill_block_header_responce(alt, true, height() + 3, get_block_hash(alt), 1, header));
  EXPECT_EQ(0u, header.depth);
}

TEST_F(rpc_blocks, while_the_chain_is_stored) {
  log_capture quiet(-1);
  storing_loop storing(s_node->c);
  http_client client(s_node->port());
  struct row {
    std::string method;
    std::string params;
    std::string busy_status;  // a result's status, or empty for an error
    int64_t code;
    std::string message;
  };
  // Two methods report the state as a result status, the others as error -9, some with a full stop
  // in the message and some without. The "00" arguments are no valid block or hash, yet the answer
  // is still busy, so that check comes before the parameters are decoded.
  const row rows[] = {
      {"getblockcount", "[]", "BUSY", 0, ""},
      {"submitblock", "[\"00\"]", "BUSY", 0, ""},
      {"on_getblockhash", "[0]", "", -9, "Core is busy"},
      {"getblocktemplate", template_params(0), "", -9, "Core is busy"},
      {"getlastblockheader", "[]", "", -9, "Core is busy."},
      {"getblockheaderbyhash", "{\"hash\":\"00\"}", "", -9, "Core is busy."},
      {"getblockheaderbyheight", "{\"height\":0}", "", -9, "Core is busy."},
  };
  for (const row& r : rows) {
    // Tells a busy answer from an ordinary one, which can arrive between two stores; ask_until
    // takes it as its condition for repeating the request.
    auto busy = [&](http_answer& a) {
      json_answer j(a.body);
      return r.busy_status.empty() ? j.num("error.code") == r.code : j.str("result.status") == r.busy_status;
    };
    const http_answer a = ask_until([&] { return client.post("/json_rpc", jsonrpc_body(r.method, r.params)); }, busy);
    // The condition above looked at the code or the status alone, so the answer is parsed again
    // here to compare the message too.
    json_answer j(a.body);
    if (r.busy_status.empty()) {
      EXPECT_EQ(r.code, j.num("error.code")) << r.method;
      EXPECT_EQ(r.message, j.str("error.message")) << r.method;
    } else {
      EXPECT_EQ(r.busy_status, j.str("result.status")) << r.method;
    }
  }
}

TEST(rpc_blocks_unsynced, templates_and_submissions_wait_for_the_first_sync) {
  // synchronise() is deliberately not called on this node.
  rpc_node n;
  http_client client(n.port());
  const std::string address = get_account_address_as_str(make_account().m_account_address);
  json_answer t(client.post("/json_rpc", jsonrpc_body("getblocktemplate",
                                                      "{\"reserve_size\":0,\"wallet_address\":\"" + address + "\"}"))
                    .body);
  EXPECT_EQ(-9, t.num("error.code"));
  EXPECT_EQ("Core is busy", t.str("error.message"));
  // "00" is no block, but the answer is BUSY and not a complaint about the blob: the wait for the
  // first sync is checked before decoding.
  json_answer s(client.post("/json_rpc", jsonrpc_body("submitblock", "[\"00\"]")).body);
  EXPECT_EQ("BUSY", s.str("result.status"));
  json_answer c(client.post("/json_rpc", jsonrpc_body("getblockcount", "[]")).body);
  EXPECT_EQ("OK", c.str("result.status")) << "reading calls do not wait";
}

}  // namespace
