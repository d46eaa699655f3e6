// Fake pools on 127.0.0.1 for the miner's tests: a stratum pool that answers each line the
// miner sends from a handler (a table of replies, in the tests), and an HTTP pool that answers
// each POST. Both record what they received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/loopback_listener.h"
#include "foundation/time_scale.h"

namespace poolminer_tests {

using test::listen_loopback;

// Runs each fake pool on a thread of its own that polls with a short timeout, so that m_stop is
// noticed soon. The stratum pool keeps one connection open and answers line by line; the HTTP pool
// reads one request, replies and closes. What arrives is stored under m_mutex, and the tests get
// copies of it. The stratum pool calls its handler with m_mutex held, so that handler must not
// call the pool's locking methods; the HTTP pool has released it by then. Replies go out through
// write_all, which gives up quietly once the peer is gone.
inline void write_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Waits until the predicate holds, polling; false after the limit (longer under the sanitizers,
// which slow the hashing threads).
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Reply texts with a meaning of their own.
constexpr const char* CLOSE = "<close>";    // close the connection
constexpr const char* SILENT = "<silent>";  // send nothing (the same as no reply)

// Serves one connection at a time: a newly accepted one closes the one before it, while the
// recorded lines and bytes run on across connections.
class fake_stratum_pool {
public:
  // Called for every line received on the connection-th connection (from 1); returns the
  // lines to send back, each followed by "\n" (or CLOSE).
  using handler = std::function<std::vector<std::string>(size_t connection, const std::string& line)>;

  explicit fake_stratum_pool(handler h = {}) : m_handler(std::move(h)) {
    m_listen = listen_loopback(m_port);
    m_thread = std::thread([this] { loop(); });
  }
  // Joins first, since the thread uses both descriptors; drop then closes a connection that is
  // still open.
  ~fake_stratum_pool() {
    m_stop = true;
    m_thread.join();
    drop();
    ::close(m_listen);
  }

  uint16_t port() const { return m_port; }
  std::string url() const { return "stratum+tcp://127.0.0.1:" + std::to_string(m_port); }

  // Raw bytes to the current connection.
  void send(const std::string& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With nobody connected the data is dropped, so a caller has to wait for connected() first.
    if (m_client >= 0) write_all(m_client, data);
  }
  void drop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    close_client();
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  std::string raw() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raw;
  }
  size_t connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
  }
  bool connected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client >= 0;
  }
  // Lines received that contain the text.
  size_t count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& l : m_lines) n += l.find(text) != std::string::npos;
    return n;
  }

private:
  // The caller must hold m_mutex. Clearing m_pending keeps half a line of the old connection from
  // being joined to the first line of the next.
  void close_client() {
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
    m_pending.clear();
  }

  void loop() {
    while (!m_stop) {
      int client;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that poll can wait without the lock; the value may be out of date afterwards,
        // hence the comparison further down.
        client = m_client;
      }
      pollfd p[2] = {{m_listen, POLLIN, 0}, {client, POLLIN, 0}};
      if (::poll(p, client >= 0 ? 2 : 1, 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(m_mutex);
        close_client();
        m_client = fd;
        ++m_connections;
        // p[1] still describes the connection just closed, so poll has to run again with the new
        // one.
        continue;
      }
      if (client < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      // Under the lock: another thread may close the connection meanwhile.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (client != m_client) continue;
      // Must not block, because the lock is held and the tests' calls would wait with it.
      const ssize_t n = ::recv(client, buf, sizeof(buf), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        close_client();
        continue;
      }
      m_raw.append(buf, static_cast<size_t>(n));
      m_pending.append(buf, static_cast<size_t>(n));
      // One read may hold several lines or part of one: "a\nb\nc" yields a and b, and c stays in
      // m_pending for the next read. The test of m_client ends the loop when a reply has closed
      // the connection.
      for (size_t nl; m_client >= 0 && (nl = m_pending.find('\n')) != std::string::npos;) {
        std::string line = m_pending.substr(0, nl);
        m_pending.erase(0, nl + 1);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        m_lines.push_back(line);
        if (!m_handler) continue;
        for (const std::string& reply : m_handler(m_connections, line)) {
          if (reply == CLOSE) {
            close_client();
            break;
          }
          if (reply != SILENT) write_all(m_client, reply + "\n");
        }
      }
    }
  }

  handler m_handler;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  int m_client = -1;
  size_t m_connections = 0;
  std::string m_pending;
  std::string m_raw;
  std::vector<std::string> m_lines;
  std::thread m_thread;
};

struct http_request {
  std::string head;  // request line and headers
  std::string body;
  // Looks for the name at the start of each line after the request line, ignoring case. The colon
  // is compared too, so "Content" does not match "Content-Length". An absent header gives an empty
  // string.
  std::string header(const std::string& name) const {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
        const size_t begin = head.find_first_not_of(' ', at + name.size() + 1);
        // head is stored without its final blank line, so for the last header find returns npos
        // and substr takes the rest.
        return head.substr(begin, head.find("\r\n", begin) - begin);
      }
    }
    return {};
  }
};

struct http_response {
  int status = 200;
  std::string headers;  // extra header lines, each ending in CR LF
  std::string body;
};

class fake_http_pool {
public:
  using handler = std::function<http_response(const http_request&)>;

  explicit fake_http_pool(handler h) : m_handler(std::move(h)) {
    m_listen = listen_loopback(m_port);
    m_thread = std::thread([this] { loop(); });
  }
  ~fake_http_pool() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/json_rpc"; }
  std::vector<http_request> requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  size_t count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& r : m_requests) n += r.body.find(text) != std::string::npos;
    return n;
  }

private:
  void loop() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      // Handled on this same thread: while a handler is busy, further connections wait, and so
      // does the destructor.
      serve(fd);
      ::close(fd);
    }
  }
  // One request per connection: the reply closes it.
  void serve(int fd) {
    std::string data;
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      // An incomplete request is neither recorded nor answered.
      if (!read_some(fd, data)) return;
    }
    http_request request;
    request.head = data.substr(0, head_end);
    const std::string length = request.header("Content-Length");
    const size_t body_length = length.empty() ? 0 : std::stoul(length);
    while (data.size() < head_end + 4 + body_length)
      if (!read_some(fd, data)) return;
    request.body = data.substr(head_end + 4, body_length);
    {
      // Recorded before the handler runs, and the lock is released again, so the handler can call
      // count() and find its own request included.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(request);
    }
    const http_response r = m_handler(request);
    write_all(fd, "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(r.body.size()) + "\r\nConnection: close\r\n" + r.headers + "\r\n" + r.body);
  }
  bool read_some(int fd, std::string& data) {
    pollfd p{fd, POLLIN, 0};
    // A client that stalls for 5 seconds is treated like one that closed, so the thread does not
    // hang on it.
    if (::poll(&p, 1, 5000) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
    return true;
  }

  handler m_handler;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<http_request> m_requests;
  std::thread m_thread;
};

}  // namespace poolminer_tests
