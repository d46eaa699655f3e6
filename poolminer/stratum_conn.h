// The stratum connection: a long-lived TCP connection to the pool, one JSON text per line each
// way. libcurl only connects it (through a proxy where one is set); the lines are then written
// and read on the socket directly.
//
// Only the stratum thread opens, reads and closes the connection; any thread may send. The
// socket lock serialises opening, closing and sending.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "poolminer/settings.h"
#include "poolminer/work.h"

namespace poolminer {

constexpr size_t STRATUM_RECV_CHUNK = 2048;
// A line longer than this ends the connection: a pool has no reason to send one, and the
// receive buffer must not grow without bound.
constexpr size_t STRATUM_MAX_LINE = 64 * 1024;

struct curl_easy_deleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
using curl_handle = std::unique_ptr<CURL, curl_easy_deleter>;

struct StratumConn {
  std::string url;          // the "stratum+tcp://" URL in use
  std::string connect_url;  // "http" and the url from its "://" on, for libcurl
  char error_text[CURL_ERROR_SIZE] = {};

  std::mutex socket_lock;  // handle, connected, sends
  curl_handle handle;      // present while the connection is open
  bool connected = false;
  std::atomic<int> socket{-1};

  std::string recv_buffer;   // received bytes not yet returned as lines
  size_t recv_capacity = 0;  // grows in steps of STRATUM_RECV_CHUNK

  std::mutex job_lock;  // job_work
  MinerWork job_work;   // the latest job received on this connection

  // Seconds a line may take to arrive, and a read to follow a would-block; short in tests.
  int recv_timeout = 60;
  int recv_retry_timeout = 1;
  // Seconds the stratum thread waits for any line before it takes the pool for gone.
  int idle_timeout = 120;
};

// Connects to url (a "stratum+tcp://" URL). False after "Stratum connection failed: %s" or
// "CURL initialization failed".
bool stratum_open(StratumConn& conn, const settings& s, const std::string& url);
// Closes the connection if open and empties the receive buffer.
void stratum_close(StratumConn& conn);
// Whether the connection is open.
bool stratum_is_open(StratumConn& conn);
// Sends line and "\n". Never waits for the socket to become writable: a full send buffer fails
// the send.
bool stratum_send_line(StratumConn& conn, const settings& s, const std::string& line);
// True when a line is buffered or the socket becomes readable within the seconds.
bool stratum_has_data(StratumConn& conn, int seconds);
// The next non-empty line without its newline; none after a logged failure (time-out, closed
// or broken connection, a line over STRATUM_MAX_LINE). The caller then closes the connection.
std::optional<std::string> stratum_recv_line(StratumConn& conn, const settings& s);

}  // namespace poolminer
