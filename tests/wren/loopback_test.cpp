// Two wren servers in one process over loopback, calling each other both ways.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/abstract_tcp_server2.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/wren_abstract_invoke2.h"
#include "wren_test_support.h"

namespace wren_tests {
namespace {

using namespace keel::wren;
typedef keel::net_utils::boosted_tcp_server<handler_t> wren_server;

// Its 400 ms outlast the 100 ms time-outs set below, and leave an invoke pending long enough to be
// cancelled by a close.
constexpr int SLOW_COMMAND = 77;

struct number_record {
  uint64_t value = 0;
  KV_MAP_BEGIN()
    KV_MAP_FIELD(value)
  KV_MAP_END()
};

// Server a has dialled server b; each knows its own side's connection id.
class wren_loopback : public ::testing::Test {
protected:
  // An ASSERT that fails in here keeps the test body from running, so the tests can rely on a live
  // connection and on both ids being set.
  void SetUp() override {
    for (wren_server* server : {&m_a, &m_b}) {
      // The recorders are attached before the servers start, so no connection can arrive while
      // there is no handler to receive it.
      server->get_config_object().m_commands_handler = server == &m_a ? &m_a_commands : &m_b_commands;
      // Port 0 lets the system choose a free port, so parallel runs do not collide; get_bound_port
      // tells the number afterwards.
      ASSERT_TRUE(server->init_server(0, "127.0.0.1"));
      ASSERT_TRUE(server->run_server(2, false));
    }
    // b doubles numbers through the typed adapter, is slow on one command and echoes the rest.
    m_b_commands.m_invoke_hook = [](int command, const std::string& body, std::string& out,
                                    connection_context_base& context) {
      if (command == SLOW_COMMAND) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return 1;
      }
      // The adapter loads the body into a number_record, calls the lambda and stores its response
      // in out. A body that does not load is answered with WREN_ERROR_FORMAT without reaching the
      // lambda.
      if (command == 1002) {
        return keel::net_utils::buff_to_t_adapter<number_record, number_record>(
            command, body, out,
            [](int, number_record& request, number_record& response, connection_context_base&) {
              response.value = request.value * 2;
              return 1;
            },
            context);
      }
      out = "b:" + body;
      return 1;
    };
    connection_context_base context;
    ASSERT_TRUE(m_a.connect("127.0.0.1", std::to_string(m_b.get_bound_port()), 5000, context));
    m_a_id = context.m_connection_id;
    // connect returning on a does not mean that b has registered its side yet. The id b uses is
    // learned from its opening event, so that has to be awaited before it is read.
    ASSERT_TRUE(m_b_commands.wait_for([&] { return m_b_commands.m_opened.size() == 1; }));
    m_b_id = m_b_commands.m_opened[0];
  }

  // The recorders come before the servers because members are destroyed in reverse order: the
  // servers hold pointers to them and must be gone first.
  recording_commands m_a_commands;
  recording_commands m_b_commands;
  wren_server m_a;
  wren_server m_b;
  boost::uuids::uuid m_a_id{};
  boost::uuids::uuid m_b_id{};
};

TEST_F(wren_loopback, synchronous_invokes_both_ways) {
  std::string response;
  EXPECT_EQ(1, m_a.get_config_object().invoke(m_a_id, 10, "hello", response));
  EXPECT_EQ("b:hello", response);
  EXPECT_EQ(1, m_b.get_config_object().invoke(m_b_id, 11, "back", response));
  // Server a has no hook, so its recorder's default reply with the prefix "re:" comes back.
  EXPECT_EQ("re:back", response);
  // A large body crosses several reads on the way.
  const std::string large(200000, 'L');
  // Both sides need the full limit, since the receiving side applies it: b reads the request of
  // 200000 bytes, and a reads the answer, which is 200002 with its prefix.
  m_a.get_config_object().set_handshake_complete(m_a_id);
  m_b.get_config_object().set_handshake_complete(m_b_id);
  EXPECT_EQ(1, m_a.get_config_object().invoke(m_a_id, 12, large, response));
  EXPECT_EQ("b:" + large, response);
}

TEST_F(wren_loopback, asynchronous_and_typed_invokes_both_ways) {
  callback_log log;
  handler_t* handler = nullptr;
  // The lookup pins the connection, and the pin then belongs to the async invoke, which gives it
  // back once the callback has run. That is why each async_invoke is preceded by its own lookup.
  ASSERT_EQ(WREN_OK, m_a.get_config_object().find_and_lock_connection(m_a_id, handler));
  ASSERT_TRUE(handler->async_invoke(20, "from a", log.make()));
  ASSERT_EQ(WREN_OK, m_b.get_config_object().find_and_lock_connection(m_b_id, handler));
  ASSERT_TRUE(handler->async_invoke(21, "from b", log.make()));
  ASSERT_TRUE(log.wait_count(2));

  std::mutex lock;
  std::condition_variable done;
  // Zero stands for "not answered yet" in the wait below. This works because a successful answer
  // here is 1 and the errors are nonzero.
  int code = 0;
  uint64_t value = 0;
  number_record request;
  request.value = 21;
  ASSERT_TRUE(keel::net_utils::async_invoke_remote_command2<number_record>(
      m_a_id, 1002, request, m_a.get_config_object(),
      [&](int result, const number_record& response, connection_context_base&) {
        std::lock_guard<std::mutex> guard(lock);
        code = result;
        value = response.value;
        done.notify_all();
      }));
  std::unique_lock<std::mutex> guard(lock);
  ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return code != 0; }));
  EXPECT_EQ(1, code);
  EXPECT_EQ(42u, value);
  guard.unlock();

  std::lock_guard<std::mutex> log_guard(log.lock);
  // The two answers travel in opposite directions and may arrive in either order, so each entry is
  // checked against both bodies.
  for (const callback_log::call& call : log.calls) {
    EXPECT_EQ(1, call.code);
    EXPECT_TRUE(call.body == "b:from a" || call.body == "re:from b") << call.body;
  }
}

TEST_F(wren_loopback, notifications_arrive_and_an_unreadable_typed_body_gets_the_format_code) {
  // A notification that was sent returns 1, not WREN_OK. It has no answer to wait for, so its
  // arrival has to be watched on b's recorder.
  EXPECT_EQ(1, m_a.get_config_object().notify(m_a_id, 2002, "tx"));
  ASSERT_TRUE(m_b_commands.wait_for([&] { return m_b_commands.m_notifies.size() == 1; }));
  EXPECT_EQ("tx", m_b_commands.m_notifies[0].body);
  std::string response;
  // The code is produced by b's adapter and travels back as the return code of an ordinary answer,
  // so the connection stays open.
  EXPECT_EQ(WREN_ERROR_FORMAT, m_a.get_config_object().invoke(m_a_id, 1002, "garbage", response));
}

TEST_F(wren_loopback, an_invoke_that_times_out_closes_the_connection) {
  m_a.get_config_object().m_invoke_timeout_ms = 100;
  std::string response;
  EXPECT_EQ(WREN_ERROR_CONNECTION_TIMEDOUT, m_a.get_config_object().invoke(m_a_id, SLOW_COMMAND, "", response));
  ASSERT_TRUE(m_b_commands.wait_for([&] { return m_b_commands.m_closed.size() == 1; }));
  // The invoke returns before the closing has run its course on either side, so both ends are
  // polled rather than checked at once.
  ASSERT_TRUE(net_wait([&] { return m_a.get_config_object().get_connections_count() == 0; }));

  // The same with an asynchronous invoke on a fresh connection.
  connection_context_base context;
  ASSERT_TRUE(m_a.connect("127.0.0.1", std::to_string(m_b.get_bound_port()), 5000, context));
  callback_log log;
  handler_t* handler = nullptr;
  ASSERT_EQ(WREN_OK, m_a.get_config_object().find_and_lock_connection(context.m_connection_id, handler));
  // Here the time-out is passed with the call, whereas the synchronous case above takes it from
  // the configuration.
  ASSERT_TRUE(handler->async_invoke(SLOW_COMMAND, "", log.make(), 100));
  ASSERT_TRUE(log.wait_count(1));
  EXPECT_EQ(WREN_ERROR_CONNECTION_TIMEDOUT, log.calls[0].code);
  ASSERT_TRUE(net_wait([&] { return m_a.get_config_object().get_connections_count() == 0; }));
}

TEST_F(wren_loopback, closing_a_connection_cancels_its_pending_invokes) {
  callback_log log;
  handler_t* handler = nullptr;
  ASSERT_EQ(WREN_OK, m_a.get_config_object().find_and_lock_connection(m_a_id, handler));
  ASSERT_TRUE(handler->async_invoke(SLOW_COMMAND, "", log.make("first")));
  // A second lookup for a second pin: the first one went with the first invoke.
  ASSERT_EQ(WREN_OK, m_a.get_config_object().find_and_lock_connection(m_a_id, handler));
  ASSERT_TRUE(handler->async_invoke(SLOW_COMMAND, "", log.make("second")));
  EXPECT_TRUE(m_a.get_config_object().close(m_a_id));
  ASSERT_TRUE(log.wait_count(2));
  EXPECT_EQ(WREN_ERROR_CONNECTION_DESTROYED, log.calls[0].code);
  // A cancelled invoke has an empty body, so the entry consists of the label given to log.make
  // alone and shows which callback ran.
  EXPECT_EQ("first", log.calls[0].body);
  EXPECT_EQ(WREN_ERROR_CONNECTION_DESTROYED, log.calls[1].code);
  EXPECT_EQ("second", log.calls[1].body);
  // Until the connection has left the registry a lookup could still find it, and the invoke below
  // would not give NOT_FOUND.
  ASSERT_TRUE(net_wait([&] { return m_a.get_config_object().get_connections_count() == 0; }));
  std::string response;
  EXPECT_EQ(WREN_ERROR_CONNECTION_NOT_FOUND, m_a.get_config_object().invoke(m_a_id, 10, "", response));
}

TEST_F(wren_loopback, a_peer_sending_garbage_is_disconnected) {
  // A raw client on b: bytes that are not wren.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(m_b.get_bound_port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // These 18 bytes cover the whole 8-byte signature, so b can refuse them without waiting for a
  // full header.
  const std::string garbage = "GET / HTTP/1.1\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed socket into an error return; without it SIGPIPE would
  // end the whole test program.
  ASSERT_EQ(static_cast<ssize_t>(garbage.size()), ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL));
  // Ten seconds at most: if b kept the connection open, recv would return -1 instead of blocking
  // forever, and the check for 0, an orderly close, would fail.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  char buffer[64];
  EXPECT_EQ(0, ::recv(fd, buffer, sizeof(buffer), 0));  // closed by b
  ::close(fd);
}

}  // namespace
}  // namespace wren_tests
