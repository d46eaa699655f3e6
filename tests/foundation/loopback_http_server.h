// A minimal HTTP/1.1 server on 127.0.0.1 for test and benchmark nodes: one thread per connection,
// requests read by Content-Length, each answered by the handler with a whole response.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/loopback_listener.h"

namespace test {

class loopback_http_server {
public:
  // Fills response with the whole HTTP response and returns true, or returns false to close the
  // connection without an answer. Runs on the connection's thread.
  typedef std::function<bool(const std::string& path, const std::string& body, std::string& response)> handler_t;

  explicit loopback_http_server(handler_t handler) : m_handler(std::move(handler)) {
    m_listen = listen_loopback(m_port);
    if (m_listen < 0) throw std::runtime_error("no loopback listening socket");
    m_thread = std::thread([this] { run(); });
  }
  ~loopback_http_server() {
    m_stop = true;
    m_thread.join();
    for (std::thread& t : m_connections) t.join();
    ::close(m_listen);
  }
  loopback_http_server(const loopback_http_server&) = delete;
  loopback_http_server& operator=(const loopback_http_server&) = delete;

  uint16_t port() const { return m_port; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  static std::string ok_response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

private:
  void run() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      // Each client keeps its connection open between calls.
      m_connections.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Request after request, until the peer goes or the handler gives no answer.
  void serve(int fd) {
    std::string pending;
    while (!m_stop) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd, pending)) return;
      size_t length = 0;
      const size_t at = pending.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::strtoull(pending.c_str() + at + 16, nullptr, 10);
      while (pending.size() < end + 4 + length)
        if (!fill(fd, pending)) return;
      const size_t path_start = pending.find(' ') + 1;
      const std::string path = pending.substr(path_start, pending.find(' ', path_start) - path_start);
      const std::string body = pending.substr(end + 4, length);
      pending.erase(0, end + 4 + length);
      std::string response;
      if (!m_handler(path, body, response)) return;
      if (::send(fd, response.data(), response.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(response.size()))
        return;
    }
  }

  bool fill(int fd, std::string& pending) {
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  handler_t m_handler;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::thread> m_connections;  // only the accepting thread adds to it
};

}  // namespace test
