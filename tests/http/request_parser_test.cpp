/*
 * Feeds raw HTTP bytes into a test handler and checks what comes out: the recorded requests, the
 * answers sent, and the result of feed, which turns false once the connection takes no more input.
 * The cases are mostly tables of input and expected outcome, and each row gets a fresh handler
 * because a refusal or a close persists for the rest of a connection's life. Complete requests are
 * followed in many tests by a second one, which shows whether the parser stopped at the right
 * byte. Log checks capture the output around the calls that produce it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/log_capture.h"
#include "http_test_handler.h"

using http_test::answer;
using http_test::test_handler;
using keel::net_utils::http::fields_list;
using keel::net_utils::http::http_handler_config;
using keel::net_utils::http::http_request_info;
using keel::net_utils::http::http_response_info;
namespace http = keel::net_utils::http;

namespace {

// Everything the parser put into a request record, as one comparable text.
std::string describe(const http_request_info& r) {
  // The size is written beside the header text, so a wrong count shows up even when the text
  // itself is right.
  std::string out = std::to_string(r.m_method) + "|" + r.m_method_text + "|" + r.m_uri + "|" +
                    std::to_string(r.m_version_major) + "." + std::to_string(r.m_version_minor) + "|" +
                    r.m_request_line + "|" + r.m_header_text + "|" + std::to_string(r.m_header_size) + "|" +
                    r.m_uri_parts.m_path + "|" + r.m_uri_parts.m_query + "|" + r.m_header.m_connection + "|" +
                    r.m_header.m_content_length + "|" + r.m_header.m_content_type + "|" + r.m_header.m_host + "|";
  // Appended in stored order, so two records with the same fields in a different order compare as
  // different.
  for (const auto& f : r.m_header.m_other_fields) out += f.first + "=" + f.second + ";";
  return out + "|" + r.m_body;
}

// The sends without the date line, which changes with the clock.
std::vector<std::string> sends_without_date(const test_handler& h) {
  std::vector<std::string> out;
  // Taken by value because the date line is cut out of the copy; the endpoint's own record stays
  // as sent.
  for (std::string s : h.endpoint().sends) {
    // The cut runs from the CR LF before the date line up to, but not including, the one after it,
    // so the neighbouring lines stay separated. Searching from pos + 2 steps over the CR LF just
    // found; searching from pos would find it again and erase nothing.
    const size_t pos = s.find("\r\nLast-Modified: ");
    if (pos != std::string::npos) s.erase(pos, s.find("\r\n", pos + 2) - pos);
    out.push_back(s);
  }
  return out;
}

// These two differ only in their path, so a test can tell from m_uri or the answer body which one
// was served. Each is 28 bytes long.
const std::string get_a = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string get_b = "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";

}  // namespace

// The stream fed in one piece is the reference, and the same bytes cut into chunks must give an
// equal result, equal records and equal sends. This catches parser state that is lost or applied
// twice at a chunk border.
TEST(http_request_parser, every_split_of_the_input_gives_the_same_requests_and_answers) {
  // The streams cover a plain request, a body, leading empty lines with LF line ends and a folded
  // field, and pipelining. The last two end early: PATCH is refused, so the get_a behind it is
  // dropped, and "Connection: close" leaves get_b unanswered. Those endings must not depend on the
  // chunking either.
  const std::string streams[] = {
      get_a,
      "POST /json_rpc HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"id\": \"0\"}",
      "\r\n\r\nGET /?x=1 HTTP/1.0\nConnection: keep-alive\nX-A: 1\n 2\n\n",
      get_a + "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + "HEAD /h HTTP/1.1\r\n\r\n" + get_b,
      "GET /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi" + get_b + "PATCH /x HTTP/1.1\r\n\r\n" + get_a,
      "GET /c HTTP/1.1\r\nConnection: close\r\n\r\n" + get_b,
  };
  for (const std::string& stream : streams) {
    http_handler_config config;
    test_handler whole(config);
    const bool whole_result = whole.feed(stream);
    // Size 1 cuts inside every CR LF pair, while 2, 3 and 7 move the cuts to different places.
    // Size 64 leaves a short stream such as get_a whole and splits just the longer ones.
    for (size_t chunk : {1, 2, 3, 7, 64}) {
      test_handler split(config);
      EXPECT_EQ(split.feed(stream, chunk), whole_result) << chunk << ": " << stream;
      // An assertion rather than an expectation, because the loop below indexes both vectors by
      // the size of one.
      ASSERT_EQ(split.requests.size(), whole.requests.size()) << chunk << ": " << stream;
      for (size_t i = 0; i < whole.requests.size(); ++i)
        EXPECT_EQ(describe(split.requests[i]), describe(whole.requests[i])) << chunk << ": " << stream;
      EXPECT_EQ(sends_without_date(split), sends_without_date(whole)) << chunk << ": " << stream;
    }
    // Guards against an empty comparison: if neither handler had produced a request, the checks
    // above would pass without proving anything.
    EXPECT_FALSE(whole.requests.empty()) << stream;
  }
}

TEST(http_request_parser, fills_the_request_record) {
  http_handler_config config;
  test_handler h(config);
  // X-Foo comes twice in different case. Unknown fields are neither merged nor renamed, so both
  // must appear in m_other_fields in order, while Host, Content-Type and Content-Length go to
  // members of their own and stay out of that list.
  const std::string header = "Host: node\r\nContent-Type: text/plain\r\nX-Foo: a\r\nx-foo: b\r\nContent-Length: 4\r\n\r\n";
  EXPECT_TRUE(h.feed("POST /path?k=v#f HTTP/1.1\r\n" + header + "body"));
  ASSERT_EQ(h.requests.size(), 1u);
  const http_request_info& r = h.requests[0];
  EXPECT_EQ(r.m_method, http::method_post);
  EXPECT_EQ(r.m_method_text, "POST");
  // The uri keeps the query and fragment as sent; the split form is checked through m_uri_parts
  // below.
  EXPECT_EQ(r.m_uri, "/path?k=v#f");
  EXPECT_EQ(r.m_request_line, "POST /path?k=v#f HTTP/1.1\r\n");
  EXPECT_EQ(r.m_version_major, 1);
  EXPECT_EQ(r.m_version_minor, 1);
  EXPECT_EQ(r.m_header_text, header);
  // The size counts the closing empty line, since header ends with it, but not the request line.
  EXPECT_EQ(r.m_header_size, header.size());
  EXPECT_EQ(r.m_header.m_host, "node");
  EXPECT_EQ(r.m_header.m_content_type, "text/plain");
  EXPECT_EQ(r.m_header.m_content_length, "4");
  EXPECT_EQ(r.m_header.m_other_fields, (fields_list{{"X-Foo", "a"}, {"x-foo", "b"}}));
  EXPECT_EQ(r.m_uri_parts.m_path, "/path");
  EXPECT_EQ(r.m_uri_parts.m_query_params, (fields_list{{"k", "v"}}));
  EXPECT_EQ(r.m_uri_parts.m_fragment, "f");
  EXPECT_EQ(r.m_body, "body");
}

TEST(http_request_parser, request_lines) {
  struct line_case {
    const char* line;
    bool accepted;
    http::http_method method;
    const char* method_text;
    const char* uri;
    int major;
    int minor;
  };
  // The method and "http" match in either case, yet the method text is kept as sent. The character
  // between the version numbers need not be a dot, as "1x1" shows. A version number may go up to
  // 2147483647, the largest 32-bit int; one more is refused instead of wrapping. Doubled, leading
  // or trailing spaces are refused, and so is a known method with extra letters, such as GETS.
  const line_case cases[] = {
      {"GET /x HTTP/1.1\r\n", true, http::method_get, "GET", "/x", 1, 1},
      {"get /x HTTP/1.0\r\n", true, http::method_get, "get", "/x", 1, 0},
      {"GET /x http/1.1\n", true, http::method_get, "GET", "/x", 1, 1},
      {"GET /x HTTP/1x1\r\n", true, http::method_get, "GET", "/x", 1, 1},
      {"HEAD / HTTP/1.1\r\n", true, http::method_head, "HEAD", "/", 1, 1},
      {"POST /json_rpc HTTP/1.1\r\n", true, http::method_post, "POST", "/json_rpc", 1, 1},
      {"PUT /p HTTP/1.1\r\n", true, http::method_put, "PUT", "/p", 1, 1},
      {"OPTIONS * HTTP/1.1\r\n", true, http::method_other, "OPTIONS", "*", 1, 1},
      {"DELETE /d HTTP/1.1\r\n", true, http::method_other, "DELETE", "/d", 1, 1},
      {"TRACE /t HTTP/1.1\r\n", true, http::method_other, "TRACE", "/t", 1, 1},
      {"GET /x HTTP/2147483647.0\r\n", true, http::method_get, "GET", "/x", 2147483647, 0},
      {"GET /x HTTP/2147483648.0\r\n", false, http::method_unset, "", "", 0, 0},
      {"GET /x HTTP/1.99999999999\r\n", false, http::method_unset, "", "", 0, 0},
      {"GET  /x HTTP/1.1\r\n", false, http::method_unset, "", "", 0, 0},
      {"GET /x HTTP/1.1 \r\n", false, http::method_unset, "", "", 0, 0},
      {"PATCH /x HTTP/1.1\r\n", false, http::method_unset, "", "", 0, 0},
      {"GET /x\r\n", false, http::method_unset, "", "", 0, 0},
      {"GET /x HTTP/1.\r\n", false, http::method_unset, "", "", 0, 0},
      {"GET /x HTTP/1.1\r\r\n", false, http::method_unset, "", "", 0, 0},
      {" GET /x HTTP/1.1\r\n", false, http::method_unset, "", "", 0, 0},
      {"GETS /x HTTP/1.1\r\n", false, http::method_unset, "", "", 0, 0},
      {"garbage\r\n", false, http::method_unset, "", "", 0, 0},
      {"\x01\x02\r\n", false, http::method_unset, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    // Without the keep-alive field the HTTP/1.0 row would close the connection. With it, the
    // result of feed depends on the request line alone.
    const bool result = h.feed(std::string(c.line) + "Host: h\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(result, c.accepted) << c.line;
    const std::vector<answer> answers = h.answers();
    ASSERT_EQ(answers.size(), 1u) << c.line;
    if (!c.accepted) {
      EXPECT_TRUE(h.requests.empty()) << c.line;
      EXPECT_EQ(answers[0].status, 400) << c.line;
      EXPECT_TRUE(answers[0].has_line("Connection: close")) << c.line;
      EXPECT_FALSE(h.feed(get_a)) << c.line;  // nothing more is taken
      // The refused second request must not add another answer; the count stays at the single 400.
      EXPECT_EQ(h.answers().size(), 1u) << c.line;
      continue;
    }
    ASSERT_EQ(h.requests.size(), 1u) << c.line;
    const http_request_info& r = h.requests[0];
    EXPECT_EQ(r.m_method, c.method) << c.line;
    EXPECT_EQ(r.m_method_text, c.method_text) << c.line;
    EXPECT_EQ(r.m_uri, c.uri) << c.line;
    EXPECT_EQ(r.m_version_major, c.major) << c.line;
    EXPECT_EQ(r.m_version_minor, c.minor) << c.line;
    // The stored line includes its line end exactly as received, so the row with a lone LF expects
    // a lone LF here.
    EXPECT_EQ(r.m_request_line, c.line);
    EXPECT_EQ(answers[0].status, 200) << c.line;
  }
}

// A bad first line ends the connection at once. The parser does not search on for a later line
// that would match, even when a complete request follows.
TEST(http_request_parser, a_request_line_behind_garbage_is_not_taken) {
  http_handler_config config;
  test_handler h(config);
  EXPECT_FALSE(h.feed("garbage\r\n" + get_a));
  EXPECT_TRUE(h.requests.empty());
  ASSERT_EQ(h.answers().size(), 1u);
  EXPECT_EQ(h.answers()[0].status, 400);
}

TEST(http_request_parser, empty_lines_before_a_request_are_skipped) {
  // Covers CR LF, a lone LF, a lone CR and a mix of them, so skipping cannot rely on paired line
  // ends.
  for (const std::string prefix : {"\r\n\r\n", "\n", "\r", "\r\n\n\r\r\n"}) {
    http_handler_config config;
    test_handler h(config);
    EXPECT_TRUE(h.feed(prefix + "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests[0].m_uri, "/");
  }
}

TEST(http_request_parser, waits_for_the_rest_of_a_request) {
  const std::string request = "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  // The request is 42 bytes long, so cut runs from 0, where the first part is empty, to 41, where
  // just the last body byte is missing. Every position inside the request line, header and body is
  // tried.
  for (size_t cut = 0; cut < request.size(); ++cut) {
    http_handler_config config;
    test_handler h(config);
    EXPECT_TRUE(h.feed(request.substr(0, cut))) << cut;
    EXPECT_TRUE(h.requests.empty()) << cut;
    // An incomplete request must not cause an early error answer any more than an early success.
    EXPECT_TRUE(h.endpoint().sends.empty()) << cut;
    EXPECT_TRUE(h.feed(request.substr(cut))) << cut;
    ASSERT_EQ(h.requests.size(), 1u) << cut;
    EXPECT_EQ(h.requests[0].m_body, "abc") << cut;
  }
}

TEST(http_request_parser, header_fields) {
  struct field_case {
    const char* block;
    bool accepted;
    const char* host;
    const char* connection;
    fields_list others;
  };
  // One blank is dropped after the colon and the rest of the value is kept: "Host :  x" gives "
  // x", and "Host: x " keeps its trailing blank. One blank before the colon is allowed, two are
  // refused. For a repeated Host the last value wins. A line starting with a blank or tab
  // continues the previous value, with the line end left inside it, but as the first line of the
  // block it is refused. An empty name or a blank inside the name is refused as well.
  const field_case cases[] = {
      {"Host:x\r\n\r\n", true, "x", "", {}},
      {"Host :  x\r\n\r\n", true, " x", "", {}},
      {"Host: x \r\n\r\n", true, "x ", "", {}},
      {"HOST: big\r\nconnection: Keep-Alive\r\n\r\n", true, "big", "Keep-Alive", {}},
      {"Host: first\r\nHost: last\r\n\r\n", true, "last", "", {}},
      {"A: 1\r\n 2\r\n\r\n", true, "", "", {{"A", "1\r\n 2"}}},
      {"A: 1\n\t2\n  3\nB: 4\n\n", true, "", "", {{"A", "1\n\t2\n  3"}, {"B", "4"}}},
      {"Host-Name: y\r\nX_Y: z\r\n\r\n", true, "", "", {{"Host-Name", "y"}, {"X_Y", "z"}}},
      {"X-Empty:\r\n\r\n", true, "", "", {{"X-Empty", ""}}},
      {"\r\n", true, "", "", {}},
      {"\n", true, "", "", {}},
      {"no colon\r\n\r\n", false, "", "", {}},
      {"Bad Name: v\r\n\r\n", false, "", "", {}},
      {"x Host: v\r\n\r\n", false, "", "", {}},
      {" Host: v\r\n\r\n", false, "", "", {}},
      {"Host  : v\r\n\r\n", false, "", "", {}},
      {": v\r\n\r\n", false, "", "", {}},
      {"Host: a\r\nju\x01nk: b\r\n\r\n", false, "", "", {}},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    const std::string block = c.block;
    EXPECT_EQ(h.feed("GET /f HTTP/1.1\r\n" + block), c.accepted) << block;
    if (!c.accepted) {
      EXPECT_TRUE(h.requests.empty()) << block;
      ASSERT_EQ(h.answers().size(), 1u) << block;
      EXPECT_EQ(h.answers()[0].status, 400) << block;
      continue;
    }
    ASSERT_EQ(h.requests.size(), 1u) << block;
    EXPECT_EQ(h.requests[0].m_header.m_host, c.host) << block;
    EXPECT_EQ(h.requests[0].m_header.m_connection, c.connection) << block;
    EXPECT_EQ(h.requests[0].m_header.m_other_fields, c.others) << block;
    // The raw block is kept byte for byte, folded lines and closing empty line included, however
    // the fields were split up.
    EXPECT_EQ(h.requests[0].m_header_text, block);
  }
}

TEST(http_request_parser, the_first_empty_line_ends_the_header_block) {
  http_handler_config config;
  test_handler h(config);
  // The LF-only empty line comes first; what follows is the next request, not more fields.
  EXPECT_TRUE(h.feed("GET /a HTTP/1.1\nHost: h\n\nGET /b HTTP/1.1\r\nX: 1\r\n\r\n"));
  ASSERT_EQ(h.requests.size(), 2u);
  // A parser that looked for CR LF CR LF before LF LF would carry on into the second request and
  // take its lines as fields of the first.
  EXPECT_EQ(h.requests[0].m_header_text, "Host: h\n\n");
  EXPECT_EQ(h.requests[1].m_uri, "/b");
}

TEST(http_request_parser, content_length_values) {
  struct length_case {
    const char* value;
    int status;  // 0: the body is read and the request answered by the handler
    const char* body;
  };
  // Blanks around the digits and leading zeros are accepted; signs, separators, hex and an empty
  // value are not. The last two rows lie either side of the largest 64-bit value:
  // 18446744073709551615 is a valid number that exceeds the body limit and gives 413, while one
  // more does not fit and gives 400.
  const length_case cases[] = {
      {"0", 0, ""},
      {"5", 0, "12345"},
      {" 5\t", 0, "12345"},
      {"005", 0, "12345"},
      {"abc", 400, ""},
      {"12abc", 400, ""},
      {"-5", 400, ""},
      {"+5", 400, ""},
      {"1,000", 400, ""},
      {"5 5", 400, ""},
      {"0x10", 400, ""},
      {"", 400, ""},
      {"18446744073709551616", 400, ""},
      {"18446744073709551615", 413, ""},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    const std::string request =
        std::string("POST /p HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\n" + c.body;
    // get_b follows directly so that a wrongly read length shows up. With "005" the parser must
    // take "12345" and find "GET /b" next; one byte more or less would break the second request
    // line.
    const bool result = h.feed(request + get_b);
    const std::vector<answer> answers = h.answers();
    if (c.status != 0) {
      EXPECT_FALSE(result) << c.value;
      EXPECT_TRUE(h.requests.empty()) << c.value;
      ASSERT_EQ(answers.size(), 1u) << c.value;
      EXPECT_EQ(answers[0].status, c.status) << c.value;
      EXPECT_TRUE(answers[0].has_line("Connection: close")) << c.value;
      continue;
    }
    EXPECT_TRUE(result) << c.value;
    ASSERT_EQ(h.requests.size(), 2u) << c.value;
    EXPECT_EQ(h.requests[0].m_body, c.body) << c.value;
    EXPECT_EQ(h.requests[1].m_uri, "/b") << c.value;
  }
}

TEST(http_request_parser, repeated_content_length) {
  struct repeat_case {
    const char* fields;
    bool accepted;
  };
  // Unlike Host, where the last value wins, a repeated length must agree with the first. A
  // different value is refused, and an empty one is not treated as absent.
  const repeat_case cases[] = {
      {"Content-Length: 3\r\nContent-Length: 3\r\n", true},
      {"Content-Length: 3\r\ncontent-length: 4\r\n", false},
      {"Content-Length: 3\r\nContent-Length:\r\n", false},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    EXPECT_EQ(h.feed(std::string("POST /p HTTP/1.1\r\n") + c.fields + "\r\nabc"), c.accepted) << c.fields;
    EXPECT_EQ(h.requests.size(), c.accepted ? 1u : 0u) << c.fields;
    ASSERT_EQ(h.answers().size(), 1u) << c.fields;
    EXPECT_EQ(h.answers()[0].status, c.accepted ? 200 : 400) << c.fields;
  }
}

TEST(http_request_parser, transfer_codings_are_refused) {
  struct coding_case {
    const char* fields;
    int status;
  };
  // Names are compared without regard to case, and "chunked" must match as a whole word, since
  // "chunkedx" gets 501 like any other coding. Adding a Content-Length does not make a chunked
  // request acceptable.
  const coding_case cases[] = {
      {"Transfer-Encoding: chunked\r\n", 411},
      {"transfer-encoding: Chunked\r\n", 411},
      {"Transfer-Encoding: gzip, chunked\r\n", 411},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 411},
      {"Transfer-Encoding: gzip\r\n", 501},
      {"Transfer-Encoding: chunkedx\r\n", 501},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    EXPECT_FALSE(h.feed(std::string("POST /p HTTP/1.1\r\n") + c.fields + "\r\n5\r\nhello\r\n0\r\n\r\n")) << c.fields;
    EXPECT_TRUE(h.requests.empty()) << c.fields;
    // The body bytes sent behind the refused header must not be read as a new request, which would
    // produce a second answer.
    ASSERT_EQ(h.answers().size(), 1u) << c.fields;
    EXPECT_EQ(h.answers()[0].status, c.status) << c.fields;
    EXPECT_TRUE(h.answers()[0].has_line("Connection: close")) << c.fields;
  }
}

TEST(http_request_parser, body_size_limit) {
  struct limit_case {
    uint64_t limit;
    uint64_t length;
    bool accepted;
  };
  const uint64_t standard = http::default_max_body_size;
  // The limit is inclusive: a body of exactly 100 bytes passes at limit 100 and 101 fails. Limit 0
  // does not mean unlimited; it still admits an empty body but refuses a single byte.
  const limit_case cases[] = {
      {100, 100, true}, {100, 101, false}, {0, 0, true}, {0, 1, false},
      {standard, standard, true}, {standard, standard + 1, false},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    config.m_max_body_size = c.limit;
    test_handler h(config);
    const std::string head = "POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
    // A refused body is answered before any of it arrives.
    EXPECT_EQ(h.feed(head), c.accepted) << c.limit << " " << c.length;
    if (!c.accepted) {
      ASSERT_EQ(h.answers().size(), 1u);
      EXPECT_EQ(h.answers()[0].status, 413);
      EXPECT_TRUE(h.answers()[0].has_line("Connection: close"));
      EXPECT_TRUE(h.requests.empty());
      continue;
    }
    // For length 0 the request was already complete with its header, so this feeds an empty string
    // and the count must still be one.
    EXPECT_TRUE(h.feed(std::string(c.length, 'b')));
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests[0].m_body.size(), c.length);
  }
}

TEST(http_request_parser, request_line_limit) {
  struct line_limit_case {
    size_t line_size;  // the line without its line end
    const char* line_end;
    size_t chunk;
    bool accepted;
  };
  const size_t limit = http::max_request_line_size;
  // The limit leaves out the line end, so a line of exactly the limit passes with CR LF as well as
  // with LF. The chunk sizes check that the count is the same whether the line comes whole, byte
  // by byte or in large pieces.
  const line_limit_case cases[] = {
      {limit, "\r\n", 0, true},     {limit, "\n", 0, true},       {limit, "\r\n", 1, true},
      {limit, "\r\n", 8192, true},  {limit + 1, "\r\n", 0, false}, {limit + 1, "\n", 1, false},
      {limit + 1, "\r\n", 8192, false},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    const std::string prefix = "GET /";
    const std::string suffix = " HTTP/1.1";
    // The fixed parts take 5 and 9 bytes, so the target is padded with line_size - 14 characters
    // to reach the wanted total.
    const std::string line = prefix + std::string(c.line_size - prefix.size() - suffix.size(), 'x') + suffix;
    // The extra CR LF is an empty header block, which completes the request so that an accepted
    // line gets its 200.
    EXPECT_EQ(h.feed(line + c.line_end + "\r\n", c.chunk), c.accepted) << c.line_size << " " << c.chunk;
    ASSERT_EQ(h.answers().size(), 1u);
    EXPECT_EQ(h.answers()[0].status, c.accepted ? 200 : 414);
    EXPECT_EQ(h.requests.size(), c.accepted ? 1u : 0u);
  }
}

TEST(http_request_parser, a_request_line_over_the_limit_is_refused_before_its_end) {
  const size_t limit = http::max_request_line_size;
  struct pending_case {
    std::string bytes;
    bool waits;
  };
  // At exactly the limit the line may still end properly, so the parser waits, also after one CR,
  // which may be the first half of a line end. A second CR shows that the first belonged to the
  // line, which is then one byte too long. The filler is no valid request line, so 414 rather than
  // 400 shows that length is checked before form.
  const pending_case cases[] = {
      {std::string(limit, 'G'), true},
      {std::string(limit, 'G') + "\r", true},
      {std::string(limit + 1, 'G'), false},
      {std::string(limit, 'G') + "\r\r", false},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {0, 1000}) {
      http_handler_config config;
      test_handler h(config);
      EXPECT_EQ(h.feed(c.bytes, chunk), c.waits) << c.bytes.size() << " " << chunk;
      if (c.waits) {
        EXPECT_TRUE(h.endpoint().sends.empty());
      } else {
        ASSERT_EQ(h.answers().size(), 1u);
        EXPECT_EQ(h.answers()[0].status, 414);
        EXPECT_TRUE(h.answers()[0].has_line("Connection: close"));
      }
    }
  }
}

TEST(http_request_parser, header_block_limit) {
  const size_t limit = http::max_header_size;
  struct header_limit_case {
    size_t block_size;  // the block with its closing empty line
    bool complete;      // false: the closing empty line is not sent
    size_t chunk;
    bool accepted;
  };
  // A block of exactly the limit passes. The last two rows lack their final byte: limit - 1 bytes
  // can still be finished and wait, whereas limit bytes without an end are refused, because any
  // further byte would go over.
  const header_limit_case cases[] = {
      {limit, true, 0, true},       {limit, true, 8192, true},    {limit, true, 1, true},
      {limit + 1, true, 0, false},  {limit + 1, true, 8192, false}, {limit + 1, true, 1, false},
      {limit, false, 0, true},      {limit + 1, false, 8192, false},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    // One long field "X: xxx...\r\n", then the empty line.
    const std::string field = "X: " + std::string(c.block_size - 7, 'x') + "\r\n";
    std::string block = field + "\r\n";
    ASSERT_EQ(block.size(), c.block_size);
    // Drops the final LF, so the block ends in a bare CR and its empty line stays open.
    if (!c.complete) block.resize(block.size() - 1);
    const bool result = h.feed("GET /h HTTP/1.1\r\n" + block, c.chunk);
    EXPECT_EQ(result, c.accepted) << c.block_size << " " << c.complete << " " << c.chunk;
    if (!c.accepted) {
      ASSERT_EQ(h.answers().size(), 1u);
      EXPECT_EQ(h.answers()[0].status, 431);
      EXPECT_TRUE(h.answers()[0].has_line("Connection: close"));
      EXPECT_TRUE(h.requests.empty());
    } else if (c.complete) {
      ASSERT_EQ(h.requests.size(), 1u);
      EXPECT_EQ(h.requests[0].m_header_size, c.block_size);
    } else {
      EXPECT_TRUE(h.endpoint().sends.empty());
    }
  }
}

TEST(http_request_parser, pipelined_requests_are_answered_in_order_in_the_same_call) {
  struct pipeline_case {
    std::vector<std::string> parts;  // one handle_recv each
    std::vector<size_t> answered;    // answers after each part
  };
  const std::string post = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  // The cuts fall inside a body, between header and body, and before the final empty line. In the
  // third row the first part holds 3 of 5 body bytes and gives no answer; the second part
  // completes that request and brings two more, so the count jumps from 0 to 3.
  const pipeline_case cases[] = {
      {{get_a + get_b}, {2}},
      {{post + "12345" + get_b}, {2}},
      {{post + "123", "45" + get_b + get_a}, {0, 3}},
      {{post + "12345" + post + "12345" + get_b}, {3}},
      {{get_a + post, "12345", get_b}, {1, 2, 3}},
      {{get_a + "GET /b HTTP/1.1\r\n", "\r\n"}, {1, 2}},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_TRUE(h.feed(c.parts[i]));
      // The count is cumulative and is checked straight after each part, so an answer held back
      // until the next call would fail here.
      EXPECT_EQ(h.answers().size(), c.answered[i]) << c.parts[0] << " part " << i;
    }
    const std::vector<answer> answers = h.answers();
    ASSERT_EQ(answers.size(), h.requests.size());
    // The body names the uri it answers, so this ties every answer to the request at the same
    // position and catches a swapped order.
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].body, "ok " + h.requests[i].m_uri);
  }
}

TEST(http_request_parser, keep_alive_and_close) {
  struct connection_case {
    const char* version;
    const char* connection;  // nullptr: no Connection field
    bool closes;
  };
  // From version 1.1 up, a connection stays open unless "close" is given; below that it closes
  // unless "keep-alive" is given. The field is read as a comma-separated list, with blanks trimmed
  // and case ignored, and entries must match in full: "x ,close" closes but "closed" does not.
  const connection_case cases[] = {
      {"1.1", nullptr, false},      {"1.1", "close", true},       {"1.1", " Close ", true},
      {"1.1", "CLOSE", true},       {"1.1", "keep-alive", false}, {"1.1", "close, x", true},
      {"1.1", "x ,close", true},    {"1.1", "closed", false},     {"1.1", "", false},
      {"1.0", nullptr, true},       {"1.0", "keep-alive", false}, {"1.0", "Keep-Alive", false},
      {"1.0", "close", true},       {"1.0", "te, keep-alive", false}, {"0.9", nullptr, true},
      {"2.0", nullptr, false},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    std::string request = std::string("GET /k HTTP/") + c.version + "\r\n";
    // Tests the pointer, not the text, so the row with "" sends a Connection field with an empty
    // value, unlike the nullptr rows.
    if (c.connection) request += std::string("Connection: ") + c.connection + "\r\n";
    request += "\r\n";
    // A request behind one that closes is not answered.
    EXPECT_EQ(h.feed(request + get_b), !c.closes) << c.version << " " << (c.connection ? c.connection : "-");
    const std::vector<answer> answers = h.answers();
    ASSERT_EQ(answers.size(), c.closes ? 1u : 2u);
    EXPECT_EQ(answers[0].has_line("Connection: close"), c.closes);
    // A connection that stays open is not announced; the answer has a Connection line with "close"
    // or no keep-alive mention at all.
    EXPECT_EQ(answers[0].header.find("keep-alive"), std::string::npos);
    if (c.closes) {
      EXPECT_FALSE(h.feed(get_a));
    }
  }
}

TEST(http_request_parser, head_gets_the_header_only) {
  http_handler_config config;
  test_handler h(config);
  EXPECT_TRUE(h.feed("HEAD /file HTTP/1.1\r\n\r\n" + get_b));
  ASSERT_EQ(h.endpoint().sends.size(), 3u);  // HEAD: header; GET: header and body
  const std::vector<answer> answers = h.answers();
  ASSERT_EQ(answers.size(), 2u);
  // The body would be "ok /file", which is 8 characters.
  EXPECT_TRUE(answers[0].has_line("Content-Length: 8"));  // the length a GET would get
  EXPECT_EQ(answers[0].body, "");
  EXPECT_EQ(answers[1].body, "ok /b");
}

TEST(http_request_parser, a_handler_that_throws_gets_500_and_the_connection_goes_on) {
  // One round throws a std::exception type and the other a plain int, which a handler for
  // std::exception alone would let through.
  for (bool standard : {true, false}) {
    for (const std::string& failing : {get_a, std::string("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy")}) {
      http_handler_config config;
      test_handler h(config);
      h.set_answer([standard](const http_request_info& q, http_response_info& r) {
        if (q.m_uri == "/a") {
          // Set before the throw to check that a half-built answer is thrown away: the 500 must
          // carry Content-Length 0, not this text.
          r.m_body = "half done";
          if (standard) throw std::runtime_error("bad \r\n thing");
          throw 5;
        }
        r.m_status_code = 200;
        r.m_status_text = "OK";
        return true;
      });
      log_capture log(0);
      EXPECT_TRUE(h.feed(failing + get_b));
      const std::vector<answer> answers = h.answers();
      ASSERT_EQ(answers.size(), 2u);
      EXPECT_EQ(answers[0].header.substr(0, answers[0].header.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
      EXPECT_TRUE(answers[0].has_line("Content-Length: 0"));
      // A throw leaves the connection open even after a POST with a body, unlike a handler that
      // returns false.
      EXPECT_FALSE(answers[0].has_line("Connection: close"));
      EXPECT_EQ(answers[1].status, 200);
      EXPECT_NE(log.text().find("HTTP request handler failed"), std::string::npos);
      // The exception text holds a CR LF, which must not reach the log raw, where it could start a
      // false line.
      EXPECT_EQ(log.text().find("bad \r\n"), std::string::npos);
    }
  }
}

TEST(http_request_parser, a_handler_that_fails_closes_only_after_a_body) {
  struct failure_case {
    std::string request;
    bool closes;
  };
  // The third row closes although its length is 0, so the number of body bytes is not what
  // decides; the GET without a Content-Length stays open.
  const failure_case cases[] = {
      {get_a, false},
      {"POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy", true},
      {"POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    h.set_answer([](const http_request_info& q, http_response_info& r) {
      r.m_status_code = 503;
      r.m_status_text = "No";
      r.m_body = "why";
      // Returning false marks the failure. The status and body set above are still sent, where a
      // throw would replace them with an empty 500.
      return q.m_uri != "/a";
    });
    EXPECT_EQ(h.feed(c.request + get_b), !c.closes) << c.request;
    const std::vector<answer> answers = h.answers();
    ASSERT_EQ(answers.size(), c.closes ? 1u : 2u) << c.request;
    EXPECT_EQ(answers[0].status, 503);
    EXPECT_EQ(answers[0].body, "why");
    EXPECT_EQ(answers[0].has_line("Connection: close"), c.closes);
  }
}

TEST(http_request_parser, input_after_an_error_is_refused) {
  http_handler_config config;
  test_handler h(config);
  EXPECT_FALSE(h.feed("BREW /pot HTTP/1.1\r\n\r\n"));
  // Capturing starts after the first failure, so the message found below must come from the later
  // calls.
  log_capture log(0);
  EXPECT_FALSE(h.feed(get_a));
  // Even a call that brings no bytes reports failure once the error state is set.
  EXPECT_FALSE(h.handle_recv("", 0));
  EXPECT_EQ(h.answers().size(), 1u);
  EXPECT_NE(log.text().find("simple_http_connection_handler::handle_char_out: Error state!!!"), std::string::npos);
}

TEST(http_request_parser, outside_input_reaches_the_log_escaped_and_cut) {
  struct log_case {
    std::string request;
    std::string logged;  // must appear in the log
  };
  const std::string long_target(5000, 'q');
  // Control bytes and bytes above 0x7e become \x escapes, and a backslash is doubled so that it
  // cannot be mistaken for an escape. The long line shows the cut: 6 bytes of "POST /", 5000 of
  // target, 10 of " HTTP/1.2x" and 2 of line end make the 5018 reported, so the count is of the
  // raw line before cutting.
  const log_case cases[] = {
      {"BREW /\x1b[31mred\\ HTTP/1.1\r\n\r\n", "Failed to match first line: BREW /\\x1b[31mred\\\\ HTTP/1.1\\r\\n"},
      {"POST /" + long_target + " HTTP/1.2x\r\n\r\n", "...(5018 bytes)"},
      {"POST /p HTTP/1.1\r\nContent-Length: 1\xff\r\n\r\n", "m_query_info.m_content_length=1\\xff"},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: gz\x07ip\r\n\r\n", "Transfer-Encoding gz\\x07ip refused"},
  };
  for (const auto& c : cases) {
    http_handler_config config;
    test_handler h(config);
    log_capture log(1);
    EXPECT_FALSE(h.feed(c.request));
    const std::string text = log.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    for (const std::string& line : log.lines()) {
      // Applies to everything captured, not just the expected message, so another log line that
      // repeats the input unescaped or in full would fail too.
      EXPECT_LT(line.size(), 1000u);
      for (char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << line;
    }
  }
}

// The parser's trace frames open and close around each step at level 3, and cost nothing below.
TEST(http_request_parser, trace_frames_are_logged_at_level_3_only) {
  http_handler_config config;
  {
    // The block ends this capture before the one at level 2 begins, so the traces from here cannot
    // show up in the later check.
    log_capture log(3);
    test_handler h(config);
    h.feed(get_a);
    const std::string text = log.text();
    const char* frames[] = {
        "simple_http_connection_handler<t_connection_context>::handle_recognize_protocol_out(*)",
        "simple_http_connection_handler<t_connection_context>::analize_cached_request_header_and_invoke_state(*)",
        "http_stream_filter::parse_cached_header(*)"};
    size_t last_open = 0;
    for (const char* frame : frames) {
      // The newline makes the frame name match up to the end of its line.
      const size_t open = text.find(std::string("-->>") + frame + "\n");
      const size_t close = text.find(std::string("<<--") + frame + "\n");
      ASSERT_NE(open, std::string::npos) << frame << "\n" << text;
      ASSERT_NE(close, std::string::npos) << frame << "\n" << text;
      EXPECT_LT(open, close) << frame;
      // Frames must open in the listed order. Equality is allowed because last_open starts at 0,
      // where the first frame may open.
      EXPECT_LE(last_open, open) << frame;
      last_open = open;
    }
  }
  log_capture log(2);
  test_handler h(config);
  h.feed(get_a);
  EXPECT_EQ(log.text().find("-->>"), std::string::npos) << log.text();
  // Confirms that the request was really parsed at level 2, so the missing trace is not simply due
  // to nothing having run.
  EXPECT_EQ(h.requests.size(), 1u);
}
