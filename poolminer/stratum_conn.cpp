#include "poolminer/stratum_conn.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "poolminer/log.h"
#include "poolminer/protocol_dump.h"

namespace poolminer {

namespace {

constexpr int KEEPALIVE_IDLE_SECONDS = 50;

bool wait_readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds) > 0;
}

int set_socket_keepalive(void*, curl_socket_t fd, curlsocktype) {
  const int on = 1;
  const int idle = KEEPALIVE_IDLE_SECONDS;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) return 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0) return 1;
  return CURL_SOCKOPT_OK;
}

curl_socket_t record_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* conn = static_cast<StratumConn*>(user);
  const int fd = ::socket(address->family, address->socktype, address->protocol);
  conn->socket = fd;
  return fd;
}

// The capacity after appending: grown to the next multiple of the chunk above the need.
void grow_capacity(StratumConn& conn, size_t added) {
  const size_t need = conn.recv_buffer.size() + added + 1;
  if (need >= conn.recv_capacity) conn.recv_capacity = (need / STRATUM_RECV_CHUNK + 1) * STRATUM_RECV_CHUNK;
}

}  // namespace

bool stratum_open(StratumConn& conn, const settings& s, const std::string& url) {
  CURL* curl = nullptr;
  {
    std::lock_guard<std::mutex> lock(conn.socket_lock);
    conn.handle.reset();
    conn.connected = false;
    conn.socket = -1;
    conn.handle.reset(curl_easy_init());
    if (!conn.handle) {
      miner_log(LOG_PRIO_ERROR, "CURL initialization failed");
      return false;
    }
    curl = conn.handle.get();
    if (conn.recv_capacity == 0) conn.recv_capacity = STRATUM_RECV_CHUNK;
    conn.recv_buffer.clear();
  }

  conn.url = url;
  const size_t scheme = url.find("://");
  conn.connect_url = "http" + (scheme == std::string::npos ? "://" + url : url.substr(scheme));

  if (s.protocol_dump) enable_curl_dump(curl);
  curl_easy_setopt(curl, CURLOPT_URL, conn.connect_url.c_str());
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, conn.error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  if (s.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, s.proxy->c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, curl_proxy_type(s.proxy_type));
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, set_socket_keepalive);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, record_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &conn);
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  conn.error_text[0] = 0;

  const CURLcode rc = curl_easy_perform(curl);
  std::lock_guard<std::mutex> lock(conn.socket_lock);
  if (rc != CURLE_OK) {
    miner_log(LOG_PRIO_ERROR, "Stratum connection failed: %s",
              conn.error_text[0] ? conn.error_text : curl_easy_strerror(rc));
    conn.handle.reset();
    conn.socket = -1;
    return false;
  }
  conn.connected = true;
  return true;
}

void stratum_close(StratumConn& conn) {
  std::lock_guard<std::mutex> lock(conn.socket_lock);
  conn.handle.reset();  // closes the socket
  conn.connected = false;
  conn.socket = -1;
  conn.recv_buffer.clear();
}

bool stratum_is_open(StratumConn& conn) {
  std::lock_guard<std::mutex> lock(conn.socket_lock);
  return conn.connected;
}

bool stratum_send_line(StratumConn& conn, const settings& s, const std::string& line) {
  if (s.protocol_dump) miner_log(LOG_PRIO_DEBUG, "> %s", mask_secrets(line).c_str());
  const std::string data = line + "\n";
  std::lock_guard<std::mutex> lock(conn.socket_lock);
  if (!conn.connected) return false;
  const int fd = conn.socket;
  size_t sent = 0;
  while (sent < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) return false;
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool stratum_has_data(StratumConn& conn, int seconds) {
  if (!conn.recv_buffer.empty()) return true;
  const int fd = conn.socket;
  return fd >= 0 && wait_readable(fd, seconds * 1000);
}

std::optional<std::string> stratum_recv_line(StratumConn& conn, const settings& s) {
  const int fd = conn.socket;
  if (conn.recv_buffer.find('\n') == std::string::npos) {
    const std::time_t start = std::time(nullptr);
    if (fd < 0 || !wait_readable(fd, conn.recv_timeout * 1000)) {
      miner_log(LOG_PRIO_ERROR, "stratum_recv_line timed out");
      return std::nullopt;
    }
    do {
      char chunk[STRATUM_RECV_CHUNK] = {};
      const ssize_t n = ::recv(fd, chunk, STRATUM_RECV_CHUNK - 4, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        miner_log(LOG_PRIO_ERROR, "stratum_recv_line failed");
        return std::nullopt;
      }
      if (n < 0) {
        if (!wait_readable(fd, conn.recv_retry_timeout * 1000)) {
          miner_log(LOG_PRIO_ERROR, "stratum_recv_line failed");
          return std::nullopt;
        }
        continue;
      }
      grow_capacity(conn, static_cast<size_t>(n));
      conn.recv_buffer.append(chunk, static_cast<size_t>(n));
      const size_t tail = conn.recv_buffer.rfind('\n');
      const size_t pending = tail == std::string::npos ? conn.recv_buffer.size() : conn.recv_buffer.size() - tail - 1;
      if (pending > STRATUM_MAX_LINE) {
        miner_log(LOG_PRIO_ERROR, "stratum_recv_line: line longer than %zu bytes", STRATUM_MAX_LINE);
        return std::nullopt;
      }
    } while (conn.recv_buffer.find('\n') == std::string::npos && std::time(nullptr) - start < conn.recv_timeout);
  }

  const size_t begin = conn.recv_buffer.find_first_not_of('\n');
  if (begin == std::string::npos) {
    conn.recv_buffer.clear();
    miner_log(LOG_PRIO_ERROR, "stratum_recv_line failed to parse a newline-terminated string");
    return std::nullopt;
  }
  const size_t end = conn.recv_buffer.find('\n', begin);
  std::string line = conn.recv_buffer.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  conn.recv_buffer.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  if (line.size() > STRATUM_MAX_LINE) {
    miner_log(LOG_PRIO_ERROR, "stratum_recv_line: line longer than %zu bytes", STRATUM_MAX_LINE);
    return std::nullopt;
  }
  if (s.protocol_dump) miner_log(LOG_PRIO_DEBUG, "< %s", mask_secrets(line).c_str());
  return line;
}

}  // namespace poolminer
