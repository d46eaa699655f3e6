// The URI map through a real client: body formats, failures and their HTTP outcomes, JSON-RPC
// envelope errors, content types, and the refusal of browser requests to calls that change state.
#include <gtest/gtest.h>

#include "foundation/log_capture.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_tests;

// Sends hand-written requests to a node through an HTTP client and checks the status, reason,
// content type, body and, where it matters, the log, which this helper searches. The rpc_map tests
// share one node with a fixed chain; none of them adds a block, so the block count can be written
// as a constant. Most tests walk a table of rows whose texts are compared exactly. The last test
// opens no connection and puts its question about the Host name to the server object directly.
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

class rpc_map : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_node = new rpc_node();
    // Genesis plus three blocks give the count of 4 expected further down; a test that added a
    // block to this node would break those checks.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s_node->mine());
    s_node->synchronise();
  }
  static void TearDownTestSuite() {
    delete s_node;
    s_node = nullptr;
  }
  static rpc_node* s_node;
};
rpc_node* rpc_map::s_node = nullptr;

TEST_F(rpc_map, json_and_binary_answers_carry_their_content_types) {
  http_client client(s_node->port());
  const http_answer json = client.post("/getinfo", "");
  ASSERT_TRUE(json.ok);
  EXPECT_EQ(200, json.status);
  EXPECT_EQ("application/json", json.field("Content-Type"));
  EXPECT_EQ("OK", json_answer(json.body).str("status")) << "an empty body is an empty request";

  COMMAND_RPC_GET_BLOCKS_FAST::request req;
  // The request names the blocks the caller already has. Genesis is enough for an answer, while an
  // empty list makes the handler fail, as a later test shows.
  req.block_ids.push_back(s_node->c.get_block_id_by_height(0));
  const http_answer bin = client.post("/getblocks.bin", binary_body(req));
  ASSERT_TRUE(bin.ok);
  EXPECT_EQ(200, bin.status);
  // The comparison is exact, and the expected value begins with a space that the JSON type does
  // not have.
  EXPECT_EQ(" application/octet-stream", bin.field("Content-Type"));
  COMMAND_RPC_GET_BLOCKS_FAST::response res;
  ASSERT_TRUE(load_binary(bin.body, res));
  EXPECT_EQ("OK", res.status);
}

TEST_F(rpc_map, bodies_that_do_not_decode_get_404_with_one_error_line) {
  struct row {
    std::string uri;
    std::string body;
    std::string log_text;
  };
  // JSON calls log the failure with the text they received, binary calls only its size:
  // {"txid":"00"} is 13 bytes and "garbage!" is 8. Valid JSON is refused as well when a member has
  // the wrong type or an array stands in place of an object.
  const row rows[] = {
      {"/sendrawtransaction", "tx_as_hex=00", "Failed to parse json: \r\ntx_as_hex=00"},
      {"/start_mining", "{\"threads_count\":\"two\"}", "Failed to parse json: "},
      {"/getheight", "[1]", "Failed to parse json: "},
      {"/getblocks.bin", "", "Failed to parse bin body data, body size=0"},
      {"/get_o_indexes.bin", "{\"txid\":\"00\"}", "Failed to parse bin body data, body size=13"},
      {"/getrandom_outs.bin", "garbage!", "Failed to parse bin body data, body size=8"},
  };
  for (const row& r : rows) {
    http_client client(s_node->port());
    // A new capture for each row, so a match cannot come from an earlier request.
    log_capture log(0);
    const http_answer a = client.post(r.uri, r.body);
    ASSERT_TRUE(a.ok) << r.uri;
    EXPECT_EQ(404, a.status) << r.uri;
    EXPECT_EQ("Not found", a.reason) << r.uri;
    EXPECT_TRUE(has(log.text(), r.log_text)) << r.uri << "\n" << log.text();
  }
}

TEST_F(rpc_map, a_plain_handler_that_fails_gives_500_with_an_empty_body) {
  http_client client(s_node->port());
  log_capture log(0);
  // The body decodes properly but lists no block ids, so the handler itself fails. That gives 500,
  // where a body that cannot be decoded gives 404.
  const http_answer a = client.post("/getblocks.bin", binary_body(COMMAND_RPC_GET_BLOCKS_FAST::request()));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(500, a.status);
  EXPECT_EQ("Internal Server Error", a.reason);
  EXPECT_EQ("", a.body);
  EXPECT_EQ("text/plain", a.field("Content-Type"));
  EXPECT_TRUE(has(log.text(), "Failed to on_get_blocks()"));
}

TEST_F(rpc_map, json_rpc_envelope_errors) {
  struct row {
    std::string body;
    int http_status;
    int64_t code;
    std::string message;
    std::string id_kind;
    std::string id_text;  // a string id, or a number in decimal
  };
  // HTTP 400 is kept for bodies that do not parse, and an array of calls counts as one. Until the
  // envelope has been accepted the id in the answer is 0, even if the request carried 9 or 3. Once
  // the method name is looked up the request's own id comes back, or an empty string if it had
  // none. Names are case-sensitive, so GetBlockCount is not found.
  const row rows[] = {
      {"", 200, -32600, "Invalid Request", "number", "0"},
      {"not json", 400, -32700, "Parse error", "number", "0"},
      {"[{\"method\":\"getblockcount\"}]", 400, -32700, "Parse error", "number", "0"},
      {"{\"id\":9,\"method\":7}", 200, -32600, "Invalid Request", "number", "0"},
      {"{\"id\":9}", 200, -32600, "Invalid Request", "number", "0"},
      {"{\"id\":5,\"method\":\"getblockhash\"}", 200, -32601, "Method not found", "number", "5"},
      {"{\"method\":\"GetBlockCount\"}", 200, -32601, "Method not found", "string", ""},
      {"{\"id\":\"x\",\"method\":\"nope\"}", 200, -32601, "Method not found", "string", "x"},
      {"{\"jsonrpc\":2,\"id\":3,\"method\":\"getblockcount\"}", 200, -32602, "Invalid params", "number", "0"},
      {"{\"id\":4,\"method\":\"getblocktemplate\",\"params\":{\"reserve_size\":\"big\"}}", 200, -32602,
       "Invalid params", "number", "4"},
  };
  http_client client(s_node->port());
  for (const row& r : rows) {
    log_capture log(2);
    const http_answer a = client.post("/json_rpc", r.body);
    ASSERT_TRUE(a.ok) << r.body;
    EXPECT_EQ(r.http_status, a.status) << r.body;
    EXPECT_EQ("application/json", a.field("Content-Type")) << r.body;
    json_answer j(a.body);
    ASSERT_TRUE(j.ok()) << a.body;
    EXPECT_EQ("2.0", j.str("jsonrpc")) << r.body;
    EXPECT_EQ(r.code, j.num("error.code")) << r.body;
    EXPECT_EQ(r.message, j.str("error.message")) << r.body;
    EXPECT_FALSE(j.has("result")) << r.body;
    EXPECT_EQ(r.id_kind, j.kind("id")) << r.body;
    // The kind decides how id_text is read: std::stoll throws on text that is no number, so rows
    // marked "number" need a decimal there.
    if (r.id_kind == "string")
      EXPECT_EQ(r.id_text, j.str("id")) << r.body;
    else
      EXPECT_EQ(std::stoll(r.id_text), j.num("id")) << r.body;
    // The timing line belongs to calls that ran; a request refused at the envelope must not leave
    // one.
    EXPECT_FALSE(has(log.text(), "processed with")) << r.body;
  }
}

TEST_F(rpc_map, json_rpc_ids_come_back_unchanged_and_the_call_is_timed) {
  struct row {
    std::string id;
    std::string kind;
  };
  // An id may be any JSON value, an object included. The loop compares the kind, and the call
  // after it looks inside the returned object.
  const row rows[] = {{"17", "number"}, {"\"abc\"", "string"}, {"{\"a\":1}", "object"}};
  http_client client(s_node->port());
  for (const row& r : rows) {
    log_capture log(2);
    const http_answer a = client.post("/json_rpc", jsonrpc_body("getblockcount", "[]", r.id));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("application/json", a.field("Content-Type"));
    json_answer j(a.body);
    EXPECT_EQ(r.kind, j.kind("id")) << r.id;
    EXPECT_EQ(4, j.num("result.count"));
    EXPECT_EQ("OK", j.str("result.status"));
    EXPECT_FALSE(j.has("error"));
    EXPECT_TRUE(has(log.text(), "/json_rpc[getblockcount] processed with ")) << log.text();
  }
  json_answer object_id(client.post("/json_rpc", jsonrpc_body("getblockcount", "[]", "{\"a\":1}")).body);
  EXPECT_EQ(1, object_id.num("id.a"));
  // Differs from an unknown method without an id, which answers with an empty string in the table
  // of envelope errors.
  json_answer no_id(client.post("/json_rpc", "{\"jsonrpc\":\"1.0\",\"method\":\"getblockcount\"}").body);
  EXPECT_EQ(0, no_id.num("id")) << "a known method without id answers id 0; any jsonrpc text is served";
  EXPECT_EQ(4, no_id.num("result.count"));
}

// Calls that change state are refused to requests a web page can make: any Origin, or a Host
// that names neither the bound address nor localhost. Reading calls are served to everyone.
TEST_F(rpc_map, browser_requests_are_refused_only_where_state_changes) {
  // The port is chosen at run time, so the Host and Origin texts that contain it are built here.
  const std::string port = std::to_string(s_node->port());
  struct row {
    std::string uri;
    std::string body;
    std::vector<std::string> extra;
    std::string host;  // "" for the bound address and port, "-" for no Host line
    int status;
  };
  const std::string stop = "/stop_mining";
  // The parameter is no valid block, so this request could not change the chain even if it were
  // let through.
  const std::string submit = jsonrpc_body("submitblock", "[\"00\"]");
  const row rows[] = {
      {stop, "", {}, "", 200},
      {stop, "", {}, "localhost:" + port, 200},
      {stop, "", {}, "LocalHost", 200},
      {stop, "", {}, "127.0.0.1", 200},
      {stop, "", {}, "-", 200},
      {stop, "", {"Origin: http://127.0.0.1:" + port}, "", 403},
      {stop, "", {"origin: null"}, "", 403},
      {stop, "", {}, "attacker.example:" + port, 403},
      {stop, "", {}, "127.0.0.2:" + port, 403},
      {stop, "", {}, "localhost.attacker.example", 403},
      {"/sendrawtransaction", "{}", {"Origin: http://attacker.example"}, "", 403},
      {"/start_mining", "{}", {}, "attacker.example", 403},
      {"/json_rpc", submit, {"Origin: http://attacker.example"}, "", 403},
      {"/json_rpc", submit, {}, "rebound.example:" + port, 403},
      {"/getheight", "", {"Origin: http://attacker.example"}, "attacker.example", 200},
      {"/mining_status", "", {"Origin: http://attacker.example"}, "", 200},
      {"/json_rpc", jsonrpc_body("getblockcount", "[]"), {"Origin: http://attacker.example"}, "", 200},
  };
  for (const row& r : rows) {
    http_client client(s_node->port());
    const http_answer a = client.post(r.uri, r.body, r.extra, r.host);
    ASSERT_TRUE(a.ok) << r.uri << " " << r.host;
    EXPECT_EQ(r.status, a.status) << r.uri << " host " << r.host << " " << (r.extra.empty() ? "" : r.extra[0]);
    // A refusal carries no body, so nothing of a handler's answer reaches the page.
    if (r.status == 403) {
      EXPECT_EQ("Forbidden", a.reason);
      EXPECT_EQ("", a.body);
    }
  }
}

// Checked on the request record: the tests never listen beyond the loopback address.
TEST(rpc_map_wildcard, a_wildcard_binding_takes_any_address_but_no_other_name) {
  rpc_node n({}, false);
  ASSERT_TRUE(n.rpc.handle_command_line(node_options({"--rpc-bind-ip=0.0.0.0"})));
  struct row {
    std::string host;
    bool from_page;
  };
  // Any full dotted address is accepted, since a wildcard binding has no single address to compare
  // with. "10.1.2" and "0x7f000001" are forms some address parsers accept, but here they count as
  // names and are refused like any name other than localhost.
  const row rows[] = {{"", false},       {"10.1.2.3:23081", false}, {"localhost", false},
                      {"attacker.example", true}, {"10.1.2", true},  {"0x7f000001", true}};
  for (const row& r : rows) {
    keel::net_utils::http::http_request_info query;
    // The host is the only thing filled in; with no Origin set, the result depends on the name
    // alone.
    query.m_header.m_host = r.host;
    EXPECT_EQ(r.from_page, n.rpc.is_request_from_page(query)) << r.host;
  }
}

}  // namespace
