// What hostile or careless clients send: bodies that grow when parsed, floods of bad escapes,
// escaped and raw non-ASCII text, null ids. The node refuses the first with one line each, logs
// the second once, and answers in valid UTF-8 JSON with the id the client sent.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "foundation/hostile_documents.h"
#include "foundation/log_capture.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_tests;

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The most a refused body may add to the process's peak: eight times the body and the server's
// copies of it. ThreadSanitizer's shadow memory adds its own multiple of every byte touched.
#if defined(__SANITIZE_THREAD__)
constexpr size_t rss_growth_bound = size_t(256) << 20;
#else
constexpr size_t rss_growth_bound = size_t(64) << 20;
#endif

size_t peak_rss_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

class rpc_outside_input : public shared_rpc_node_suite {};

// 1.9 MB of empty sections once took 139 MiB; now the body is refused like any malformed one.
TEST_F(rpc_outside_input, bodies_that_grow_when_parsed_are_refused) {
  const std::string empty_sections =
      hostile::binary_document("block_ids", 0x8c, hostile::array_value(1900000, std::string(1, '\0')));
  const std::string empty_strings = "{\"txs_hashes\": [\"\"" + hostile::repeated(",\"\"", 600000) + "]}";
  struct row {
    std::string uri;
    std::string body;
    int status;
    std::string caller_line;
  };
  const row rows[] = {
      {"/getblocks.bin", empty_sections, 404, "Failed to parse bin body data, body size="},
      {"/gettransactions", empty_strings, 404, "Failed to parse json: "},
      {"/json_rpc", "{\"method\": \"getblockcount\", \"params\": [\"\"" + hostile::repeated(",\"\"", 600000) + "]}", 400,
       ""},
  };
  for (const row& r : rows) {
    http_client client(s_node->port());
    const size_t peak_before = peak_rss_bytes();
    log_capture log(0);
    const http_answer a = client.post(r.uri, r.body);
    ASSERT_TRUE(a.ok) << r.uri;
    EXPECT_EQ(r.status, a.status) << r.uri;
    EXPECT_LT(peak_rss_bytes() - peak_before, rss_growth_bound) << r.uri;
    const std::string text = log.text();
    EXPECT_EQ(1u, count_of(text, "portable storage: a document of ")) << r.uri << "\n" << text.substr(0, 2000);
    if (!r.caller_line.empty()) {
      EXPECT_TRUE(has(text, r.caller_line)) << r.uri;
    }
    EXPECT_LE(log.lines().size(), 3u) << r.uri << "\n" << text.substr(0, 2000);
  }
}

// Half a million unknown escapes in one request once wrote half a million lines.
TEST_F(rpc_outside_input, a_flood_of_unknown_escapes_writes_one_line) {
  const std::string id = "\"" + hostile::repeated("\\q", 500000) + "\"";
  http_client client(s_node->port());
  log_capture log(0);
  const http_answer a = client.post("/json_rpc", jsonrpc_body("getblockcount", "[]", id));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(200, a.status);
  json_answer j(a.body);
  EXPECT_EQ(std::string(500000, 'q'), j.str("id"));
  EXPECT_EQ(1, j.num("result.count"));
  EXPECT_EQ(1u, count_of(log.text(), "Unknown escape sequence")) << log.text().substr(0, 2000);
  EXPECT_EQ(1u, log.lines().size()) << log.text().substr(0, 2000);
}

// The id comes back as the client sent it, decoded and re-encoded as valid UTF-8 JSON.
TEST_F(rpc_outside_input, answers_are_valid_utf8_and_keep_escaped_text) {
  const std::string fffd = "\xef\xbf\xbd";
  struct row {
    std::string id;        // as sent, inside the quotes
    std::string expected;  // the answer's id text, inside the quotes
  };
  const row rows[] = {
      {"caf\\u00e9", "caf\xc3\xa9"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\\ud83d\\ude00 \\u20ac", "\xf0\x9f\x98\x80 \xe2\x82\xac"},
      {"\\ud800!", fffd + "!"},
      {"del\x7f", "del\\u007f"},
      {"\\u007f", "\\u007f"},
      {"bad\xff\xc0\xaf", "bad" + fffd + fffd + fffd},
      {"cut\xe2\x82", "cut" + fffd + fffd},
  };
  http_client client(s_node->port());
  for (const row& r : rows) {
    for (const std::string& method : {std::string("getblockcount"), std::string("nope")}) {
      const http_answer a = client.post("/json_rpc", jsonrpc_body(method, "[]", "\"" + r.id + "\""));
      ASSERT_TRUE(a.ok) << r.id;
      EXPECT_TRUE(has(a.body, "\"id\": \"" + r.expected + "\"")) << r.id << " -> " << a.body;
    }
  }
}

TEST_F(rpc_outside_input, a_null_id_is_answered_with_null) {
  struct row {
    std::string body;
    std::string member;  // "result" or "error"
  };
  const row rows[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"getblockcount\",\"params\":[]}", "result"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"getblockcount\",\"id\":NULL}", "result"},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"nope\"}", "error"},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"getblocktemplate\",\"params\":{\"reserve_size\":\"big\"}}",
       "error"},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"getblockheaderbyheight\",\"params\":{\"height\":99}}", "error"},
  };
  http_client client(s_node->port());
  for (const row& r : rows) {
    const http_answer a = client.post("/json_rpc", r.body);
    ASSERT_TRUE(a.ok) << r.body;
    EXPECT_EQ(200, a.status) << r.body;
    EXPECT_TRUE(has(a.body, "\"id\": null")) << r.body << " -> " << a.body;
    EXPECT_TRUE(has(a.body, "\"" + r.member + "\": ")) << r.body << " -> " << a.body;
  }
  // An id given before a null keeps its value, as every repeated key does.
  json_answer kept(client.post("/json_rpc", "{\"id\":7,\"id\":null,\"method\":\"getblockcount\"}").body);
  EXPECT_EQ(7, kept.num("id"));
}

}  // namespace
