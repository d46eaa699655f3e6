// The two transports: the stratum line connection against a fake pool, and JSON-RPC over HTTP
// against a fake HTTP pool.
#include <gtest/gtest.h>

#include "fake_pool.h"
#include "log_capture.h"
#include "poolminer/http_rpc.h"
#include "poolminer/protocol_dump.h"
#include "poolminer/stratum_conn.h"

namespace {

using namespace poolminer;
using namespace poolminer_tests;

class stratum_line : public testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, so stratum_close also has
    // to cope with a connection that never opened.
    ASSERT_TRUE(stratum_open(m_conn, m_settings, m_pool.url())) << m_log.all();
    // A TCP connect can complete before the listening side has accepted it; without this wait a
    // test could send before the pool has a peer.
    ASSERT_TRUE(wait_until([&] { return m_pool.connected(); }));
  }
  void TearDown() override { stratum_close(m_conn); }

  // Declared first, so it is built before the pool and the connection and destroyed after them.
  log_capture m_log;
  settings m_settings;
  fake_stratum_pool m_pool;
  StratumConn m_conn;
};

TEST_F(stratum_line, connect_url_is_http_with_the_same_host_and_port) {
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(m_pool.port()), m_conn.connect_url);
  // The URL as given is kept beside the rewritten one; the scheme changes in connect_url alone.
  EXPECT_EQ(m_pool.url(), m_conn.url);
  EXPECT_TRUE(stratum_is_open(m_conn));
}

TEST_F(stratum_line, two_lines_in_one_read_come_back_one_by_one) {
  // One send carries both lines, so a read can take in more than the first newline and has to keep
  // the rest for the next call.
  m_pool.send("first\nsecond\n");
  ASSERT_TRUE(stratum_has_data(m_conn, 5));
  // value_or turns a failed read into a plain mismatch, where dereferencing an empty optional
  // would be undefined.
  EXPECT_EQ("first", stratum_recv_line(m_conn, m_settings).value_or("?"));
  // The second is buffered: there is data without the socket being readable.
  EXPECT_TRUE(stratum_has_data(m_conn, 0));
  EXPECT_EQ("second", stratum_recv_line(m_conn, m_settings).value_or("?"));
  EXPECT_FALSE(stratum_has_data(m_conn, 0));
}

TEST_F(stratum_line, empty_lines_are_skipped) {
  // The two leading newlines are two empty lines; a reader that handed them out would return ""
  // here.
  m_pool.send("\n\nthird\n");
  EXPECT_EQ("third", stratum_recv_line(m_conn, m_settings).value_or("?"));
}

TEST_F(stratum_line, a_long_line_grows_the_buffer_in_steps_of_2048) {
  // The buffer starts with one step. 5000 characters and their newline do not fit in 4096 bytes,
  // so the third step, 3 * 2048 = 6144, is where growth stops.
  EXPECT_EQ(2048u, m_conn.recv_capacity);
  const std::string line(5000, 'x');
  m_pool.send(line + "\n");
  EXPECT_EQ(line, stratum_recv_line(m_conn, m_settings).value_or("?"));
  EXPECT_EQ(6144u, m_conn.recv_capacity);
}

TEST_F(stratum_line, a_line_over_64_kib_fails_the_read) {
  // No newline is sent, so the length alone has to end the read.
  m_pool.send(std::string(STRATUM_MAX_LINE + 100, 'y'));
  EXPECT_FALSE(stratum_recv_line(m_conn, m_settings));
  EXPECT_TRUE(m_log.has("stratum_recv_line: line longer than 65536 bytes")) << m_log.all();
}

TEST_F(stratum_line, a_line_of_exactly_64_kib_is_read) {
  // The limit is inclusive and leaves the newline out: 65536 characters followed by a newline
  // still make a valid line.
  const std::string line(STRATUM_MAX_LINE, 'z');
  m_pool.send(line + "\n");
  EXPECT_EQ(line, stratum_recv_line(m_conn, m_settings).value_or("?"));
}

TEST_F(stratum_line, a_closed_connection_fails_the_read) {
  m_pool.drop();
  EXPECT_FALSE(stratum_recv_line(m_conn, m_settings));
  EXPECT_TRUE(m_log.has(3, "stratum_recv_line failed"));
}

TEST_F(stratum_line, a_silent_pool_times_the_read_out) {
  // Shortens the wait inside stratum_recv_line; stratum_has_data takes its own timeout as an
  // argument.
  m_conn.recv_timeout = 1;
  EXPECT_FALSE(stratum_has_data(m_conn, 1));
  EXPECT_FALSE(stratum_recv_line(m_conn, m_settings));
  EXPECT_TRUE(m_log.has(3, "stratum_recv_line timed out"));
}

TEST_F(stratum_line, a_line_cut_off_by_a_silent_pool_fails_the_read) {
  // Some bytes do arrive here, and the log then says "failed"; "timed out" is expected where the
  // pool sent nothing at all.
  m_pool.send("no newline");
  EXPECT_FALSE(stratum_recv_line(m_conn, m_settings));
  EXPECT_TRUE(m_log.has(3, "stratum_recv_line failed"));
}

TEST_F(stratum_line, sent_lines_get_a_newline_even_after_cr_lf) {
  ASSERT_TRUE(stratum_send_line(m_conn, m_settings, "{\"a\":1}"));
  ASSERT_TRUE(stratum_send_line(m_conn, m_settings, "{\"b\":2}\r\n"));
  // The first line is 7 characters plus a newline, 8 bytes; the second is 7 plus CR LF plus the
  // added newline, 10 bytes. The pool receives on its own schedule, so the test waits for all 18.
  ASSERT_TRUE(wait_until([&] { return m_pool.raw().size() == 18; }));
  EXPECT_EQ("{\"a\":1}\n{\"b\":2}\r\n\n", m_pool.raw());
}

TEST_F(stratum_line, close_empties_the_buffer_and_sends_fail) {
  m_pool.send("one\ntwo\n");
  EXPECT_EQ("one", stratum_recv_line(m_conn, m_settings).value_or("?"));
  // "two" is still unread at this point and must go, or a later connection could start with a
  // stale line. TearDown closes once more, so closing twice has to work.
  stratum_close(m_conn);
  EXPECT_TRUE(m_conn.recv_buffer.empty());
  EXPECT_FALSE(stratum_is_open(m_conn));
  EXPECT_FALSE(stratum_send_line(m_conn, m_settings, "x"));
}

TEST_F(stratum_line, the_password_is_masked_in_the_line_dump) {
  m_settings.protocol_dump = true;
  const std::string login =
      R"({"method": "login", "params": {"login": "me", "pass": "s3cr3t-pw", "agent": "poolminer/0.1"}, "id": 1})";
  ASSERT_TRUE(stratum_send_line(m_conn, m_settings, login));
  m_pool.send(login + "\n");  // a pool echoing it back is masked as well
  ASSERT_TRUE(stratum_recv_line(m_conn, m_settings));
  ASSERT_TRUE(wait_until([&] { return m_pool.count("s3cr3t-pw") == 1; }));  // the pool gets it in clear
  EXPECT_FALSE(m_log.has("s3cr3t-pw")) << m_log.all();
  // One match is the line sent and the other the echo received, so the dump masks both directions.
  EXPECT_EQ(2u, m_log.count("\"pass\": \"********\""));
}

TEST(stratum_connect, a_refused_port_fails_with_a_log_line) {
  log_capture log;
  uint16_t port = 0;
  // Listening first yields a port number that was free; once the descriptor is closed, a connect
  // to that number is refused.
  const int fd = listen_loopback(port);
  ::close(fd);  // nothing listens there now
  StratumConn conn;
  settings s;
  EXPECT_FALSE(stratum_open(conn, s, "stratum+tcp://127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(log.has("Stratum connection failed: ")) << log.all();
  EXPECT_FALSE(stratum_is_open(conn));
}

TEST(mask_secrets, only_the_password_of_a_json_message) {
  // A one-character password becomes the same eight asterisks as a long one, so the dump does not
  // give away its length.
  EXPECT_EQ(R"({"method": "login", "params": {"login": "u", "pass": "********"}})",
            mask_secrets(R"({"method": "login", "params": {"login": "u", "pass": "p"}})"));
  // Text that is not JSON passes through unchanged even when it contains the word, and so does a
  // message whose params have no such member.
  EXPECT_EQ("not json, pass", mask_secrets("not json, pass"));
  EXPECT_EQ(R"({"params": {"id": "x"}})", mask_secrets(R"({"params": {"id": "x"}})"));
}

// ---- HTTP ---------------------------------------------------------------------------------

class http_call : public testing::Test {
protected:
  http_call()
      : m_pool([this](const http_request&) {
          // The reply is copied out while the lock is still held, so a request cannot see a
          // half-replaced one.
          std::lock_guard<std::mutex> lock(m_mutex);
          return m_reply;
        }) {}
  // The reply stays in place until the next call to this method, so one reply can serve several
  // requests. Header text is passed raw and has to bring its own CR LF.
  void reply(int status, std::string body, std::string headers = {}) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = {status, std::move(headers), std::move(body)};
  }
  // Each call gets a fresh curl handle, so no options carry over between calls; the handle is
  // freed on return, after the result has been built. A null userpass means no credentials are
  // given.
  json_ptr call(int flags, const std::string* userpass = nullptr,
                const std::string& request = R"({"method": "getjob", "params": {"id": "1"}, "id": 1})") {
    curl_handle curl(curl_easy_init());
    return json_rpc_call(m_state, curl.get(), m_pool.url(), userpass, request, &m_code, flags);
  }

  log_capture m_log;
  // The mutex and the reply are declared before m_pool because its handler uses them: they exist
  // before the pool starts and outlive it.
  std::mutex m_mutex;
  http_response m_reply;
  fake_http_pool m_pool;
  miner_state m_state;
  // Starts at -1, so a 0 after a call shows that the call itself wrote it.
  long m_code = -1;
};

TEST_F(http_call, a_reply_comes_back_with_the_request_headers_sent) {
  reply(200, R"({"id": 1, "result": {"status": "OK"}, "error": null})");
  json_ptr r = call(0);
  ASSERT_TRUE(r) << m_log.all();
  EXPECT_EQ(0, m_code);
  // json_object_get returns a borrowed reference, so these strings are good only while r lives. A
  // missing key gives null all the way through, and the comparison fails without a crash.
  EXPECT_STREQ("OK", json_string_value(json_object_get(json_object_get(r.get(), "result"), "status")));
  const http_request req = m_pool.requests().at(0);
  EXPECT_EQ(0u, req.head.find("POST /json_rpc HTTP/1.1\r\n"));
  EXPECT_EQ("application/json", req.header("Content-Type"));
  EXPECT_EQ("poolminer/1.0.3", req.header("User-Agent"));
  EXPECT_EQ("midstate", req.header("X-Mining-Extensions"));
  EXPECT_EQ(R"({"method": "getjob", "params": {"id": "1"}, "id": 1})", req.body);
}

TEST_F(http_call, status_500_fails_whatever_the_body) {
  // The body alone would count as a success, so the failure can come only from the status.
  reply(500, R"({"result": {"status": "OK"}})");
  EXPECT_FALSE(call(JSON_RPC2_FLAG));
  EXPECT_TRUE(m_log.has("HTTP request failed: ")) << m_log.all();
  EXPECT_NE(0, m_code);
}

TEST_F(http_call, an_error_member_fails_only_without_the_rpc2_flag) {
  reply(200, R"({"id": 1, "error": {"code": -1, "message": "Low difficulty share"}})");
  // With the flag the caller receives the whole reply and reads the error itself; without it the
  // same reply yields null and a log line.
  json_ptr r = call(JSON_RPC2_FLAG);
  ASSERT_TRUE(r);
  EXPECT_STREQ("Low difficulty share", json_string_value(json_object_get(json_object_get(r.get(), "error"), "message")));
  EXPECT_FALSE(call(0));
  EXPECT_TRUE(m_log.has("JSON-RPC call failed: ")) << m_log.all();
}

TEST_F(http_call, reject_reason_header_is_trimmed_into_the_reply) {
  // Three spaces before and two after the reason have to disappear; the text then appears as a
  // top-level member of the reply, beside "result".
  reply(200, R"({"result": {"status": "REJECTED"}})", "X-Reject-Reason:   stale share  \r\n");
  json_ptr r = call(0);
  ASSERT_TRUE(r);
  EXPECT_STREQ("stale share", json_string_value(json_object_get(r.get(), "reject-reason")));
}

TEST_F(http_call, empty_and_undecodable_bodies) {
  reply(200, "");
  EXPECT_FALSE(call(0));
  EXPECT_TRUE(m_log.has(3, "Empty data received in json_rpc_call."));
  reply(200, "{oops");
  EXPECT_FALSE(call(0));
  EXPECT_TRUE(m_log.has("JSON decode failed(1): ")) << m_log.all();
}

TEST_F(http_call, an_x_stratum_header_moves_to_stratum) {
  reply(200, R"({"result": {}})", "X-Stratum: stratum+tcp://127.0.0.1:3333\r\n");
  ASSERT_TRUE(call(0));
  EXPECT_TRUE(m_state.opts.stratum_active);
  // The call still returns its JSON; the new address travels separately, through this queue.
  auto url = m_state.stratum_slot.queue.pop();
  ASSERT_TRUE(url);
  EXPECT_EQ("stratum+tcp://127.0.0.1:3333", *url);
}

TEST_F(http_call, an_x_stratum_header_is_ignored_without_stratum) {
  m_state.opts.stratum_allowed = false;
  reply(200, R"({"result": {}})", "X-Stratum: stratum+tcp://127.0.0.1:3333\r\n");
  ASSERT_TRUE(call(0));
  EXPECT_FALSE(m_state.opts.stratum_active);
}

TEST_F(http_call, basic_authentication_and_no_password_in_the_dump) {
  m_state.opts.protocol_dump = true;
  reply(200, R"({"result": {"status": "OK"}})");
  const std::string userpass = "wallet:pw-Zq9";
  // The password travels twice, as base64 in the Authorization header and in clear in the JSON
  // body, so the dump has to mask both.
  ASSERT_TRUE(call(0, &userpass,
                   R"({"method": "login", "params": {"login": "wallet", "pass": "pw-Zq9", "agent": "poolminer/0.1"}, "id": 1})"));
  // "d2ImwDJ1IeZ4DVdiUI==" is base64 of the user and password.
  EXPECT_EQ("Basic d2ImwDJ1IeZ4DVdiUI==", m_pool.requests().at(0).header("Authorization"));
  EXPECT_TRUE(m_log.has("JSON protocol request:\n")) << m_log.all();
  EXPECT_TRUE(m_log.has("> Authorization: ********")) << m_log.all();
  EXPECT_FALSE(m_log.has("pw-Zq9")) << m_log.all();
  // Searched without the trailing "==" so that a dump that dropped the padding would be caught
  // too.
  EXPECT_FALSE(m_log.has("d2FsbGV0OnB3LVpxOQ")) << m_log.all();
}

}  // namespace
