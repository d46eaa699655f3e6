/*
 * Tests the HTTP client end to end: a scripted server on loopback plays fixed bytes, and the tests
 * compare result, response record, connection state and log. Most response forms are rows of a
 * response_case table that check_case runs, each on its own server and client. The remaining tests
 * cover what a single exchange cannot show, such as reuse of a connection, reconnecting, the
 * limits on time and chunk count, and use from two threads. The rule behind many of them is that a
 * failed response costs the connection, and the next request opens a new one. URL parsing is
 * tested here too, since invoke_on_url depends on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/log_capture.h"
#include "http_client/scripted_server.h"
#include "net/http_client.h"

namespace http_client_tests {
namespace {

using keel::net_utils::http::fields_list;
using keel::net_utils::http::http_response_info;
using keel::net_utils::http::http_simple_client;
using keel::net_utils::http::max_response_header_size;
using clock_type = std::chrono::steady_clock;

const std::string ok_head = "HTTP/1.1 200 OK\r\n";

// The caller supplies the chunk framing itself, the final "0" chunk included, so that broken
// framing can be sent as well.
std::string chunked(const std::string& chunks) { return ok_head + "Transfer-Encoding: chunked\r\n\r\n" + chunks; }

// A complete response header of exactly size bytes, its blank line included, for a body "ok".
std::string header_of_size(size_t size) {
  // The fixed parts take 24 and 23 bytes, and the filler makes up the rest: for a size of 100 it
  // is 53 letters. The size must be at least 47, or the unsigned subtraction wraps round.
  const std::string start = ok_head + "X-Big: ";
  const std::string end = "\r\nContent-Length: 2\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

// One response and what the client must make of it. The code and body are compared on failure too,
// so for a refused response they state how much had been taken in by then.
struct response_case {
  const char* name;
  script server;  // after reading the request
  bool ok;
  int32_t code;
  std::string body;
  bool connected_after;
  std::string log_text;  // a line the case must log, when given
};

// One request on a fresh connection, time-out 1000 ms, with the client's body cap when given.
void check_case(const response_case& c, uint64_t body_cap = 0) {
  // Adds the case name to the failures reported below, which would otherwise all point to the same
  // lines.
  SCOPED_TRACE(c.name);
  // The server reads the request first, so the response cannot arrive before the client has asked
  // for it.
  script s = {read_request()};
  s.insert(s.end(), c.server.begin(), c.server.end());
  scripted_server server({s});
  http_simple_client client;
  // A cap of 0 stands for leaving the client's default in place.
  if (body_cap) client.set_body_size_cap(body_cap);
  // A fatal check here returns from this helper only; the loop of the caller goes on with the next
  // case.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 1000));
  const http_response_info* info = nullptr;
  log_capture log(3);
  EXPECT_EQ(c.ok, client.invoke("/x", "GET", "", &info));
  // The record is handed out even if the request failed after connecting, and the lines below
  // depend on it.
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(c.code, info->m_status_code);
  EXPECT_EQ(c.body, info->m_body);
  EXPECT_EQ(c.connected_after, client.is_connected());
  if (!c.log_text.empty()) {
    EXPECT_NE(std::string::npos, log.text().find(c.log_text)) << log.text();
  }
}

TEST(http_client, response_table) {
  // Announces five bytes. Cases that reuse it differ in how the body arrives or in how much of it
  // does.
  const std::string head_5 = ok_head + "Content-Length: 5\r\n\r\n";
  // Chunked wins over a Content-Length. With neither, the body runs to the close of the
  // connection, but only if the header says "Connection: close"; otherwise the response is
  // refused. 204, 304 and 100 need no length and have no body. A body longer than announced is
  // refused and none of it is kept, while one cut short leaves what had arrived. The chunk size
  // 10000000000000000 is 2 to the power of 64, the first value that does not fit 64 bits. 6400001
  // in hex is 104857601, one byte over the default cap.
  const response_case cases[] = {
      {"content_length", {send(head_5 + "hello")}, true, 200, "hello", true, ""},
      {"header_one_byte_per_read", {send_bytewise(head_5, 1), send("hello")}, true, 200, "hello", true, ""},
      {"body_split_over_reads", {send(head_5 + "he"), pause(30), send("llo")}, true, 200, "hello", true, ""},
      {"chunked_lower_hex", {send(chunked("a\r\n0123456789\r\n5\r\nhello\r\n0\r\n\r\n"))}, true, 200,
       "0123456789hello", true, ""},
      {"chunked_upper_hex", {send(chunked("A\r\n0123456789\r\n1F\r\n" + std::string(31, 'z') + "\r\n0\r\n\r\n"))},
       true, 200, "0123456789" + std::string(31, 'z'), true, ""},
      {"chunked_one_byte_per_read", {send_bytewise(chunked("5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n"), 1)}, true, 200,
       "helloabc", true, ""},
      {"chunked_size_with_blank", {send(chunked("5 \r\nhello\r\n0\r\n\r\n"))}, true, 200, "hello", true, ""},
      {"chunked_wins_over_length",
       {send(ok_head + "Content-Length: 3\r\nTransfer-Encoding:  Chunked \r\n\r\n5\r\nhello\r\n0\r\n\r\n")}, true, 200,
       "hello", true, ""},
      {"chunked_trailer_refused", {send(chunked("5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n"))}, false, 200, "hello", false,
       "Wrong last chunk terminator"},
      {"chunked_bad_size", {send(chunked("zz\r\n"))}, false, 200, "", false, ""},
      {"chunked_size_beyond_64_bits", {send(chunked("10000000000000000\r\n"))}, false, 200, "", false,
       "Failed to get length from chunked head:"},
      {"chunked_cut_off", {send(chunked("5\r\nhel")), close_connection()}, false, 200, "hel", false, ""},
      {"length_over_run", {send(ok_head + "Content-Length: 3\r\n\r\nhello")}, false, 200, "", false,
       "m_len_in_remain >= recv_buff.size()"},
      {"length_under_run_then_close", {send(head_5 + "hel"), close_connection()}, false, 200, "hel", false,
       "Returning false because of wrong state machine. state: 5"},
      {"length_under_run_then_silence", {send(head_5 + "hel"), pause(3000)}, false, 200, "hel", false, ""},
      {"length_zero", {send(ok_head + "Content-Length: 0\r\n\r\n")}, true, 200, "", true, ""},
      {"length_with_sign", {send(ok_head + "Content-Length: +5\r\n\r\nhello")}, false, 200, "", false,
       "Failed to get_len_from_content_lenght();"},
      {"length_with_second_blank", {send(ok_head + "Content-Length:  5\r\n\r\nhello")}, false, 200, "", false, ""},
      {"connection_close", {send(ok_head + "Content-Length: 5\r\nConnection: Close\r\n\r\nhello")}, true, 200,
       "hello", false, ""},
      {"no_length_read_until_close", {send(ok_head + "Connection: close\r\n\r\nuntil"), send(" close"),
                                      close_connection()},
       true, 200, "until close", false, ""},
      {"no_length_close_with_blank", {send(ok_head + "Connection: close \r\n\r\nbody"), close_connection()}, true,
       200, "body", false, ""},
      {"no_length_no_close", {send(ok_head + "\r\nbody")}, false, 200, "", false, "Undefinded transfer type"},
      {"no_content_204", {send("HTTP/1.1 204 No Content\r\n\r\n")}, true, 204, "", true, ""},
      {"not_modified_304", {send("HTTP/1.1 304 Not Modified\r\n\r\n")}, true, 304, "", true, ""},
      {"continue_100_taken_as_final", {send("HTTP/1.1 100 Continue\r\n\r\n")}, true, 100, "", true, ""},
      {"not_found_with_body", {send("HTTP/1.1 404 Not found\r\nContent-Length: 3\r\n\r\nnop")}, true, 404, "nop",
       true, ""},
      {"gzip_refused", {send(ok_head + "Content-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello")}, false, 200, "",
       false, "GZIP encoding not supported"},
      {"deflate_refused", {send(ok_head + "Content-Encoding: x-Deflate\r\nContent-Length: 5\r\n\r\nhello")}, false,
       200, "", false, "GZIP encoding not supported"},
      {"identity_encoding", {send(ok_head + "Content-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello")}, true,
       200, "hello", true, ""},
      {"other_transfer_encoding", {send(ok_head + "Transfer-Encoding: gzip\r\n\r\nxx")}, false, 200, "", false,
       "Wrong Transfer-Encoding:gzip"},
      {"multipart_without_length",
       {send(ok_head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b")}, false, 200, "", false,
       "Unsupported MULTIPART BODY."},
      {"closed_before_header_ends", {send("HTTP/1.1 200 OK\r\nContent-"), close_connection()}, false, 0, "", false,
       ""},
      {"silent_server", {pause(3000)}, false, 0, "", false, "Timed out socket"},
      {"long_line_within_cap", {send(ok_head + std::string(8000, 'a') + "\r\nContent-Length: 2\r\n\r\nok")}, true, 200,
       "ok", true, ""},
      {"header_over_cap", {send(ok_head + "X-Big: " + std::string(max_response_header_size, 'a'))}, false, 0, "", false,
       "HTTP response header over its size limit"},
      {"complete_header_at_cap", {send(header_of_size(max_response_header_size) + "ok")}, true, 200, "ok", true, ""},
      // Whole in the reads that bring it, however they fall: only the complete header's size can refuse it.
      {"complete_header_one_over_cap", {send(header_of_size(max_response_header_size + 1) + "ok")}, false, 0, "",
       false, "HTTP response header over its size limit"},
      {"length_over_cap", {send(ok_head + "Content-Length: 104857601\r\n\r\nx")}, false, 200, "", false,
       "HTTP response body over its size limit"},
      {"chunk_over_cap", {send(chunked("6400001\r\nx"))}, false, 200, "", false,
       "HTTP response body over its size limit"},
  };
  for (const response_case& c : cases) check_case(c);
}

TEST(http_client, body_cap_is_100_mib_unless_set) {
  EXPECT_EQ(100u * 1024 * 1024, keel::net_utils::http::max_response_body_size);
  http_simple_client client;
  // A new client starts with the library's limit; the setter changes it for this one object.
  EXPECT_EQ(keel::net_utils::http::max_response_body_size, client.body_size_cap());
  client.set_body_size_cap(1000);
  EXPECT_EQ(1000u, client.body_size_cap());
}

// The body cap of a client set to 1000 bytes, by each way a body is sent.
TEST(http_client, body_cap_table) {
  // Without a length the total is not known beforehand, so the cap can only be applied as the
  // pieces come in.
  const std::string close_head = ok_head + "Connection: close\r\n\r\n";
  const std::string over_cap = "HTTP response body over its size limit";
  // The piece that would pass the cap is not added: 600 bytes, then 401, leaves 600. The pauses
  // make the two parts arrive in separate reads. In hex, 3e9 is 1001 and 3e0 is 992, so a
  // following chunk of 9 makes 1001 and is refused on its size line. A size line that never ends
  // counts too: 1200 zeros announce nothing, yet they pass the limit of 1000.
  const response_case cases[] = {
      {"until_close_at_cap", {send(close_head + std::string(600, 'b')), send(std::string(400, 'b')), close_connection()},
       true, 200, std::string(1000, 'b'), false, ""},
      {"until_close_over_cap", {send(close_head + std::string(600, 'b')), pause(30), send(std::string(401, 'b'))}, false,
       200, std::string(600, 'b'), false, over_cap},
      {"length_at_cap", {send(ok_head + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b'))}, true, 200,
       std::string(1000, 'b'), true, ""},
      {"length_over_cap", {send(ok_head + "Content-Length: 1001\r\n\r\n")}, false, 200, "", false, over_cap},
      {"chunk_over_cap", {send(chunked("3e9\r\n"))}, false, 200, "", false, over_cap},
      {"chunks_over_cap", {send(chunked("3e0\r\n" + std::string(992, 'b'))), pause(30), send("\r\n9\r\n")}, false,
       200, std::string(992, 'b'), false, over_cap},
      {"endless_chunk_size_line", {send(chunked(std::string(600, '0'))), pause(30), send(std::string(600, '0'))},
       false, 200, "", false, over_cap},
  };
  for (const response_case& c : cases) check_case(c, 1000);
}

TEST(http_client, chunk_count_cap) {
  std::string chunks;
  // The loop includes the limit itself, so it makes one chunk more than is allowed. Each carries a
  // single byte, which makes the count the limit under test and not the body size.
  for (uint64_t i = 0; i <= keel::net_utils::http::max_response_chunk_count; ++i) chunks += "1\r\nx\r\n";
  scripted_server server({{read_request(), send(chunked(chunks + "0\r\n\r\n"))}});
  http_simple_client client;
  // The time-out is generous because the many small chunks must all be handled before the count
  // can be passed.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 10000));
  log_capture log(0);
  EXPECT_FALSE(client.invoke("/x"));
  EXPECT_FALSE(client.is_connected());
  EXPECT_NE(std::string::npos, log.text().find("HTTP response over its chunk count limit"));
}

// A server that keeps sending, one byte at a time, cannot keep a request going past its time-out.
TEST(http_client, whole_request_deadline) {
  // Bytes keep arriving, so a time-out started afresh on each read would not expire. Only a limit
  // on the request as a whole can end it near 500 ms.
  scripted_server server({{read_request(), send(ok_head + "Content-Length: 1000\r\n\r\n"),
                           send_bytewise(std::string(1000, 'x'), 20)}});
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 500));
  log_capture log(0);
  const auto start = clock_type::now();
  EXPECT_FALSE(client.invoke("/x"));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
  // Leaves 50 ms of slack below the time-out for timer and clock differences.
  EXPECT_GE(took, 450);
  EXPECT_LT(took, 2000);
  EXPECT_FALSE(client.is_connected());
}

TEST(http_client, request_head_and_body_as_sent) {
  // Both exchanges are steps of one script, so they are expected on the same connection.
  scripted_server server({{read_request(), send(ok_head + "Content-Length: 0\r\n\r\n"), read_request(),
                           send(ok_head + "Content-Length: 0\r\n\r\n")}});
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000));
  ASSERT_TRUE(client.invoke("/getheight"));
  ASSERT_TRUE(client.invoke("/p?q=1", "POST", "body", nullptr, fields_list{{"X-A", "1"}, {"X-B", "two"}}));
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  // A GET without a body still states a length of 0, and the Host line carries no port.
  EXPECT_EQ("GET /getheight HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", requests[0]);
  // Extra fields follow Content-Length in the order given.
  EXPECT_EQ("POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nX-A: 1\r\nX-B: two\r\n\r\nbody",
            requests[1]);
  EXPECT_EQ(1, server.accepted());  // kept alive
}

TEST(http_client, empty_host_reaches_loopback_with_an_empty_host_line) {
  scripted_server server({{read_request(), send(ok_head + "Content-Length: 0\r\n\r\n")}});
  http_simple_client client;
  ASSERT_TRUE(client.connect("", server.port_text(), 2000));
  ASSERT_TRUE(client.invoke("/"));
  ASSERT_EQ(1u, server.requests().size());
  // Host takes the text passed to connect as it is. An empty name reaches loopback, but no address
  // is filled in for it.
  EXPECT_EQ("GET / HTTP/1.1\r\nHost: \r\nContent-Length: 0\r\n\r\n", server.requests()[0]);
}

TEST(http_client, reconnects_after_the_server_closed_a_kept_alive_connection) {
  // Two scripts, one for each connection. The first closes without having announced it in the
  // header, so the client expects to reuse the connection.
  scripted_server server({{read_request(), send(ok_head + "Content-Length: 3\r\n\r\none"), close_connection()},
                          {read_request(), send(ok_head + "Content-Length: 3\r\n\r\ntwo")}});
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000));
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke("/1", "GET", "", &info));
  EXPECT_EQ("one", info->m_body);
  // Makes sure the server has closed before the next request goes out; otherwise that request
  // could still be written to the old connection.
  ASSERT_TRUE(server.wait_closed(1));
  log_capture log(3);
  ASSERT_TRUE(client.invoke("/2", "GET", "", &info));
  EXPECT_EQ("two", info->m_body);
  EXPECT_EQ(2, server.accepted());
  EXPECT_NE(std::string::npos, log.text().find("Reconnecting..."));
}

TEST(http_client, stale_bytes_after_a_response_never_reach_the_next_one) {
  // The pause keeps the extra response apart from the first one, so it is not read as surplus
  // bytes of that body.
  scripted_server server({{read_request(), send(ok_head + "Content-Length: 3\r\n\r\none"), pause(50),
                           send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale")},
                          {read_request(), send(ok_head + "Content-Length: 3\r\n\r\ntwo")}});
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000));
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke("/1", "GET", "", &info));
  // Gives the stale response time to arrive and lie unread. Unread bytes mean the connection is no
  // longer idle, so the next request goes out on a new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(client.invoke("/2", "GET", "", &info));
  EXPECT_EQ("two", info->m_body);
  EXPECT_EQ(2, server.accepted());
}

TEST(http_client, a_failed_response_drops_the_connection_and_the_next_request_reconnects) {
  // Three bytes for an announced length of 1 make the first response fail.
  scripted_server server({{read_request(), send(ok_head + "Content-Length: 1\r\n\r\nxyz")},
                          {read_request(), send(ok_head + "Content-Length: 2\r\n\r\nok")}});
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000));
  EXPECT_FALSE(client.invoke("/1"));
  EXPECT_FALSE(client.is_connected());
  const http_response_info* info = nullptr;
  // No connect call is needed in between, because the client still knows the host and port and
  // reconnects by itself.
  ASSERT_TRUE(client.invoke("/2", "GET", "", &info));
  EXPECT_EQ("ok", info->m_body);
  EXPECT_EQ(2, server.accepted());
}

TEST(http_client, a_failed_reconnect_keeps_the_previous_response) {
  // Held by pointer so that it can be destroyed in the middle of the test. The vector type is
  // written out because make_unique cannot forward a bare braced list.
  auto server = std::make_unique<scripted_server>(
      std::vector<script>{{read_request(), send(ok_head + "Content-Length: 3\r\nConnection: close\r\n\r\none")}});
  http_simple_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server->port_text(), 2000));
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke("/1", "GET", "", &info));
  // The request succeeded, but "Connection: close" makes the client drop the connection, so the
  // next call has to reconnect.
  EXPECT_FALSE(client.is_connected());
  server.reset();  // nothing listens on the port any more
  const http_response_info* second = nullptr;
  log_capture log(3);
  EXPECT_FALSE(client.invoke("/2", "GET", "", &second));
  // When the reconnect fails, the caller's pointer is not set, so it must start as null to be
  // tested afterwards. The pointer from the first call still reads "one".
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ("one", info->m_body);
  EXPECT_NE(std::string::npos, log.text().find("Failed to connect to 127.0.0.1:"));
}

TEST(http_client, invoke_on_url_connects_once_and_then_keeps_the_connection) {
  scripted_server server({{read_request(), send(ok_head + "Content-Length: 1\r\n\r\na"), read_request(),
                           send(ok_head + "Content-Length: 1\r\n\r\nb")}});
  http_simple_client client;
  const http_response_info* info = nullptr;
  // The client is not connected yet, so this call takes host and port from the URL.
  ASSERT_TRUE(keel::net_utils::http::invoke_on_url("http://127.0.0.1:" + server.port_text() + "/first?x=1", client,
                                                   2000, &info));
  EXPECT_EQ("a", info->m_body);
  // Another host in the URL: the existing connection is used.
  ASSERT_TRUE(keel::net_utils::http::invoke_on_url("http://other.invalid:1/second", client, 2000, &info, "GET", "b"));
  EXPECT_EQ("b", info->m_body);
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(0u, requests[0].find("GET /first?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // Only the path of the second URL was used. Its host cannot be resolved, so the call would have
  // failed had it tried to connect there.
  EXPECT_EQ(0u, requests[1].find("GET /second HTTP/1.1\r\n"));
  EXPECT_EQ(1, server.accepted());
}

TEST(http_client, invoke_on_url_refused_connection) {
  // Supplies a port number at which connections are refused.
  refused_port closed;
  http_simple_client client;
  log_capture log(0);
  EXPECT_FALSE(keel::net_utils::http::invoke_on_url("http://127.0.0.1:" + closed.text() + "/x", client, 2000));
  EXPECT_NE(std::string::npos, log.text().find("failed to connect 127.0.0.1:" + closed.text()));
  // A URL without a port names port 80, where nothing listens on loopback here.
  EXPECT_FALSE(keel::net_utils::http::invoke_on_url("http://127.0.0.1/x", client, 2000));
  EXPECT_NE(std::string::npos, log.text().find("failed to connect 127.0.0.1:80"));
}

TEST(http_client, invoke_on_url_refuses_a_port_out_of_range_without_throwing) {
  http_simple_client client;
  log_capture log(0);
  // This number does not fit 64 bits. The next one, 65536, can be read but is one above the
  // highest port; both must come back as a plain false.
  EXPECT_FALSE(keel::net_utils::http::invoke_on_url("http://127.0.0.1:99999999999999999999999/x", client, 100));
  EXPECT_FALSE(keel::net_utils::http::invoke_on_url("http://127.0.0.1:65536/x", client, 100));
}

TEST(parse_url, parts) {
  struct url_case {
    std::string url;
    bool ok;
    std::string scheme, host;
    uint64_t port;
    std::string uri, path;
  };
  // The scheme keeps the case it was written in. A missing port is reported as 0, and the 80 used
  // for such URLs comes in at invoke_on_url. "uri" keeps query and fragment, while "path" is cut
  // before them. A bare word such as "localhost" is a host, whereas text that begins with a slash
  // is a path without one.
  const url_case cases[] = {
      {"http://node.example:8080/json_rpc?a=1#f", true, "http", "node.example", 8080, "/json_rpc?a=1#f", "/json_rpc"},
      {"/getheight", true, "", "", 0, "/getheight", "/getheight"},
      {"", true, "", "", 0, "", ""},
      {"localhost", true, "", "localhost", 0, "", ""},
      {"127.0.0.1:23081/getblocks.bin", true, "", "127.0.0.1", 23081, "/getblocks.bin", "/getblocks.bin"},
      {"HTTPS://h:65535", true, "HTTPS", "h", 65535, "", ""},
      {"h:65536/x", false, "", "h", 0, "", ""},
      {"h:184467440737095516160/x", false, "", "h", 0, "", ""},
  };
  for (const url_case& c : cases) {
    keel::net_utils::http::url_content content;
    EXPECT_EQ(c.ok, keel::net_utils::parse_url(c.url, content)) << c.url;
    // After a refusal only the result is checked; the contents of the record are not laid down by
    // this test.
    if (!c.ok) continue;
    EXPECT_EQ(c.scheme, content.scheme) << c.url;
    EXPECT_EQ(c.host, content.host) << c.url;
    EXPECT_EQ(c.port, content.port) << c.url;
    EXPECT_EQ(c.uri, content.uri) << c.url;
    EXPECT_EQ(c.path, content.m_uri_content.m_path) << c.url;
  }
}

// The wallet's connection check runs beside its refresh: the lock serialises the two.
TEST(http_client, calls_from_two_threads_are_serialised) {
  script s;
  // Forty exchanges, 20 for each of the two threads, all within one script and so on one
  // connection.
  for (int i = 0; i < 40; ++i) {
    s.push_back(read_request());
    s.push_back(send(ok_head + "Content-Length: 2\r\n\r\nok"));
  }
  scripted_server server({s});
  http_simple_client client;
  // Connects before the threads start, so neither of them has to open the connection.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 5000));
  std::atomic<int> good{0};
  auto worker = [&] {
    for (int i = 0; i < 20; ++i) {
      // Held until info has been read and not just for the call: the pointer leads to a response
      // that the client owns, and the other thread's next request would replace it.
      std::lock_guard<std::recursive_mutex> guard(client.get_lock());
      const http_response_info* info = nullptr;
      if (client.invoke("/x", "GET", "", &info) && info->m_body == "ok" && client.is_connected()) ++good;
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  // Checked after both joins, so the count is final. An exchange mixed up between the threads
  // would lower it or cost a second connection.
  EXPECT_EQ(40, good.load());
  EXPECT_EQ(1, server.accepted());
}

}  // namespace
}  // namespace http_client_tests
