/*
 * Runs the blocking TCP client against a scripted local server and pins down what its calls return
 * on success, time-out, refusal and close. A script lists the steps the server plays on one
 * connection, and a further script serves the next connection. Two results are easy to confuse: a
 * time-out makes recv fail and drops the connection, while a close by the peer is a successful
 * receive that brings no bytes. Elapsed time is checked between loose bounds, which show what
 * ended a wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/log_capture.h"
#include "http_client/scripted_server.h"
#include "net/net_helper.h"

namespace http_client_tests {
namespace {

using keel::net_utils::blocked_mode_client;
using clock_type = std::chrono::steady_clock;

long elapsed_ms(clock_type::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count());
}

TEST(blocked_mode_client, empty_host_reaches_loopback_and_round_trips) {
  scripted_server server({{read_request(), send("pong")}});
  blocked_mode_client client;
  ASSERT_TRUE(client.connect("", server.port_text(), 2000, 2000));
  EXPECT_TRUE(client.is_connected());
  EXPECT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
  // The old text must be gone afterwards: a receive that brings data replaces the buffer and does
  // not append to it.
  std::string buffer = "old";
  ASSERT_TRUE(client.recv(buffer));
  EXPECT_EQ("pong", buffer);
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  EXPECT_EQ("GET / HTTP/1.1\r\n\r\n", server.requests()[0]);
}

TEST(blocked_mode_client, one_receive_hands_back_at_most_ten_thousand_bytes) {
  scripted_server server({{send(std::string(25000, 'x'))}});
  blocked_mode_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  std::string all;
  // TCP keeps no message borders, so pieces may be of any size up to the limit. 25000 bytes need
  // at least three receives. An empty piece means the peer closed, and stopping on it keeps the
  // loop from running for ever.
  while (all.size() < 25000) {
    std::string piece;
    ASSERT_TRUE(client.recv(piece));
    ASSERT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), 10000u);
    all += piece;
  }
  EXPECT_EQ(std::string(25000, 'x'), all);
}

TEST(blocked_mode_client, refused_connection_fails_at_once_and_a_later_connect_works) {
  refused_port closed;
  scripted_server server({{send("hi")}});
  blocked_mode_client client;
  log_capture log(3);
  const auto start = clock_type::now();
  EXPECT_FALSE(client.connect("127.0.0.1", closed.text(), 5000, 5000));
  // Far below the 5000 ms allowed, so it was the refusal and not the time-out that ended the call.
  EXPECT_LT(elapsed_ms(start), 2000);
  EXPECT_FALSE(client.is_connected());
  EXPECT_NE(std::string::npos, log.text().find("Some problems at connect, message: Connection refused"));
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  std::string buffer;
  ASSERT_TRUE(client.recv(buffer));
  EXPECT_EQ("hi", buffer);
}

TEST(blocked_mode_client, silent_peer_times_out_the_receive_and_closes_the_socket) {
  scripted_server server({{pause(5000)}});
  blocked_mode_client client;
  // The two time-outs differ, 2000 ms to connect and 300 ms to receive, so the time measured below
  // tells which of them was applied.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 300));
  log_capture log(3);
  const auto start = clock_type::now();
  std::string buffer = "kept";
  EXPECT_FALSE(client.recv(buffer));
  const long took = elapsed_ms(start);
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 3000);
  // A failed receive leaves the caller's buffer as it was.
  EXPECT_EQ("kept", buffer);
  EXPECT_FALSE(client.is_connected());
  const std::string text = log.text();
  const size_t timed_out = text.find("Timed out socket");
  ASSERT_NE(std::string::npos, timed_out);
  // The search starts at the time-out line, which proves the order: first the timer fires, then
  // the pending read ends as canceled.
  EXPECT_NE(std::string::npos, text.find("Problems at read: Operation canceled", timed_out));
}

TEST(blocked_mode_client, zero_receive_timeout_takes_the_connect_timeout) {
  scripted_server server({{pause(5000)}});
  blocked_mode_client client;
  // With 0 given for the receive, the 400 ms of the connect apply, hence the lower bound of 350.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 400, 0));
  const auto start = clock_type::now();
  std::string buffer;
  EXPECT_FALSE(client.recv(buffer));
  const long took = elapsed_ms(start);
  EXPECT_GE(took, 350);
  EXPECT_LT(took, 3000);
}

TEST(blocked_mode_client, peer_close_is_a_successful_empty_receive) {
  scripted_server server({{close_connection()}});
  blocked_mode_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  std::string buffer = "kept";
  EXPECT_TRUE(client.recv(buffer));
  EXPECT_EQ("kept", buffer);
  // A caller cannot learn of the peer's close from the return value or from this flag; only the
  // absence of new bytes shows it.
  EXPECT_TRUE(client.is_connected());
}

TEST(blocked_mode_client, idle_check_sees_a_peer_close_and_unread_bytes) {
  scripted_server server({{read_request(), send("x")}, {read_request(), close_connection()}});
  blocked_mode_client client;
  // A client that was never connected does not count as idle.
  EXPECT_FALSE(client.is_idle_connection());
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  EXPECT_TRUE(client.is_idle_connection());
  ASSERT_TRUE(client.send("a\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return !client.is_idle_connection(); }));  // "x" waits unread
  std::string buffer;
  ASSERT_TRUE(client.recv(buffer));
  EXPECT_TRUE(client.is_idle_connection());

  // Connecting while still connected starts a new connection, on which the second script is
  // played.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  ASSERT_TRUE(client.send("b\r\n\r\n"));
  ASSERT_TRUE(server.wait_closed(2));
  // The close may reach this side a little after the server has made it, so the check is repeated
  // until it holds.
  EXPECT_TRUE(eventually([&] { return !client.is_idle_connection(); }));
  EXPECT_TRUE(client.is_connected());  // end of stream alone leaves the flag
}

TEST(blocked_mode_client, disconnect_is_immediate_and_idempotent) {
  // One script without steps: the server accepts the connection and neither reads nor sends.
  scripted_server server(std::vector<script>{script{}});
  blocked_mode_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  EXPECT_TRUE(client.disconnect());
  EXPECT_FALSE(client.is_connected());
  EXPECT_TRUE(client.disconnect());
  EXPECT_FALSE(client.send("after"));
  // The next connect closes the old socket and opens a new connection.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  EXPECT_TRUE(client.is_connected());
  EXPECT_TRUE(eventually([&] { return server.accepted() == 2; }));
}

TEST(blocked_mode_client, unresolvable_host_fails_without_an_error_line) {
  blocked_mode_client client;
  // Names under .invalid are reserved and never resolve. The failure must be written to the log
  // without raising the error counter, which is why the counter is read before and after.
  log_capture log(4);
  const uint64_t errors = keel::log_space::log_singletone::get_set_err_count();
  EXPECT_FALSE(client.connect("no-such-host.invalid", "80", 2000, 2000));
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(errors, keel::log_space::log_singletone::get_set_err_count());
  EXPECT_NE(std::string::npos, log.text().find("Some problems at connect, message: "));
}

TEST(blocked_mode_client, a_timed_out_client_connects_again) {
  // The server plays one connection at a time: the first pause ends before the second is served.
  scripted_server server({{pause(400)}, {send("second")}});
  blocked_mode_client client;
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 200));
  std::string buffer;
  EXPECT_FALSE(client.recv(buffer));
  // About 200 ms of the first pause are still to run at this point, so the receive time-out must
  // be long enough to cover them.
  ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000, 2000));
  ASSERT_TRUE(client.recv(buffer));
  EXPECT_EQ("second", buffer);
}

}  // namespace
}  // namespace http_client_tests
