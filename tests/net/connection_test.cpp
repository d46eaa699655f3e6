// Connections over loopback: the receive path, the send queue with its limits, closing, the
// callbacks and self references, and the connection count.
#include <boost/uuid/uuid.hpp>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <thread>

#include "foundation/log_capture.h"
#include "net_test_support.h"

namespace {

using namespace net_tests;

TEST(connection, echo_fills_the_context_of_an_incoming_connection) {
  test_server server;
  start_server(server);
  test_config& config = server.get_config_object();
  client a(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(a.send_all(std::string(100, 'x')));
  EXPECT_EQ(std::string(100, 'x'), a.recv_exact(100));
  ASSERT_TRUE(a.send_all(std::string(50, 'y')));
  EXPECT_EQ(std::string(50, 'y'), a.recv_exact(50));
  client b(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(b.send_all("z"));
  EXPECT_EQ("z", b.recv_exact(1));

  std::lock_guard<std::mutex> guard(config.m_lock);
  ASSERT_EQ(2u, config.m_registered.size());
  const connection_context_base& first = config.m_registered[0];
  EXPECT_TRUE(first.m_is_income);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), first.m_remote_ip);
  EXPECT_EQ(a.local_port(), first.m_remote_port);
  EXPECT_EQ(1u, config.m_last_recv_cnt);  // b's one byte was the last read
  std::set<boost::uuids::uuid> ids;
  for (const connection_context_base& context : config.m_registered) {
    EXPECT_EQ(boost::uuids::uuid::version_random_number_based, context.m_connection_id.version());
    EXPECT_EQ(boost::uuids::uuid::variant_rfc_4122, context.m_connection_id.variant());
    ids.insert(context.m_connection_id);
  }
  EXPECT_EQ(2u, ids.size());
  EXPECT_EQ(2u, server.get_connections_count());
}

TEST(connection, receive_counter_adds_up_the_reads) {
  test_server server;
  start_server(server);
  test_config& config = server.get_config_object();
  client a(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(a.send_all(std::string(100, 'x')));
  EXPECT_EQ(100u, a.recv_exact(100).size());
  ASSERT_TRUE(a.send_all(std::string(50, 'y')));
  EXPECT_EQ(50u, a.recv_exact(50).size());
  std::lock_guard<std::mutex> guard(config.m_lock);
  EXPECT_EQ(150u, config.m_last_recv_cnt);
}

// Each block: thread number, sequence number and length as three u32, then the length in bytes of
// a value that depends on all three, so an interleaved or cut block does not parse.
std::string make_block(uint32_t thread, uint32_t seq, uint32_t length) {
  std::string block(12 + length, static_cast<char>((thread * 31 + seq * 7 + length) & 0xff));
  std::memcpy(&block[0], &thread, 4);
  std::memcpy(&block[4], &seq, 4);
  std::memcpy(&block[8], &length, 4);
  return block;
}

TEST(connection, blocks_sent_from_several_threads_arrive_whole_and_in_order) {
  test_server server;
  start_server(server, 4, handler_mode::sink);
  client peer(static_cast<uint16_t>(server.get_bound_port()));
  pinned_endpoint endpoint(server.get_config_object(), 0);
  ASSERT_TRUE(endpoint);

  // Rounds of 8 threads x 12 blocks keep the queue under its limit of 101 entries.
  const uint32_t threads = 8, blocks_per_round = 12, rounds = 5;
  std::vector<uint32_t> next_seq(threads, 0);
  for (uint32_t round = 0; round < rounds; ++round) {
    size_t round_bytes = 0;
    std::vector<std::vector<std::string>> planned(threads);
    for (uint32_t t = 0; t < threads; ++t) {
      for (uint32_t i = 0; i < blocks_per_round; ++i) {
        const uint32_t seq = round * blocks_per_round + i;
        const uint32_t length = (seq * 7919u + t * 104729u) % 200000u + (i == 0 ? 0 : 1);
        planned[t].push_back(make_block(t, seq, length));
        round_bytes += planned[t].back().size();
      }
    }
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < threads; ++t) {
      senders.emplace_back([&, t] {
        for (const std::string& block : planned[t])
          if (!endpoint->do_send(block.data(), block.size())) ++refused;
      });
    }
    for (std::thread& sender : senders) sender.join();
    ASSERT_EQ(0, refused.load());

    const std::string wire = peer.recv_exact(round_bytes);
    ASSERT_EQ(round_bytes, wire.size());
    size_t pos = 0;
    while (pos < wire.size()) {
      ASSERT_LE(pos + 12, wire.size());
      uint32_t thread, seq, length;
      std::memcpy(&thread, &wire[pos], 4);
      std::memcpy(&seq, &wire[pos + 4], 4);
      std::memcpy(&length, &wire[pos + 8], 4);
      ASSERT_LT(thread, threads);
      ASSERT_EQ(next_seq[thread], seq) << "thread " << thread;
      ASSERT_EQ(make_block(thread, seq, length), wire.substr(pos, 12 + length));
      ++next_seq[thread];
      pos += 12 + length;
    }
  }
  for (uint32_t t = 0; t < threads; ++t) EXPECT_EQ(rounds * blocks_per_round, next_seq[t]);
}

struct limit_case {
  const char* name;
  uint64_t max_bytes;           // 0: the default
  size_t clog;                  // first block, larger than the loopback buffers hold
  size_t block;                 // then blocks of this size...
  size_t blocks;                // ...this many, all accepted
  const char* refusal_line;
};

const limit_case limit_cases[] = {
    {"entries", 0, 12 << 20, 10, 100, "send que size is more than ABSTRACT_SERVER_SEND_QUE_MAX_COUNT(100), shutting down connection"},
    {"bytes", 24 << 20, 12 << 20, 1 << 20, 12, "send que bytes would be more than the limit of 25165824, shutting down connection"},
};

TEST(connection, queue_limits_refuse_the_next_send_and_close_after_the_queue) {
  for (const limit_case& row : limit_cases) {
    SCOPED_TRACE(row.name);
    log_capture log(3);
    test_server server;
    if (row.max_bytes != 0) server.set_send_que_max_bytes(row.max_bytes);
    start_server(server, 2, handler_mode::sink);
    // A small receive window and no reading: the first block cannot be written out.
    client peer(static_cast<uint16_t>(server.get_bound_port()), 4096);
    std::string expected;
    {
      pinned_endpoint endpoint(server.get_config_object(), 0);
      ASSERT_TRUE(endpoint);
      const std::string clog(row.clog, 'c');
      ASSERT_TRUE(endpoint->do_send(clog.data(), clog.size()));
      expected += clog;
      for (size_t i = 0; i < row.blocks; ++i) {
        const std::string block(row.block, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(endpoint->do_send(block.data(), block.size())) << "block " << i;
        expected += block;
      }
      EXPECT_FALSE(endpoint->do_send("!", 1));
      EXPECT_TRUE(log.text().find(row.refusal_line) != std::string::npos) << log.text();
      EXPECT_FALSE(endpoint->do_send("!", 1));  // closing: still refused
    }
    // Everything accepted is written before the connection ends.
    std::string wire;
    EXPECT_TRUE(peer.read_until_eof(wire, 20000));
    EXPECT_EQ(expected.size(), wire.size());
    EXPECT_TRUE(expected == wire);
  }
}

TEST(connection, close_shuts_down_after_the_queue_is_written) {
  const std::vector<std::vector<size_t>> cases = {
      {},                   // idle: shut down at once
      {10},
      {1 << 20, 0, 5 << 20},  // an empty entry in between is a write of nothing
  };
  for (const std::vector<size_t>& sizes : cases) {
    SCOPED_TRACE(sizes.size());
    test_server server;
    start_server(server, 2, handler_mode::sink);
    client peer(static_cast<uint16_t>(server.get_bound_port()), 4096);
    std::string expected;
    {
      pinned_endpoint endpoint(server.get_config_object(), 0);
      ASSERT_TRUE(endpoint);
      for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string block(sizes[i], static_cast<char>('k' + i));
        ASSERT_TRUE(endpoint->do_send(block.data(), block.size()));
        expected += block;
      }
      EXPECT_TRUE(endpoint->close());
      EXPECT_TRUE(endpoint->close());  // a second close does no harm
    }
    std::string wire;
    EXPECT_TRUE(peer.read_until_eof(wire, 20000));
    EXPECT_TRUE(expected == wire) << expected.size() << " vs " << wire.size();
    EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 0; }));
  }
}

TEST(connection, a_refusing_handler_closes_after_its_reply) {
  for (handler_mode mode : {handler_mode::echo_then_refuse, handler_mode::refuse}) {
    SCOPED_TRACE(static_cast<int>(mode));
    test_server server;
    start_server(server, 2, mode);
    client peer(static_cast<uint16_t>(server.get_bound_port()));
    ASSERT_TRUE(peer.send_all("abc"));
    std::string wire;
    EXPECT_TRUE(peer.read_until_eof(wire));
    EXPECT_EQ(mode == handler_mode::refuse ? "" : "abc", wire);
    EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 0; }));
  }
}

// What a handler sends while it runs leaves in one write when it returns: a reply made of
// several sends (a header, then a body) costs one system call and arrives as one piece.
TEST(connection, the_sends_of_a_handler_leave_together_when_it_returns) {
  test_server server;
  start_server(server, 2, handler_mode::echo_in_two_parts);
  client peer(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(peer.send_all("head+body"));
  pollfd readable{peer.fd(), POLLIN, 0};
  ASSERT_EQ(1, ::poll(&readable, 1, 10000));
  char buffer[64];
  const ssize_t got = ::recv(peer.fd(), buffer, sizeof(buffer), MSG_DONTWAIT);
  EXPECT_EQ("head+body", std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0));
}

// Bytes already waiting behind a full read are taken in the same turn, so the answers to a
// burst leave in one write instead of one per read.
TEST(connection, a_burst_waiting_behind_a_full_read_is_answered_in_one_write) {
  test_server server;
  start_server(server, 2, handler_mode::echo_after_a_pause);
  test_config& config = server.get_config_object();
  client peer(static_cast<uint16_t>(server.get_bound_port()));
  std::string burst;
  for (int i = 0; i < 4; ++i) burst += std::string(8192, static_cast<char>('a' + i));
  ASSERT_TRUE(peer.send_all(burst));
  EXPECT_EQ(burst, peer.recv_exact(burst.size()));
  EXPECT_TRUE(config.wait_for([&] { return config.m_drains > 0; }));
  std::lock_guard<std::mutex> guard(config.m_lock);
  EXPECT_EQ(1, config.m_drains);
}

// Written entries are reused for later sends: each send carries its own bytes only, whatever
// the sizes before it, and an empty send carries none.
TEST(connection, reused_send_entries_carry_only_their_own_bytes) {
  test_server server;
  start_server(server, 2, handler_mode::sink);
  test_config& config = server.get_config_object();
  client peer(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(peer.send_all("x"));
  pinned_endpoint endpoint(config, 0);
  ASSERT_TRUE(endpoint);
  const size_t sizes[] = {5000, 0, 3, 8192, 0, 1, 20000, 7, 0, 2};
  std::string expected;
  for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
    const std::string block(sizes[i], static_cast<char>('a' + i));
    ASSERT_TRUE(endpoint->do_send(block.data(), block.size()));
    expected += block;
    EXPECT_EQ(expected.substr(expected.size() - block.size()), peer.recv_exact(block.size()));
    // Written out before the next is queued, so the next one reuses its entry.
    EXPECT_TRUE(config.wait_for([&] { return config.m_drains == static_cast<int>(i + 1); }));
  }
  ASSERT_TRUE(endpoint->do_send("end", 3));
  EXPECT_EQ("end", peer.recv_exact(3));
}

struct burst_case {
  const char* name;
  size_t bytes;
  bool half_close;  // the peer ends its side right after the burst
};

// Full buffers end a read turn either when nothing more waits (the answers must still go out),
// at the bound on reads per turn, or at the peer's end of stream (everything queued first).
TEST(connection, bursts_of_full_buffers_are_answered_whole_and_in_order) {
  const burst_case cases[] = {
      {"one full buffer", 8192, false},
      {"one full buffer, then the end", 8192, true},
      {"sixteen", 16 * 8192, false},
      {"one over sixteen", 16 * 8192 + 1, false},
      {"forty and a bit, then the end", 40 * 8192 + 100, true},
  };
  for (const burst_case& row : cases) {
    SCOPED_TRACE(row.name);
    test_server server;
    start_server(server);
    test_config& config = server.get_config_object();
    client peer(static_cast<uint16_t>(server.get_bound_port()));
    std::string burst(row.bytes, '\0');
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>((i * 131 + i / 8192) & 0xff);
    std::string echoed;
    std::thread reader([&] {
      if (row.half_close) {
        EXPECT_TRUE(peer.read_until_eof(echoed));
      } else {
        echoed = peer.recv_exact(burst.size());
      }
    });
    EXPECT_TRUE(peer.send_all(burst));
    if (row.half_close) ::shutdown(peer.fd(), SHUT_WR);
    reader.join();
    EXPECT_TRUE(echoed == burst) << echoed.size() << " of " << burst.size() << " bytes";
    if (row.half_close) {
      EXPECT_TRUE(config.wait_for([&] { return config.m_releases == 1; }));
    } else {
      std::lock_guard<std::mutex> guard(config.m_lock);
      EXPECT_EQ(0, config.m_releases);
    }
  }
}

// Takes its time over the blocks of a flood (they begin with 'f') and only counts them; every
// other block goes back as in echo, and notes how much of the flood had been read by then.
std::atomic<size_t> g_flood_bytes{0};
std::atomic<size_t> g_flood_bytes_at_echo{0};
struct flood_handler : test_handler {
  flood_handler(i_service_endpoint* endpoint, test_config& config, connection_context& context)
      : test_handler(endpoint, config, context) {}
  // A read buffer as large as the system's tuning gives a fast peer far away: on loopback the
  // default one runs dry between two of the peer's bursts.
  void register_connection() {
    auto* connection = dynamic_cast<keel::net_utils::connection<flood_handler>*>(m_endpoint);
    if (connection) {
      boost::system::error_code ignored;
      connection->socket().set_option(boost::asio::socket_base::receive_buffer_size(4 << 20), ignored);
    }
    test_handler::register_connection();
  }
  bool handle_recv(const void* data, size_t length) {
    if (length == 0 || static_cast<const char*>(data)[0] != 'f') {
      g_flood_bytes_at_echo = g_flood_bytes.load();
      return test_handler::handle_recv(data, length);
    }
    g_flood_bytes += length;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return true;
  }
};

// A peer that keeps the connection's read buffer full gets a bounded number of reads per turn:
// another connection on the same loop (the server's only one) is still answered meanwhile, and
// soon. How soon is told by the flood read while a ping waited, which a loaded machine does not
// change the way it changes the time: one turn reads 128 KiB; the median ping may wait eight.
TEST(connection, a_peer_that_keeps_its_buffer_full_does_not_starve_the_others_on_its_loop) {
  keel::net_utils::boosted_tcp_server<flood_handler> server;
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(1, false));
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  client other(port);
  ASSERT_TRUE(other.send_all("a"));
  ASSERT_EQ("a", other.recv_exact(1));
  client flooder(port);
  g_flood_bytes = 0;
  // Far faster than the handler takes it, so the read buffer stays full for as long as it runs.
  std::thread flood([&] {
    const std::string block(1 << 20, 'f');
    while (flooder.send_all(block)) {
    }
  });
  // No ASSERT until the flood has been joined.
  EXPECT_TRUE(wait_until([] { return g_flood_bytes > (4u << 20); }));
  std::vector<size_t> waits;  // flood bytes read between a ping's send and its echo
  for (int i = 0; i < 9; ++i) {
    const size_t before = g_flood_bytes;
    if (!other.send_all("ping") || other.recv_exact(4) != "ping") break;
    waits.push_back(g_flood_bytes_at_echo - before);
  }
  EXPECT_EQ(waits.size(), 9u) << "answered while the flood went on";
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    EXPECT_LE(waits[waits.size() / 2], 1u << 20) << "flood bytes read while a ping waited, the median of "
                                                  << ::testing::PrintToString(waits);
  }
  EXPECT_TRUE(wait_until([] { return g_flood_bytes > (8u << 20); })) << "and the flood is still read";
  ::shutdown(flooder.fd(), SHUT_RDWR);
  flood.join();
}

// A handler that shuts its connection down in the middle of a read leaves nothing armed on it:
// no further read of the socket, and the connection goes at once.
TEST(connection, a_connection_shut_down_while_it_reads_is_not_armed_again) {
  log_capture log(3);
  test_server server;
  start_server(server, 2, handler_mode::callback_then_close);
  test_config& config = server.get_config_object();
  client peer(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(peer.send_all("x"));
  EXPECT_TRUE(config.wait_for([&] { return config.m_releases == 1; }));
  // Gone while the peer still holds its side open.
  EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 0; }));
  const std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("Socket destroyed")) << text;
  EXPECT_EQ(std::string::npos, text.find("Some not success at read: ")) << text;
}

struct read_end_case {
  const char* name;
  bool reset;
  bool shut_down_by_read;  // "Some problems at read: " and a shutdown, else only the end of stream
};

// An orderly close from the peer closes our side once the queue is written (anything waiting on
// the connection learns at once that no answer can come); a reset shuts it down from the read.
TEST(connection, end_of_stream_closes_after_the_queue_and_other_errors_shut_down) {
  const read_end_case cases[] = {{"orderly close", false, false}, {"reset", true, true}};
  for (const read_end_case& row : cases) {
    SCOPED_TRACE(row.name);
    log_capture log(3);
    test_server server;
    start_server(server);
    test_config& config = server.get_config_object();
    {
      client peer(static_cast<uint16_t>(server.get_bound_port()));
      ASSERT_TRUE(peer.send_all("ping"));
      EXPECT_EQ("ping", peer.recv_exact(4));
      if (row.reset) peer.reset();
    }
    // Only the pending accept's handler is left.
    EXPECT_TRUE(config.wait_for([&] { return config.m_handlers_alive == 1; }));
    EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 0; }));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Some not success at read: "));
    EXPECT_EQ(row.shut_down_by_read, text.find("Some problems at read: ") != std::string::npos) << text;
    EXPECT_EQ(std::string::npos, text.find("Socket destroyed without shutdown."));
    EXPECT_NE(std::string::npos, text.find("Socket destroyed"));
    std::lock_guard<std::mutex> guard(config.m_lock);
    EXPECT_EQ(1, config.m_releases);
    EXPECT_EQ(0, config.m_calls_after_release);
  }
}

struct callback_case {
  handler_mode mode;
  int callbacks;
};

TEST(connection, queued_callbacks_run_on_the_strand_but_never_after_shutdown) {
  const callback_case cases[] = {
      {handler_mode::callback, 1},
      {handler_mode::callback_twice, 2},
      {handler_mode::callback_then_close, 0},
  };
  for (const callback_case& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    test_server server;
    start_server(server, 4, row.mode);
    test_config& config = server.get_config_object();
    {
      client peer(static_cast<uint16_t>(server.get_bound_port()));
      ASSERT_TRUE(peer.send_all("x"));
      if (row.callbacks > 0) {
        EXPECT_TRUE(config.wait_for([&] { return config.m_callbacks == row.callbacks; }));
      } else {
        std::string wire;
        EXPECT_TRUE(peer.read_until_eof(wire));
      }
    }
    EXPECT_TRUE(config.wait_for([&] { return config.m_handlers_alive == 1; }));
    std::lock_guard<std::mutex> guard(config.m_lock);
    EXPECT_EQ(row.callbacks, config.m_callbacks);
    EXPECT_EQ(0, config.m_calls_after_release);
    EXPECT_EQ(1, config.m_releases);
  }
}

TEST(connection, self_references_pair_up_and_end_with_shutdown) {
  log_capture log(0);
  test_server server;
  start_server(server, 2, handler_mode::sink);
  test_config& config = server.get_config_object();
  client peer(static_cast<uint16_t>(server.get_bound_port()));
  ASSERT_TRUE(config.wait_for([&] { return config.m_live.size() == 1; }));
  i_service_endpoint* endpoint;
  {
    std::lock_guard<std::mutex> guard(config.m_lock);
    endpoint = config.m_live[0]->m_endpoint;
  }
  // The client keeps the connection alive until add_ref does.
  EXPECT_FALSE(endpoint->release());
  EXPECT_NE(std::string::npos, log.text().find("m_self_refs empty at connection<t_protocol_handler>::release() call"));
  ASSERT_TRUE(endpoint->add_ref());
  ASSERT_TRUE(endpoint->add_ref());
  EXPECT_TRUE(endpoint->release());
  EXPECT_TRUE(endpoint->close());
  EXPECT_FALSE(endpoint->add_ref());
  EXPECT_FALSE(endpoint->do_send("x", 1));
  peer.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(1u, server.get_connections_count());  // still pinned
  EXPECT_TRUE(endpoint->release());  // the last reference: the connection goes now
  EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 0; }));
  EXPECT_TRUE(config.wait_for([&] { return config.m_handlers_alive == 1; }));
}

TEST(connection, count_returns_to_its_baseline_after_500_short_connections) {
  test_server server;
  start_server(server, 4);
  test_config& config = server.get_config_object();
  EXPECT_EQ(0u, server.get_connections_count());
  const int threads = 10, per_thread = 50;
  std::atomic<int> echoed{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        client c(static_cast<uint16_t>(server.get_bound_port()));
        const std::string text = "c" + std::to_string(t) + "." + std::to_string(i);
        if (c.send_all(text) && c.recv_exact(text.size()) == text) ++echoed;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(threads * per_thread, echoed.load());
  EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 0; }));
  EXPECT_TRUE(config.wait_for([&] { return config.m_handlers_alive == 1; }));  // the pending accept's
  std::lock_guard<std::mutex> guard(config.m_lock);
  EXPECT_EQ(static_cast<size_t>(threads * per_thread), config.m_registered.size());
  EXPECT_EQ(threads * per_thread, config.m_releases);
  EXPECT_TRUE(config.m_live.empty());
}

TEST(connection, incoming_connections_over_the_cap_are_closed_at_once) {
  log_capture log(2);
  test_server server;
  server.set_max_incoming_connections(2);
  start_server(server);
  const uint16_t port = static_cast<uint16_t>(server.get_bound_port());
  auto first = std::make_unique<client>(port);
  client second(port);
  for (client* c : {first.get(), &second}) {
    ASSERT_TRUE(c->send_all("hi"));
    EXPECT_EQ("hi", c->recv_exact(2));
  }
  {
    client third(port);
    std::string wire;
    EXPECT_TRUE(third.read_until_eof(wire, 2000));
    EXPECT_EQ("", wire);
  }
  EXPECT_NE(std::string::npos, log.text().find("incoming connections limit of 2 reached, connection closed"));
  first.reset();
  EXPECT_TRUE(wait_until([&] { return server.get_connections_count() == 1; }));
  client fourth(port);
  ASSERT_TRUE(fourth.send_all("ok"));
  EXPECT_EQ("ok", fourth.recv_exact(2));
}

}  // namespace
