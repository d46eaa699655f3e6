// Outgoing connections, blocking and asynchronous: success, a refused port, a port that never
// answers, and the address texts.
#include <boost/uuid/uuid.hpp>

#include "foundation/log_capture.h"
#include "net_test_support.h"

namespace {

using namespace net_tests;

// A bound socket that does not listen: a connect to its port is refused, and no other program
// can take the port meanwhile.
struct refusing_port {
  // Binds to port 0 so that the system picks a free port, then asks which one it was.
  refusing_port() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address(0);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and gtest does
    // not allow that in a constructor.
    EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // Goes in as the size of the buffer and comes back as the size of the address.
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  // Gives the port back to the system, so the object has to outlive the connect attempts aimed at
  // it.
  ~refusing_port() { ::close(m_fd); }
  int m_fd;
  uint16_t m_port;
};

// A listener with a backlog of 0 that never accepts, its queue filled first: the system drops
// further handshakes, so a connect to it gets no answer at all.
struct silent_port {
  silent_port() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback_address(0);
    EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    EXPECT_EQ(0, ::listen(m_fd, 0));
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // How many handshakes a backlog of 0 still lets through is up to the system, so sockets are
    // added until one gets no answer, 16 at the most.
    for (int i = 0; i < 16 && !m_silent; ++i) {
      // Non-blocking, so that an unanswered connect returns at once and the poll below sets how
      // long to wait.
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // Kept before the outcome is known, so the destructor closes it whichever way the connect
      // goes.
      m_fillers.push_back(filler);
      const sockaddr_in target = loopback_address(m_port);
      if (::connect(filler, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) continue;
      pollfd p{filler, POLLOUT, 0};
      // poll returns 0 only when the time runs out; a finished or failed connect makes it return
      // 1. The loop therefore ends on the first filler that hears nothing for 200 ms.
      m_silent = ::poll(&p, 1, 200) == 0;
    }
    // If all 16 got an answer the port is not silent, and the failure is reported here and not as
    // a puzzling time-out result later.
    EXPECT_TRUE(m_silent);
  }
  ~silent_port() {
    for (int fd : m_fillers) ::close(fd);
    ::close(m_fd);
  }
  int m_fd;
  uint16_t m_port;
  bool m_silent = false;
  std::vector<int> m_fillers;
};

// What one asynchronous connect delivered.
struct async_outcome {
  // Guards the fields below: the callback fills them on one thread while the test reads them on
  // another.
  std::mutex m_lock;
  std::condition_variable m_done;
  int m_calls = 0;
  connection_context_base m_context;
  boost::system::error_code m_error;
  std::chrono::steady_clock::time_point m_at;

  void deliver(const connection_context_base& context, const boost::system::error_code& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counts without stopping at the first call, so a callback that is delivered twice shows as 2.
    ++m_calls;
    m_context = context;
    m_error = error;
    // Taken inside the callback, so the time the waiting thread needs to wake up is not counted.
    m_at = std::chrono::steady_clock::now();
    m_done.notify_all();
  }
  bool wait(int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The condition also covers a callback that came before the wait began; false means the time
    // ran out with no call.
    return m_done.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_calls > 0; });
  }
};

TEST(connect, a_blocking_connect_starts_an_outgoing_connection) {
  test_server listener;
  start_server(listener, 2, handler_mode::echo);
  test_server dialer;
  start_server(dialer, 2, handler_mode::sink);
  connection_context_base context;
  ASSERT_TRUE(dialer.connect("127.0.0.1", std::to_string(listener.get_bound_port()), 2000, context));
  EXPECT_FALSE(context.m_is_income);
  EXPECT_EQ(listener.get_bound_port(), context.m_remote_port);
  // The address is held in network byte order, hence the htonl, while the port compares directly
  // in host order.
  EXPECT_EQ(htonl(INADDR_LOOPBACK), context.m_remote_ip);
  EXPECT_EQ(boost::uuids::uuid::version_random_number_based, context.m_connection_id.version());
  EXPECT_EQ(1u, dialer.get_connections_count());

  // Traffic both ways: the dialer's side sends, the listener echoes.
  test_config& config = dialer.get_config_object();
  {
    pinned_endpoint endpoint(config, 0);
    ASSERT_TRUE(endpoint);
    ASSERT_TRUE(endpoint->do_send("hello", 5));
  }
  EXPECT_TRUE(config.wait_for([&] { return config.m_received == "hello"; }));
  std::lock_guard<std::mutex> guard(config.m_lock);
  ASSERT_EQ(1u, config.m_registered.size());
  // The context handed to the caller and the one the handler was registered with must name the
  // same connection.
  EXPECT_EQ(context.m_connection_id, config.m_registered.at(0).m_connection_id);
  EXPECT_FALSE(config.m_registered.at(0).m_is_income);
}

TEST(connect, an_asynchronous_connect_delivers_the_started_context_once) {
  test_server listener;
  start_server(listener);
  test_server dialer;
  start_server(dialer, 2, handler_mode::sink);
  // Shared with the callback, which holds its own copy of the pointer: if an assertion ends the
  // test early, a late call still writes to a live object.
  auto outcome = std::make_shared<async_outcome>();
  ASSERT_TRUE(dialer.connect_async(
      "127.0.0.1", std::to_string(listener.get_bound_port()), 2000,
      [outcome](const connection_context_base& context, const boost::system::error_code& error) {
        outcome->deliver(context, error);
      }));
  ASSERT_TRUE(outcome->wait(5000));
  // Leaves time for a wrong second call to arrive; without the pause the count would be read right
  // after the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> guard(outcome->m_lock);
  EXPECT_EQ(1, outcome->m_calls);
  EXPECT_FALSE(outcome->m_error) << outcome->m_error.message();
  EXPECT_FALSE(outcome->m_context.m_is_income);
  EXPECT_EQ(listener.get_bound_port(), outcome->m_context.m_remote_port);
  EXPECT_FALSE(outcome->m_context.m_connection_id.is_nil());
  EXPECT_EQ(1u, dialer.get_connections_count());
}

struct failing_connect_case {
  const char* name;
  bool silent;       // a port that never answers, else a refused one
  bool blocking;
};

// Runs both kinds of failure through both kinds of connect and checks the result, the time it
// took, the log line and that no connection is left behind.
TEST(connect, a_refused_port_fails_at_once_and_a_silent_one_by_its_time_out) {
  const failing_connect_case cases[] = {
      {"refused, blocking", false, true},
      {"refused, asynchronous", false, false},
      {"silent, blocking", true, true},
      {"silent, asynchronous", true, false},
  };
  const uint32_t timeout_ms = 300;
  for (const failing_connect_case& row : cases) {
    SCOPED_TRACE(row.name);
    log_capture log(3);
    refusing_port refused;
    silent_port silent;
    const std::string port = std::to_string(row.silent ? silent.m_port : refused.m_port);
    test_server dialer;
    start_server(dialer, 2, handler_mode::sink);
    // Started only after silent_port is built, since its last poll alone takes 200 ms of the 300
    // that a refused connect must stay under.
    const auto started = std::chrono::steady_clock::now();
    const std::string timeout_line =
        "Failed to connect to 127.0.0.1:" + port + ", because of timeout (" + std::to_string(timeout_ms) + ")";
    if (row.blocking) {
      connection_context_base context;
      // A marker value, to show that a failed connect does not write to the caller's context.
      context.m_remote_port = 7;
      EXPECT_FALSE(dialer.connect("127.0.0.1", port, timeout_ms, context));
      const auto took = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(7u, context.m_remote_port);  // left as it was
      if (row.silent) {
        // Only a lower bound, as a loaded machine may notice the deadline late.
        EXPECT_GE(took, std::chrono::milliseconds(timeout_ms));
        EXPECT_NE(std::string::npos, log.text().find(timeout_line));
      } else {
        EXPECT_LT(took, std::chrono::milliseconds(timeout_ms));
        EXPECT_NE(std::string::npos, log.text().find("Some problems at connect, message: "));
      }
    } else {
      auto outcome = std::make_shared<async_outcome>();
      ASSERT_TRUE(dialer.connect_async(
          "127.0.0.1", port, timeout_ms,
          [outcome](const connection_context_base& context, const boost::system::error_code& error) {
            outcome->deliver(context, error);
          }));
      ASSERT_TRUE(outcome->wait(5000));
      // The deadline's line comes at the deadline in both cases.
      EXPECT_TRUE(wait_until([&] { return log.text().find(timeout_line) != std::string::npos; }, 5000));
      // In the refused case the callback came long before the deadline. This pause, after the
      // deadline's line was logged, would let a second call made by the deadline show in the
      // count.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> guard(outcome->m_lock);
      EXPECT_EQ(1, outcome->m_calls);
      // A failed attempt still calls back, but with a context that has no connection id.
      EXPECT_TRUE(outcome->m_context.m_connection_id.is_nil());
      if (row.silent) {
        // The deadline ends the pending connect by cancelling it, so the callback sees
        // operation_aborted and not a time-out code.
        EXPECT_EQ(boost::asio::error::operation_aborted, outcome->m_error);
        EXPECT_GE(outcome->m_at - started, std::chrono::milliseconds(timeout_ms));
      } else {
        EXPECT_EQ(boost::asio::error::connection_refused, outcome->m_error);
        EXPECT_LT(outcome->m_at - started, std::chrono::milliseconds(timeout_ms));
      }
    }
    // Nothing was started, and the attempt's connection is gone once its handlers are.
    EXPECT_TRUE(wait_until([&] { return dialer.get_connections_count() == 0; }));
    std::lock_guard<std::mutex> guard(dialer.get_config_object().m_lock);
    // No handler was registered, so a failed connect never becomes visible to the protocol side.
    EXPECT_TRUE(dialer.get_config_object().m_registered.empty());
  }
}

struct address_case {
  const char* host;
  const char* bind_ip;
  // The expected return value, the same for connect and connect_async.
  bool ok;
};

TEST(connect, bind_addresses_and_hosts) {
  const address_case cases[] = {
      {"127.0.0.1", "0.0.0.0", true}, {"127.0.0.1", "0", true}, {"127.0.0.1", "", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "not-an-ip", false},  // not an address: an exception line
      {"::1", "0.0.0.0", false},          // the query is IPv4 only
  };
  test_server listener;
  start_server(listener);
  const std::string port = std::to_string(listener.get_bound_port());
  for (const address_case& row : cases) {
    for (bool blocking : {true, false}) {
      SCOPED_TRACE(std::string(row.host) + " from '" + row.bind_ip + "'" + (blocking ? " blocking" : " async"));
      log_capture log(0);
      // A new dialer and log for every attempt, so a line left by one row cannot satisfy the check
      // of the next; the listener is shared.
      test_server dialer;
      start_server(dialer, 2, handler_mode::sink);
      bool ok;
      if (blocking) {
        connection_context_base context;
        ok = dialer.connect(row.host, port, 2000, context, row.bind_ip);
      } else {
        auto outcome = std::make_shared<async_outcome>();
        ok = dialer.connect_async(
            row.host, port, 2000,
            [outcome](const connection_context_base& context, const boost::system::error_code& error) {
              outcome->deliver(context, error);
            },
            row.bind_ip);
        // Only a started attempt is waited for; after false the return value and the log line are
        // what is checked.
        if (ok) {
          EXPECT_TRUE(outcome->wait(5000));
          std::lock_guard<std::mutex> guard(outcome->m_lock);
          EXPECT_FALSE(outcome->m_error);
        }
      }
      EXPECT_EQ(row.ok, ok);
      if (!row.ok) {
        const std::string label = blocking ? "connect" : "connect_async";
        // The "]" after the label matters: without it, looking for "connect" would also match a
        // line from connect_async.
        EXPECT_NE(std::string::npos, log.text().find("Exception at [boosted_tcp_server<t_protocol_handler>::" + label + "], what="))
            << log.text();
      }
    }
  }
}

}  // namespace
