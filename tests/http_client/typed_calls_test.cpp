// The typed node calls against canned answers: what they send, and how they read what comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "foundation/hostile_documents.h"
#include "foundation/log_capture.h"
#include "http_client/scripted_server.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/http_abstract_invoke.h"

namespace http_client_tests {
namespace {

using namespace dravenholt;
using keel::net_utils::http::http_simple_client;
using keel::serialization::portable_storage;

const std::string ok_head = "HTTP/1.1 200 OK\r\n";

// Content-Length is taken from the body itself, so a reader stops at the right byte even when the
// body holds zero bytes. The body {"height":3} gives Content-Length: 12, then a blank line, then
// those 12 bytes.
std::string answer(const std::string& body) {
  return ok_head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

template <class t_record>
std::string binary_of(const t_record& record) {
  // A failed store is reported with EXPECT because the fatal ASSERT macros contain a bare return,
  // which does not compile in a function that returns a string. The caller then still gets
  // whatever is in out.
  portable_storage ps;
  record.store(ps);
  std::string out;
  EXPECT_TRUE(ps.store_to_binary(out));
  return out;
}

// Needs a request with a complete head. The first blank line ends the head, and the 4 skips its
// own characters, so the body starts right behind them. A later blank line inside the body does no
// harm.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// A client connected to a server that answers one request with `reply`.
struct one_call {
  // The script has one connection with two steps, a read and a send, so one object serves one
  // call. A test that makes a second call builds a second one_call. The connect check is an EXPECT
  // because ASSERT cannot be used in a constructor.
  explicit one_call(const std::string& reply) : server({{read_request(), send(reply)}}) {
    EXPECT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000));
  }
  // Waits until the server has recorded exactly one request, then works on a copy of the list. If
  // the wait fails, the test is already marked as failed, and the empty string avoids calling
  // front() on an empty vector.
  std::string request() {
    EXPECT_TRUE(eventually([&] { return server.requests().size() == 1; }));
    const std::vector<std::string> got = server.requests();
    return got.empty() ? std::string() : got.front();
  }
  // Declared before the client, so the server exists when the constructor body asks for its port,
  // and it outlives the client when the object is destroyed.
  scripted_server server;
  http_simple_client client;
};

TEST(typed_calls, empty_lists_send_no_key) {
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response outs_answer;
  outs_answer.status = "OK";
  one_call call(answer(binary_of(outs_answer)));
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request req;
  req.outs_count = 4;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response res;
  ASSERT_TRUE(keel::net_utils::invoke_http_bin_remote_command2("/getrandom_outs.bin", req, res, call.client, 200000));
  EXPECT_EQ("OK", res.status);
  const std::string request = call.request();
  // A find result of 0 means that the request starts with this line. A match further in would not
  // do.
  EXPECT_EQ(0u, request.find("GET /getrandom_outs.bin HTTP/1.1\r\n"));
  portable_storage sent;
  // The sent body is parsed back into a bare storage and not into the request record, so a missing
  // key can be told apart from a key that is present but empty.
  ASSERT_TRUE(sent.load_from_binary(body_of(request)));
  uint64_t count = 0;
  EXPECT_TRUE(sent.get_value("outs_count", count, nullptr));
  EXPECT_EQ(4u, count);
  uint64_t amount = 0;
  // outs_count was found above, so the document itself is readable, and this failure means that
  // the empty amounts list left no entry behind.
  EXPECT_FALSE(sent.get_first_value("amounts", amount, nullptr));

  one_call blocks(answer(binary_of(COMMAND_RPC_GET_BLOCKS_FAST::response())));
  COMMAND_RPC_GET_BLOCKS_FAST::request blocks_req;
  COMMAND_RPC_GET_BLOCKS_FAST::response blocks_res;
  ASSERT_TRUE(keel::net_utils::invoke_http_bin_remote_command2("/getblocks.bin", blocks_req, blocks_res,
                                                               blocks.client, 200000));
  portable_storage blocks_sent;
  ASSERT_TRUE(blocks_sent.load_from_binary(body_of(blocks.request())));
  std::string ids;
  // The same rule for a list that travels as one blob: with no ids the key is left out, not sent
  // as an empty string.
  EXPECT_FALSE(blocks_sent.get_value("block_ids", ids, nullptr));
}

TEST(typed_calls, block_ids_go_out_as_one_blob) {
  one_call call(answer(binary_of(COMMAND_RPC_GET_BLOCKS_FAST::response())));
  COMMAND_RPC_GET_BLOCKS_FAST::request req;
  crypto::hash a{}, b{};
  // The marks sit at opposite ends of the two hashes, in byte 0 of the first and byte 31 of the
  // second. In the joined blob they land at offsets 0 and 63, so a swapped order or a wrong entry
  // size changes the comparison.
  a.data[0] = 1;
  b.data[31] = 2;
  req.block_ids = {a, b};
  COMMAND_RPC_GET_BLOCKS_FAST::response res;
  ASSERT_TRUE(keel::net_utils::invoke_http_bin_remote_command2("/getblocks.bin", req, res, call.client, 200000));
  portable_storage sent;
  ASSERT_TRUE(sent.load_from_binary(body_of(call.request())));
  std::string ids;
  ASSERT_TRUE(sent.get_value("block_ids", ids, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&a), 32) + std::string(reinterpret_cast<const char*>(&b), 32),
            ids);
}

TEST(typed_calls, json_calls_send_a_body_with_get_also_when_empty) {
  one_call call(answer("{\"status\":\"OK\",\"height\":12}"));
  COMMAND_RPC_GET_HEIGHT::request req;
  COMMAND_RPC_GET_HEIGHT::response res;
  ASSERT_TRUE(keel::net_utils::invoke_http_json_remote_command2("/getheight", req, res, call.client, 5000, "GET"));
  // The numbers and the text come from the canned answer, which shows that the response was filled
  // from the body and not left at its defaults.
  EXPECT_EQ(12u, res.height);
  EXPECT_EQ("OK", res.status);
  const std::string request = call.request();
  EXPECT_EQ(0u, request.find("GET /getheight HTTP/1.1\r\n"));
  std::string empty_document;
  // The expected body is made by the serializer with the same request, so the test ties the call
  // to that output without fixing its exact text. The check that it is not empty keeps the
  // comparison from passing on two empty strings.
  keel::serialization::store_t_to_json(req, empty_document, 0, true);
  EXPECT_FALSE(empty_document.empty());
  EXPECT_EQ(empty_document, body_of(request));
}

// One answer that must make the call return false. An empty log_text means that no particular
// message is expected, as in the not_json case.
struct refusal_case {
  const char* name;
  std::string reply;
  std::string log_text;
};

TEST(typed_calls, refusals) {
  COMMAND_RPC_GET_HEIGHT::response numeric_status_answer;
  // The first four cases break at the HTTP level: an error code, a misspelt protocol name, and a
  // 200 head without a length. The last three are sound HTTP answers whose bodies are cut short or
  // hold a value of the wrong kind.
  const refusal_case cases[] = {
      {"not_found", "HTTP/1.1 404 Not found\r\nContent-Length: 0\r\n\r\n",
       "Failed to invoke http request to  /getheight, wrong response code: 404"},
      {"server_error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", ", wrong response code: 500"},
      {"no_status_line", "HTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       "Failed to invoke http request to  /getheight, internal error (null response ptr)"},
      {"broken_response", ok_head + "\r\n", "Failed to invoke http request to  /getheight"},
      {"not_json", answer("{\"status\":"), ""},
      {"status_is_a_number", answer("{\"status\":5}"), "Exception on unserializing: "},
      {"height_is_text", answer("{\"height\":\"12\"}"), "Exception on unserializing: "},
  };
  for (const refusal_case& c : cases) {
    one_call call(c.reply);
    COMMAND_RPC_GET_HEIGHT::request req;
    COMMAND_RPC_GET_HEIGHT::response res;
    // Starts after the client has connected, so the captured text belongs to the call and not to
    // the setup. A new capture for each case keeps one case's message from satisfying the next.
    log_capture log(1);
    EXPECT_FALSE(keel::net_utils::invoke_http_json_remote_command2("/getheight", req, res, call.client, 5000))
        << c.name;
    if (!c.log_text.empty()) {
      EXPECT_NE(std::string::npos, log.text().find(c.log_text)) << c.name << "\n" << log.text();
    }
  }
}

TEST(typed_calls, binary_answers_that_are_not_documents_fail) {
  // Both bodies arrive in a well-formed 200 answer, the empty one with Content-Length: 0. The
  // refusal therefore has to come from reading the body, not from the HTTP exchange.
  for (const std::string& body : {std::string(), std::string("not a document at all")}) {
    one_call call(answer(body));
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
    log_capture quiet(-1);
    EXPECT_FALSE(keel::net_utils::invoke_http_bin_remote_command2("/get_o_indexes.bin", req, res, call.client, 200000));
  }
}

// A hostile node's answer that grows when parsed fails the call with one line, in both forms;
// the keys are ones the record does not read, so nothing but the reader's budget refuses it.
TEST(typed_calls, answers_that_grow_when_parsed_fail_the_call) {
  // The element is written as std::string(1, '\0') because a plain "\0" literal would convert to
  // an empty string and the array would have no element bytes.
  const std::string binary =
      hostile::binary_document("pad", 0x8c, hostile::array_value(2000000, std::string(1, '\0')));
  {
    one_call call(answer(binary));
    log_capture log(0);
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    EXPECT_FALSE(keel::net_utils::invoke_http_bin_remote_command2("/getblocks.bin", req, res, call.client, 200000));
    // Exactly one line is allowed, so a second message about the same refusal, from the reader or
    // from the call around it, fails the test.
    EXPECT_EQ(1u, log.lines().size()) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("portable storage: a document of ")) << log.text();
  }
  {
    // The first {} stands outside the repeated part so that the array does not begin with a comma.
    // With 700000 repeats that makes 700001 empty objects in a little over 2 MB of text.
    one_call call(answer("{\"status\": \"OK\", \"pad\": [{}" + hostile::repeated(",{}", 700000) + "]}"));
    log_capture log(0);
    COMMAND_RPC_GET_HEIGHT::request req;
    COMMAND_RPC_GET_HEIGHT::response res;
    EXPECT_FALSE(keel::net_utils::invoke_http_json_remote_command2("/getheight", req, res, call.client, 200000));
    EXPECT_EQ(1u, log.lines().size()) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("portable storage: a document of ")) << log.text();
  }
}

TEST(typed_calls, an_answer_without_status_leaves_it_as_made) {
  one_call call(answer("{\"height\":3}"));
  COMMAND_RPC_GET_HEIGHT::request req;
  COMMAND_RPC_GET_HEIGHT::response res;
  // The call succeeds although the answer names no status, so success here does not mean that the
  // node said OK. A caller that cares has to look at res.status itself.
  ASSERT_TRUE(keel::net_utils::invoke_http_json_remote_command2("/getheight", req, res, call.client, 5000));
  EXPECT_EQ("", res.status);
  EXPECT_EQ(3u, res.height);
}

// A document with one "outs" section whose blob is `blob`.
std::string outs_answer(const std::string& blob) {
  portable_storage ps;
  ps.set_value("status", std::string("OK"), nullptr);
  portable_storage::hsection section = nullptr;
  // Passing nullptr as the parent puts the section at the root and fills in its handle. The two
  // values below need that handle; with nullptr they would land beside status instead of inside
  // the section.
  EXPECT_TRUE(ps.insert_first_section("outs", section, nullptr));
  ps.set_value("amount", uint64_t(70), section);
  ps.set_value("outs", blob, section);
  std::string out;
  EXPECT_TRUE(ps.store_to_binary(out));
  return out;
}

TEST(typed_calls, random_output_blobs_unpack_and_a_ragged_blob_fails_the_call) {
  std::string blob;
  // An entry is 8 index bytes followed by 32 key bytes, 40 in all, so two entries make 80. The key
  // is filled with the low byte of its index: 5 for the first, 8 for the second.
  for (uint64_t index : {uint64_t(5), uint64_t(0x0102030405060708)}) {
    // Copies the index in the byte order of the machine. The second index has eight different
    // bytes, so a read that is shifted or reversed gives another number.
    blob.append(reinterpret_cast<const char*>(&index), 8);
    blob.append(32, static_cast<char>(index & 0xff));
  }
  {
    one_call call(answer(outs_answer(blob)));
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request req;
    req.amounts = {70};
    req.outs_count = 2;
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response res;
    ASSERT_TRUE(keel::net_utils::invoke_http_bin_remote_command2("/getrandom_outs.bin", req, res, call.client, 200000));
    ASSERT_EQ(1u, res.outs.size());
    EXPECT_EQ(70u, res.outs[0].amount);
    ASSERT_EQ(2u, res.outs[0].outs.size());
    const auto& first = res.outs[0].outs.front();
    const auto& second = res.outs[0].outs.back();
    EXPECT_EQ(5u, first.global_index);
    EXPECT_EQ(0x0102030405060708u, second.global_index);
    // The last byte of the first key and the first byte of the second key lie near the seam
    // between the entries. A wrong entry size or a gap would put some other byte there.
    EXPECT_EQ(5, reinterpret_cast<const unsigned char*>(&first.key)[31]);
    EXPECT_EQ(8, reinterpret_cast<const unsigned char*>(&second.key)[0]);
  }
  {
    // One byte short of two entries: 79 leaves 39 over when divided by 40. The whole call fails;
    // the complete first entry does not rescue it.
    one_call call(answer(outs_answer(blob.substr(0, 79))));
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request req;
    req.amounts = {70};
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response res;
    log_capture log(0);
    EXPECT_FALSE(keel::net_utils::invoke_http_bin_remote_command2("/getrandom_outs.bin", req, res, call.client, 200000));
    EXPECT_NE(std::string::npos,
              log.text().find("size in blob 79 not have not zero modulo for sizeof(value_type) = 40"));
  }
}

TEST(typed_calls, an_index_list_of_the_wrong_kind_fails_the_call) {
  portable_storage ps;
  ps.set_value("status", std::string("OK"), nullptr);
  // The document is valid and the key is the right one, but its list holds a string where the
  // record reads numbers. The failure thus comes from the kind of the element.
  EXPECT_TRUE(ps.insert_first_value("o_indexes", std::string("x"), nullptr));
  std::string body;
  ASSERT_TRUE(ps.store_to_binary(body));
  one_call call(answer(body));
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
  log_capture quiet(-1);
  EXPECT_FALSE(keel::net_utils::invoke_http_bin_remote_command2("/get_o_indexes.bin", req, res, call.client, 200000));
}

// Two threads share one client: each answer is read by the thread whose request it answers, in
// both forms. The answers are long enough to read that the other thread's request, were it let
// in, would start while the first answer is being read.
TEST(typed_calls, the_answer_is_read_before_another_request_can_replace_it) {
  // Describes one wire form. body makes the canned answer for a height on the test's own thread,
  // and call runs on the workers, makes one request through the shared client and hands back the
  // height it read.
  struct shared_call {
    const char* name;
    std::function<std::string(uint64_t)> body;
    std::function<bool(http_simple_client&, uint64_t&)> call;
  };
  // Static, so the lambdas below can use it without capturing it, including those with an empty
  // capture list.
  static constexpr size_t padding = 1000;
  std::string json_pad;
  // The inner parentheses build a std::string first, which lets the comma or the empty literal be
  // joined to it. An element is 112 characters, so 1000 of them with 999 commas come to 112999.
  for (size_t i = 0; i < padding; ++i) json_pad += (i ? "," : "") + ("{\"block\":\"" + std::string(100, 'b') + "\"}");
  const shared_call calls[] = {
      {"json",
       [&](uint64_t height) {
         return "{\"pad\":[" + json_pad + "],\"status\":\"OK\",\"height\":" + std::to_string(height) + "}";
       },
       [](http_simple_client& client, uint64_t& height) {
         COMMAND_RPC_GET_HEIGHT::request req;
         COMMAND_RPC_GET_HEIGHT::response res;
         if (!keel::net_utils::invoke_http_json_remote_command2("/getheight", req, res, client, 5000)) return false;
         height = res.height;
         return true;
       }},
      {"binary",
       [&](uint64_t height) {
         COMMAND_RPC_GET_BLOCKS_FAST::response res;
         res.blocks.resize(padding);
         for (auto& entry : res.blocks) entry.block.assign(100, 'b');
         res.start_height = height;
         res.status = "OK";
         return binary_of(res);
       },
       [](http_simple_client& client, uint64_t& height) {
         COMMAND_RPC_GET_BLOCKS_FAST::request req;
         COMMAND_RPC_GET_BLOCKS_FAST::response res;
         if (!keel::net_utils::invoke_http_bin_remote_command2("/getblocks.bin", req, res, client, 5000)) return false;
         height = res.start_height;
         // The height alone could be right in an answer that was cut or mixed up, so the number of
         // blocks is compared too.
         return res.blocks.size() == padding;
       }},
  };
  constexpr uint64_t calls_per_thread = 50;
  std::vector<uint64_t> every_height;
  // The two workers make 50 calls each, so the heights run from 1 to 100, and the script below has
  // one answer for each call. Changing the number of threads means changing this factor as well.
  for (uint64_t height = 1; height <= 2 * calls_per_thread; ++height) every_height.push_back(height);
  for (const shared_call& c : calls) {
    SCOPED_TRACE(c.name);
    // All the exchanges go over a single connection, in order: read a request, send height 1, read
    // the next, send height 2, and so on. Which thread gets which height is left open.
    script s;
    for (uint64_t height : every_height) {
      s.push_back(read_request());
      s.push_back(send(answer(c.body(height))));
    }
    scripted_server server({s});
    http_simple_client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 5000));
    std::mutex lock;
    std::vector<uint64_t> heights;
    auto worker = [&] {
      for (uint64_t i = 0; i < calls_per_thread; ++i) {
        uint64_t height = 0;
        // A failed call adds no height, so it shows up in the final comparison as a gap.
        if (!c.call(client, height)) continue;
        // Taken after the call has returned, so it guards the vector and nothing else. Taking it
        // earlier would make the threads call the client in turn, and the test would no longer
        // exercise two callers at once.
        std::lock_guard<std::mutex> guard(lock);
        heights.push_back(height);
      }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // The threads finish in any order, so the heights are sorted first. If both threads had read
    // the second answer, the list would hold 2 twice and lack 1.
    std::sort(heights.begin(), heights.end());
    EXPECT_EQ(every_height, heights);
  }
}

}  // namespace
}  // namespace http_client_tests
