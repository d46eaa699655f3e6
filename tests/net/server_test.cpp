// The TCP server: binding, worker threads and their stop, accept errors and teardown.
#include <sys/resource.h>

#include <ctime>
#include <future>
#include <memory>
#include <set>

#include "foundation/log_capture.h"
#include "net_test_support.h"

namespace {

using namespace net_tests;

// Drives real servers over loopback and judges them from outside: by client sockets, by captured
// log text, and by the counters that handlers keep in the server's shared test_config. A test that
// needs traffic calls start_server, which sets the handler mode, binds and starts the workers,
// then connects clients and waits on the config's condition variable until the handlers have
// reported. Workers write those counters, so tests read them with the config's lock held. The
// remaining tests use init_server, run_server and the stop calls directly, because the order of
// those calls is what they check.
struct port_text_case {
  const char* port;
  bool ok;
};

TEST(server, port_texts_are_decimal_u32_and_empty_means_any) {
  // 4294967296 is 2^32, one more than 32 bits can hold, and 12a shows that a valid prefix is not
  // enough.
  const port_text_case cases[] = {
      {"", true}, {"0", true}, {"abc", false}, {"-1", false}, {"+5", false}, {"12a", false}, {"4294967296", false},
  };
  for (const port_text_case& row : cases) {
    SCOPED_TRACE(row.port);
    log_capture log(0);
    test_server server;
    EXPECT_EQ(row.ok, server.init_server(row.port, "127.0.0.1"));
    if (row.ok) {
      EXPECT_NE(0u, server.get_bound_port());
    } else {
      EXPECT_NE(std::string::npos, log.text().find(std::string("Failed to convert port no = ") + row.port));
    }
  }
}

TEST(server, a_busy_port_fails_at_the_bind_step_and_a_second_init_at_the_open_step) {
  log_capture log(0);
  test_server first;
  ASSERT_TRUE(first.init_server(0, "127.0.0.1"));
  test_server second;
  // The first server still holds the port here, so the bind fails; it must stay alive until this
  // call is over.
  EXPECT_FALSE(second.init_server(first.get_bound_port(), "127.0.0.1"));
  EXPECT_NE(std::string::npos,
            log.text().find("Exception at [boosted_tcp_server<t_protocol_handler>::init_server], what=bind: "));
  // Cleared so that the search below can only match what the second init of the first server
  // writes.
  log.clear();
  EXPECT_FALSE(first.init_server(0, "127.0.0.1"));
  EXPECT_NE(std::string::npos, log.text().find("what=open: "));
}

TEST(server, a_stop_after_init_and_before_run_starts_no_thread) {
  test_server server;
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  server.send_stop_signal();
  const auto started = std::chrono::steady_clock::now();
  // The second argument makes run_server wait for its workers, so the call would hang here if the
  // earlier stop signal were lost.
  EXPECT_TRUE(server.run_server(2, true));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(server.timed_wait_server_stop(1000));
}

TEST(server, a_waiting_run_returns_after_stop_and_worker_numbers_go_on) {
  log_capture log(4);
  test_server server;
  server.set_thread_name_prefix("TST");
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  std::atomic<bool> returned{false};
  // A plain bool is enough because it is read only after join; the flag above is atomic because it
  // is read while the runner thread may still write it.
  bool result = false;
  std::thread runner([&] {
    result = server.run_server(3, true);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Still false after the pause, which shows that the run really waits and did not simply fail and
  // return early.
  EXPECT_FALSE(returned.load());
  server.send_stop_signal();
  runner.join();
  EXPECT_TRUE(result);
  for (const char* prefix : {"[TST0]", "[TST1]", "[TST2]"})
    EXPECT_NE(std::string::npos, log.text().find(std::string(prefix) + "Worker thread finished")) << prefix;

  // The stop flag is cleared by init_server even when it fails at its open step.
  EXPECT_FALSE(server.init_server(0, "127.0.0.1"));
  log.clear();
  // The first run used numbers 0 to 2, so these two workers must be 3 and 4; the count is not
  // reset between runs.
  EXPECT_TRUE(server.run_server(2, false));
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(5000));
  for (const char* prefix : {"[TST3]", "[TST4]"})
    EXPECT_NE(std::string::npos, log.text().find(std::string(prefix) + "Worker thread finished")) << prefix;
  EXPECT_EQ(std::string::npos, log.text().find("[TST0]"));
}

TEST(server, connections_spread_over_the_workers_loops_and_are_served_by_their_own) {
  test_server server;
  start_server(server, 4, handler_mode::callback);
  test_config& config = server.get_config_object();
  std::vector<std::unique_ptr<client>> clients;
  for (int i = 0; i < 4; ++i)
    clients.push_back(std::make_unique<client>(static_cast<uint16_t>(server.get_bound_port())));
  ASSERT_TRUE(config.wait_for([&] { return config.m_live.size() == 4; }));
  std::set<boost::asio::io_context*> loops;
  for (size_t i = 0; i < 4; ++i) {
    // The pin keeps the connection alive while its loop's address is taken, and lets go at the end
    // of each pass.
    pinned_endpoint endpoint(config, i);
    ASSERT_TRUE(endpoint);
    loops.insert(&endpoint->get_io_service());
  }
  EXPECT_EQ(4u, loops.size());
  for (int round = 0; round < 20; ++round)
    for (const std::unique_ptr<client>& c : clients) ASSERT_TRUE(c->send_all("x"));
  // Four clients sending 20 bytes each make 80. The callback count is only a lower bound, since
  // several one-byte sends may arrive in a single receive, which asks for one callback.
  EXPECT_TRUE(config.wait_for([&] { return config.m_received.size() == 80 && config.m_callbacks >= 4; }));
  std::lock_guard<std::mutex> guard(config.m_lock);
  EXPECT_EQ(0, config.m_calls_off_loop);
}

TEST(server, a_blocking_connect_from_a_worker_completes) {
  test_server listener;
  start_server(listener, 1, handler_mode::echo);
  const std::string port = std::to_string(listener.get_bound_port());
  // With two workers exactly one is left to complete the connect while the caller blocks; with
  // three there is a choice.
  for (size_t threads : {2, 3}) {
    SCOPED_TRACE(threads);
    test_server server;
    start_server(server, threads, handler_mode::sink);
    test_config& config = server.get_config_object();
    std::vector<std::unique_ptr<client>> clients;
    for (size_t i = 0; i < 2 * threads; ++i)
      clients.push_back(std::make_unique<client>(static_cast<uint16_t>(server.get_bound_port())));
    ASSERT_TRUE(config.wait_for([&] { return config.m_live.size() == 2 * threads; }));
    // Every connection on the first one's loop goes, so that loop is the least loaded and a pick by
    // load alone would put the connect on the very worker that waits for it.
    boost::asio::io_context* caller_loop = nullptr;
    std::vector<i_service_endpoint*> doomed;
    int alive = 0;
    {
      std::lock_guard<std::mutex> guard(config.m_lock);
      caller_loop = &config.m_live.front()->m_endpoint->get_io_service();
      // The reference is taken under the lock, while the handler is still listed as live, so the
      // endpoint stays valid after the lock is dropped.
      for (test_handler* handler : config.m_live)
        if (&handler->m_endpoint->get_io_service() == caller_loop && handler->m_endpoint->add_ref())
          doomed.push_back(handler->m_endpoint);
      // Read under the same lock as the list above, so that the number expected later matches the
      // connections picked for closing.
      alive = config.m_handlers_alive;
    }
    ASSERT_FALSE(doomed.empty());
    // Done without the config's lock, which is not recursive and which the handler takes itself in
    // release_protocol and in its destructor.
    for (i_service_endpoint* endpoint : doomed) {
      endpoint->close();
      endpoint->release();
    }
    // Gone means destroyed, so the loop's count has dropped too.
    const int left = alive - static_cast<int>(doomed.size());
    ASSERT_TRUE(config.wait_for([&] { return config.m_handlers_alive == left; }));
    for (int i = 0; i < 3; ++i) {
      std::promise<bool> done;
      std::future<bool> result = done.get_future();
      // That worker waits in connect: another worker must complete it.
      boost::asio::post(*caller_loop, [&] {
        connection_context_base context;
        done.set_value(server.connect("127.0.0.1", port, 3000, context));
      });
      ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(5)));
      EXPECT_TRUE(result.get());
    }
  }
}

// CPU time used by the whole process, summed over its threads, so a spinning worker shows up even
// while the test thread sleeps.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(server, idle_workers_sleep) {
  for (bool listening : {true, false}) {
    SCOPED_TRACE(listening ? "listening" : "nothing to wait for");
    test_server server;
    if (listening) {
      start_server(server, 8);
    } else {
      // Run without init_server, so the workers have neither an acceptor nor a connection to wait
      // on and must still not spin.
      ASSERT_TRUE(server.run_server(8, false));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Eight spinning workers would burn about four seconds here.
    EXPECT_LT(process_cpu_seconds() - before, 0.1);
    if (listening) {
      client c(static_cast<uint16_t>(server.get_bound_port()));
      ASSERT_TRUE(c.send_all("awake"));
      EXPECT_EQ("awake", c.recv_exact(5));
    }
  }
}

// Lowest descriptor number not in use.
int lowest_free_descriptor() {
  // POSIX gives open the lowest free number, so opening and closing a file reveals it.
  const int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  return fd;
}

TEST(server, an_accept_error_is_retried_after_a_pause) {
  log_capture log(0);
  test_server server;
  start_server(server, 2);
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  // Sockets made first, connected once no descriptor is left: the server's accept has none.
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  // An error line written now: the undefined-behaviour checker needs descriptors the first time
  // it checks a type (as the accept's error line does), and caches the result.
  EXPECT_FALSE(test_server().init_server("none", "127.0.0.1"));
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit tight = saved;
  // The limit is one above the highest number allowed. If 0 to 11 are in use, the lowest free is
  // 12, and a limit of 12 leaves nothing to hand out. Only the soft limit is lowered, so it can be
  // raised again without privileges.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor());
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  for (int fd : clients) {
    const sockaddr_in address = loopback_address(port);
    // Succeeds without the server's accept, since the kernel completes the handshake and queues
    // the connection on the listening socket.
    EXPECT_EQ(0, ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(550));
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

  const std::string text = log.text();
  size_t failures = 0;
  for (size_t pos = text.find("Some problems at accept: "); pos != std::string::npos;
       pos = text.find("Some problems at accept: ", pos + 1))
    ++failures;
  // Retried every 100 ms: more than once, but no busy loop.
  EXPECT_GE(failures, 2u);
  // A pause of 100 ms fits about five retries into 550 ms; the bounds leave room for slow
  // machines.
  EXPECT_LE(failures, 8u);
  // The queued connections are accepted once descriptors are free again.
  for (int fd : clients) {
    EXPECT_EQ(2, ::send(fd, "ok", 2, MSG_NOSIGNAL));
    char reply[2] = {};
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    EXPECT_EQ(2, ::recv(fd, reply, 2, MSG_WAITALL));
    EXPECT_EQ(0, std::memcmp(reply, "ok", 2));
    ::close(fd);
  }
}

// A callable that shares ownership of a token. As long as the server keeps any copy of it, a weak
// pointer to the token does not expire.
struct idle_flag {
  std::shared_ptr<int> m_token;
  bool operator()() const { return true; }
};

TEST(server, destruction_joins_the_workers_and_releases_everything_its_handlers_held) {
  test_config* config = nullptr;
  std::weak_ptr<int> idle_token;
  uint16_t port;
  std::vector<std::unique_ptr<client>> clients;
  {
    auto server = std::make_unique<test_server>();
    start_server(*server, 4);
    // Points into the server object, so it must not be used after the reset below.
    config = &server->get_config_object();
    port = static_cast<uint16_t>(server->get_bound_port());
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<client>(port));
      ASSERT_TRUE(clients.back()->send_all("x"));
      // The echoed byte proves that this connection was accepted and is being served before the
      // connections are counted.
      EXPECT_EQ("x", clients.back()->recv_exact(1));
    }
    auto token = std::make_shared<int>(1);
    idle_token = token;
    EXPECT_TRUE(server->add_idle_handler(idle_flag{token}, 60000));
    // Drops the test's own reference; from here on only the server's copy of the handler keeps the
    // token alive, and its 60000 interval keeps it registered meanwhile.
    token.reset();
    EXPECT_FALSE(idle_token.expired());
    EXPECT_EQ(3u, server->get_connections_count());
    EXPECT_TRUE(config->wait_for([&] { return config->m_handlers_alive == 4; }));  // and the pending accept's
    server.reset();  // no stop first: the destructor does it all
  }
  EXPECT_TRUE(idle_token.expired());
  // The connections were shut down on the way: the clients see the end of their streams.
  for (const std::unique_ptr<client>& c : clients) {
    std::string wire;
    EXPECT_TRUE(c->read_until_eof(wire, 5000));
  }
}

}  // namespace
