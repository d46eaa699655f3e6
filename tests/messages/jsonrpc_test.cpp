// The JSON-RPC envelope: the caller's id echoed with its type, the two answer forms, and
// params read by their kind.
#include <gtest/gtest.h>

#include <string>

#include "foundation/log_capture.h"
#include "message_test_support.h"
#include "net/jsonrpc_structs.h"
#include "rpc/core_rpc_server_commands_defs.h"

using namespace msg_test;
namespace jr = keel::json_rpc;

namespace {

// What the RPC server does with an id: copy it from the request into the answer.
template <class t_params>
std::string answer_count_for(const std::string& request_text) {
  jr::request<t_params> req;
  // A failed load is recorded without stopping, since the function must return a string. The
  // request text in the message tells which case it was.
  EXPECT_TRUE(from_json(request_text, req)) << request_text;
  jr::response<dravenholt::COMMAND_RPC_GETBLOCKCOUNT::response, jr::dummy_error> resp;
  resp.jsonrpc = "2.0";
  // Copies the id together with its kind. Turning it into text here would answer the number 7 with
  // the string "7", and the caller could not match it.
  resp.id = req.id;
  resp.result.count = 3;
  resp.result.status = "OK";
  return to_json(resp);
}

}  // namespace

TEST(jsonrpc, id_is_echoed_with_its_type) {
  struct id_case {
    const char* request_id;  // as the caller writes it; nullptr: no id
    const char* answer_id;   // as the answer carries it
    // An index into the alternatives of the id type, so reordering those alternatives changes the
    // numbers in this table. A missing id gives 0, the same kind as 7.
    size_t kind;             // of the entry the answer stores
  };
  const id_case cases[] = {
      {R"("abc")", R"("abc")", 10},
      {"7", "7", 0},
      {"-7", "-7", 4},
      {"1.5", "1.5", 8},
      {"true", "true", 9},
      {nullptr, "0", 0},
  };
  for (const auto& c : cases) {
    // The id member is added only when the case has one. A nullptr leaves the whole member out,
    // which is not the same as sending a null id.
    const std::string text = std::string(R"({"jsonrpc": "2.0", "method": "getblockcount")") +
                             (c.request_id ? std::string(", \"id\": ") + c.request_id : std::string()) + "}";
    const std::string answer = answer_count_for<dravenholt::COMMAND_RPC_GETBLOCKCOUNT::request>(text);
    // The indent before the key and the comma and line end after the value pin the whole value.
    // Without them a search for 1 would also match 1.5.
    EXPECT_NE(answer.find(std::string("  \"id\": ") + c.answer_id + ",\r\n"), std::string::npos) << answer;

    // The text is loaded a second time because answer_count_for returns the answer and not the
    // request, and the stored kind cannot be seen in the text.
    jr::request<dravenholt::COMMAND_RPC_GETBLOCKCOUNT::request> req;
    ASSERT_TRUE(from_json(text, req));
    EXPECT_EQ(req.id.index(), c.kind) << text;
  }
}

TEST(jsonrpc, object_id_is_echoed_whole) {
  const std::string answer = answer_count_for<dravenholt::COMMAND_RPC_GETBLOCKCOUNT::request>(
      R"({"jsonrpc": "2.0", "id": {"seq": 4, "tag": "x"}, "method": "getblockcount", "params": []})");
  EXPECT_NE(answer.find("  \"id\": {\r\n    \"seq\": 4,\r\n    \"tag\": \"x\"\r\n  },\r\n"), std::string::npos)
      << answer;
}

TEST(jsonrpc, answers_carry_result_or_error_never_both) {
  jr::response<dravenholt::COMMAND_RPC_GETBLOCKCOUNT::response, jr::dummy_error> ok;
  ok.jsonrpc = "2.0";
  ok.result.status = "OK";
  // The whole text is compared, so a stray error member would fail the test. The id was not set
  // and is written as 0, and members come out in alphabetical order whatever the order of
  // assignment.
  EXPECT_EQ(to_json(ok), "{\r\n  \"id\": 0,\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": {\r\n    \"count\": 0,\r\n"
                         "    \"status\": \"OK\"\r\n  }\r\n}");

  jr::response<jr::dummy_result, jr::error> failed;
  failed.jsonrpc = "2.0";
  // The explicit std::string picks the string alternative. A bare literal is a const char*, which
  // can also convert to bool.
  failed.id = std::string("abc");
  failed.error.code = -32601;
  failed.error.message = "Method not found";
  EXPECT_EQ(to_json(failed), "{\r\n  \"error\": {\r\n    \"code\": -32601,\r\n    \"message\": \"Method not found\"\r\n"
                             "  },\r\n  \"id\": \"abc\",\r\n  \"jsonrpc\": \"2.0\"\r\n}");
}

TEST(jsonrpc, block_hash_answer_is_a_plain_string) {
  jr::response<std::string, jr::dummy_error> r;
  r.jsonrpc = "2.0";
  r.id = uint64_t(1);
  // With a string as the result type, the value stands directly under result, with no object or
  // status around it.
  r.result = "00ff";
  EXPECT_EQ(to_json(r), "{\r\n  \"id\": 1,\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": \"00ff\"\r\n}");
}

TEST(jsonrpc, params_by_kind) {
  using by_height = jr::request<dravenholt::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request>;
  by_height with;
  ASSERT_TRUE(from_json(R"({"jsonrpc": "2.0", "id": 1, "method": "getblockheaderbyheight", "params": {"height": 5}})",
                        with));
  EXPECT_EQ(with.method, "getblockheaderbyheight");
  EXPECT_EQ(with.params.height, 5u);
  // Absent params load as well and leave the height at 0, so a handler cannot tell this request
  // from one that asks for height 0.
  by_height without;
  ASSERT_TRUE(from_json(R"({"jsonrpc": "2.0", "id": 1, "method": "getblockheaderbyheight"})", without));
  EXPECT_EQ(without.params.height, 0u);
  // An array where an object is expected counts like absent params: the load succeeds and the 7 is
  // dropped.
  by_height not_object;
  ASSERT_TRUE(from_json(R"({"jsonrpc": "2.0", "method": "getblockheaderbyheight", "params": [7]})", not_object));
  EXPECT_EQ(not_object.params.height, 0u);

  jr::request<dravenholt::COMMAND_RPC_GETBLOCKTEMPLATE::request> tmpl;
  ASSERT_TRUE(from_json(R"({"method": "getblocktemplate", "params": {"reserve_size": 8, "wallet_address": "DVHw"}})",
                        tmpl));
  EXPECT_EQ(tmpl.params.reserve_size, 8u);
  EXPECT_EQ(tmpl.params.wallet_address, "DVHw");

  // With a vector as the params type, the array is read straight into it and keeps its order.
  jr::request<std::vector<uint64_t>> heights;
  ASSERT_TRUE(from_json(R"({"method": "on_getblockhash", "params": [5, 6]})", heights));
  EXPECT_EQ(heights.params, (std::vector<uint64_t>{5, 6}));

  jr::request<dravenholt::COMMAND_RPC_SUBMITBLOCK::request> blobs;
  ASSERT_TRUE(from_json(R"({"method": "submitblock", "params": ["0101", "0202"]})", blobs));
  EXPECT_EQ(blobs.params, (std::vector<std::string>{"0101", "0202"}));
}

TEST(jsonrpc, unconvertible_members_fail_the_load) {
  // One member is at fault in each text: a number for the version, a number for the method, a
  // negative number for an unsigned one, and a string for a number. No conversion between text and
  // numbers is attempted.
  const char* const texts[] = {
      R"({"jsonrpc": 2, "method": "getblockcount"})",
      R"({"jsonrpc": "2.0", "method": 5})",
      R"({"jsonrpc": "2.0", "method": "on_getblockhash", "params": [-1]})",
      R"({"jsonrpc": "2.0", "method": "on_getblockhash", "params": ["5"]})",
  };
  for (const char* text : texts) {
    // A new capture for each text, so the message from one cannot satisfy the check of the next.
    log_capture log(0);
    jr::request<std::vector<uint64_t>> r;
    EXPECT_FALSE(from_json(text, r)) << text;
    EXPECT_NE(log.text().find("Exception on unserializing: "), std::string::npos) << text;
  }
}
