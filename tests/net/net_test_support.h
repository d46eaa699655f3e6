// A small protocol handler and blocking loopback clients for the network server tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/eventually.h"
#include "net/abstract_tcp_server2.h"

namespace net_tests {

using keel::net_utils::connection_context_base;
using keel::net_utils::i_service_endpoint;

enum class handler_mode {
  echo,               // sends back what it receives
  sink,               // only counts
  echo_then_refuse,   // sends back, then asks to close
  refuse,             // asks to close at once
  callback,           // asks for one callback
  callback_twice,     // asks for two callbacks
  callback_then_close, // asks for a callback, then closes the connection
  echo_in_two_parts,    // sends back the first byte, pauses, then the rest
  echo_after_a_pause    // the first receive pauses before it sends back, then as echo
};

struct test_handler;

// Shared by all connections of one server; every field under m_lock.
struct test_config {
  std::mutex m_lock;
  std::condition_variable m_changed;
  handler_mode m_mode = handler_mode::echo;
  std::vector<test_handler*> m_live;                 // registered and not yet released
  std::vector<connection_context_base> m_registered;  // contexts as registered, in order
  std::string m_received;                             // everything received, in order
  uint64_t m_last_recv_cnt = 0;                       // m_recv_cnt seen by the last handle_recv
  int m_callbacks = 0;
  int m_releases = 0;
  int m_calls_after_release = 0;
  int m_handlers_alive = 0;
  int m_calls_off_loop = 0;  // receives and callbacks not run by the connection's own loop
  int m_drains = 0;          // times a send queue was written out whole

  // Waits until pred (called with m_lock held) holds; false on time-out.
  bool wait_for(const std::function<bool()>& pred, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
  }
};

struct test_handler {
  typedef connection_context_base connection_context;
  typedef test_config config_type;

  test_handler(i_service_endpoint* endpoint, test_config& config, connection_context& context)
      : m_endpoint(endpoint), m_config(config), m_context(context) {
    std::lock_guard<std::mutex> guard(m_config.m_lock);
    ++m_config.m_handlers_alive;
  }
  ~test_handler() {
    std::lock_guard<std::mutex> guard(m_config.m_lock);
    m_config.m_live.erase(std::remove(m_config.m_live.begin(), m_config.m_live.end(), this), m_config.m_live.end());
    --m_config.m_handlers_alive;
    m_config.m_changed.notify_all();
  }

  bool handle_recv(const void* data, size_t length) {
    handler_mode mode;
    {
      std::lock_guard<std::mutex> guard(m_config.m_lock);
      if (m_released) ++m_config.m_calls_after_release;
      if (!m_endpoint->get_io_service().get_executor().running_in_this_thread()) ++m_config.m_calls_off_loop;
      m_config.m_received.append(static_cast<const char*>(data), length);
      m_config.m_last_recv_cnt = m_context.m_recv_cnt;
      mode = m_config.m_mode;
      m_config.m_changed.notify_all();
    }
    switch (mode) {
      case handler_mode::echo:
        return m_endpoint->do_send(data, length);
      case handler_mode::sink:
        return true;
      case handler_mode::echo_then_refuse:
        m_endpoint->do_send(data, length);
        return false;
      case handler_mode::refuse:
        return false;
      case handler_mode::callback:
        return m_endpoint->request_callback();
      case handler_mode::callback_twice:
        return m_endpoint->request_callback() && m_endpoint->request_callback();
      case handler_mode::callback_then_close:
        m_endpoint->request_callback();
        m_endpoint->close();
        return true;
      case handler_mode::echo_after_a_pause:
        if (!m_paused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_paused = true;
        return m_endpoint->do_send(data, length);
      case handler_mode::echo_in_two_parts:
        if (!m_endpoint->do_send(data, 1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return m_endpoint->do_send(static_cast<const char*>(data) + 1, length - 1);
    }
    return false;
  }
  void register_connection() {
    std::lock_guard<std::mutex> guard(m_config.m_lock);
    m_config.m_live.push_back(this);
    m_config.m_registered.push_back(m_context);
    m_config.m_changed.notify_all();
  }
  void handle_queued_callback() {
    std::lock_guard<std::mutex> guard(m_config.m_lock);
    if (m_released) ++m_config.m_calls_after_release;
    if (!m_endpoint->get_io_service().get_executor().running_in_this_thread()) ++m_config.m_calls_off_loop;
    ++m_config.m_callbacks;
    m_config.m_changed.notify_all();
  }
  void on_send_queue_drained() {
    std::lock_guard<std::mutex> guard(m_config.m_lock);
    ++m_config.m_drains;
    m_config.m_changed.notify_all();
  }
  void release_protocol() {
    std::lock_guard<std::mutex> guard(m_config.m_lock);
    if (m_released) ++m_config.m_calls_after_release;
    m_released = true;
    ++m_config.m_releases;
    m_config.m_live.erase(std::remove(m_config.m_live.begin(), m_config.m_live.end(), this), m_config.m_live.end());
    m_config.m_changed.notify_all();
  }

  i_service_endpoint* m_endpoint;
  test_config& m_config;
  connection_context& m_context;
  bool m_released = false;  // under m_config.m_lock
  bool m_paused = false;    // on the strand
};

typedef keel::net_utils::boosted_tcp_server<test_handler> test_server;

// Configures, binds to 127.0.0.1 on an ephemeral port and starts the workers.
inline void start_server(test_server& server, size_t threads = 2, handler_mode mode = handler_mode::echo) {
  server.get_config_object().m_mode = mode;
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_NE(0u, server.get_bound_port());
  ASSERT_TRUE(server.run_server(threads, false));
}

// The client port of a connection's peer, to pick the connection by.
struct peer_port {
  uint16_t m_port;
};

// A server-side connection pinned by add_ref for the life of the object. The server must outlive it.
class pinned_endpoint {
public:
  // The index-th live connection of the server's config, once it exists.
  pinned_endpoint(test_config& config, size_t index)
      : pinned_endpoint(config, [index](test_config& c) { return c.m_live.size() > index ? c.m_live[index] : nullptr; }) {}
  // The live connection whose peer is the client at that port, once it exists.
  pinned_endpoint(test_config& config, peer_port peer)
      : pinned_endpoint(config, [peer](test_config& c) -> test_handler* {
          for (test_handler* handler : c.m_live)
            if (handler->m_context.m_remote_port == peer.m_port) return handler;
          return nullptr;
        }) {}
  ~pinned_endpoint() {
    if (m_endpoint) m_endpoint->release();
  }
  pinned_endpoint(const pinned_endpoint&) = delete;
  pinned_endpoint& operator=(const pinned_endpoint&) = delete;
  i_service_endpoint* operator->() const { return m_endpoint; }
  explicit operator bool() const { return m_endpoint != nullptr; }

private:
  // find is called with the config's lock held.
  pinned_endpoint(test_config& config, const std::function<test_handler*(test_config&)>& find) {
    EXPECT_TRUE(config.wait_for([&] { return find(config) != nullptr; }));
    std::lock_guard<std::mutex> guard(config.m_lock);
    test_handler* const handler = find(config);
    if (handler && handler->m_endpoint->add_ref()) m_endpoint = handler->m_endpoint;
    EXPECT_NE(nullptr, m_endpoint);
  }

  i_service_endpoint* m_endpoint = nullptr;
};

inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A blocking client socket on 127.0.0.1; reads give up after a time-out instead of hanging.
class client {
public:
  // A receive buffer set before connecting keeps the peer's window small.
  explicit client(uint16_t port, int receive_buffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(m_fd, 0);
    if (receive_buffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    timeval tv{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const sockaddr_in address = loopback_address(port);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    EXPECT_TRUE(m_connected) << std::strerror(errno);
  }
  ~client() { close(); }
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  int fd() const { return m_fd; }
  uint16_t local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  bool send_all(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Up to length bytes; fewer when the stream ends or the time-out passes.
  std::string recv_exact(size_t length) {
    std::string out(length, '\0');
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::recv(m_fd, &out[done], length - done, 0);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }
  // Reads to the end of the stream; false when it did not end within the time-out.
  bool read_until_eof(std::string& out, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  // Ends the connection with a reset instead of an orderly close.
  void reset() {
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close();
  }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

private:
  int m_fd = -1;
  bool m_connected = false;
};

inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000) { return eventually(pred, timeout_ms); }

}  // namespace net_tests
