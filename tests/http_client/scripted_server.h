// A TCP server on 127.0.0.1 that plays one script per accepted connection, in accept order, on a
// thread of its own: read a request, send canned bytes (at once, or one byte per write), pause,
// close. A connection beyond the scripts is closed at once. After its script a connection is kept
// open until the peer closes it or the server goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/eventually.h"
#include "foundation/loopback_listener.h"

namespace http_client_tests {

struct step {
  enum kind_t { read_request, send, send_bytewise, pause, close } kind;
  std::string data;  // send, send_bytewise
  int ms = 0;        // pause; for send_bytewise the pause between bytes
};

inline step read_request() { return {step::read_request, {}, 0}; }
inline step send(const std::string& data) { return {step::send, data, 0}; }
inline step send_bytewise(const std::string& data, int ms = 2) { return {step::send_bytewise, data, ms}; }
inline step pause(int ms) { return {step::pause, {}, ms}; }
inline step close_connection() { return {step::close, {}, 0}; }

typedef std::vector<step> script;

class scripted_server {
public:
  explicit scripted_server(std::vector<script> scripts) : m_scripts(std::move(scripts)) {
    m_listen = test::listen_loopback(m_port);
    EXPECT_GE(m_listen, 0);
    m_thread = std::thread([this] { run(); });
  }
  ~scripted_server() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    ::close(m_listen);
  }
  scripted_server(const scripted_server&) = delete;
  scripted_server& operator=(const scripted_server&) = delete;

  uint16_t port() const { return m_port; }
  std::string port_text() const { return std::to_string(m_port); }

  // The requests read so far, whole (head and body), in order.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }
  int accepted() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accepted;
  }
  // Waits until n connections have ended on the server side (script closed or peer left).
  bool wait_closed(int n, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return m_closed >= n; });
  }

private:
  bool stopping() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stop;
  }
  // Waits up to ms or until the server goes; false when it goes.
  bool sleep(int ms) {
    std::unique_lock<std::mutex> guard(m_lock);
    return !m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_stop; });
  }
  // Waits for data on fd; false on stop.
  bool wait_readable(int fd) {
    while (!stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  bool read_one_request(int fd, std::string& pending) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, pending)) return false;
    std::string head = pending.substr(0, end + 4);
    size_t length = 0;
    const size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    while (pending.size() < end + 4 + length)
      if (!fill(fd, pending)) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(pending.substr(0, end + 4 + length));
    pending.erase(0, end + 4 + length);
    return true;
  }
  bool fill(int fd, std::string& pending) {
    if (!wait_readable(fd)) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  }
  static bool send_all(int fd, const char* data, size_t size) {
    while (size) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  void play(int fd, const script& s) {
    std::string pending;
    for (const step& st : s) {
      switch (st.kind) {
        case step::read_request:
          if (!read_one_request(fd, pending)) return;
          break;
        case step::send:
          if (!send_all(fd, st.data.data(), st.data.size())) return;
          break;
        case step::send_bytewise:
          for (char c : st.data) {
            if (!send_all(fd, &c, 1) || !sleep(st.ms)) return;
          }
          break;
        case step::pause:
          if (!sleep(st.ms)) return;
          break;
        case step::close:
          return;
      }
    }
    // Kept open until the peer leaves, so the client sees no close of ours.
    char sink[4096];
    while (wait_readable(fd) && ::recv(fd, sink, sizeof(sink), 0) > 0) {
    }
  }
  void run() {
    size_t next = 0;
    while (!stopping()) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_accepted;
      }
      if (next < m_scripts.size()) play(fd, m_scripts[next++]);
      ::close(fd);
      {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_closed;
      }
      m_changed.notify_all();
    }
  }

  std::vector<script> m_scripts;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stop = false;
  std::vector<std::string> m_requests;
  int m_accepted = 0;
  int m_closed = 0;
  std::thread m_thread;
};

// A port on 127.0.0.1 that refuses connections: bound, never listened on, kept for the test.
class refused_port {
public:
  refused_port() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~refused_port() { ::close(m_fd); }
  std::string text() const { return std::to_string(m_port); }

private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

}  // namespace http_client_tests
