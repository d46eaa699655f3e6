// The blocking HTTP/1.1 client of the wallet side: one kept-alive connection to one host and
// port, one request at a time, the whole response read by Content-Length, by chunks or until the
// server closes. It reconnects on its own, with the host, port and time-out of its last connect,
// when a request finds the connection down, closed by the server or holding unread bytes.
//
// Every member holds the client's recursive lock for its whole run, so calls from several threads
// are serialised. The response record belongs to the client and stays valid until its next
// request: a caller that reads it must hold get_lock() from the request to the end of its reading.
//
// A response fails (false, connection dropped) when it is malformed, exceeds the caps below, or
// is not complete within the time-out of the last connect counted from the start of the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "misc_log.h"
#include "net/http_base.h"
#include "net/http_client_base.h"
#include "net/net_helper.h"

namespace keel {
namespace net_utils {

namespace http {

// The parts of a URL.
struct url_content {
  std::string scheme;
  std::string host;
  std::string uri;    // everything after host and port: path, query and fragment
  uint64_t port = 0;  // 0 when the URL names none
  uri_content m_uri_content;
};

// Caps on one response. Past any of them the response fails and the connection is dropped.
// The node's headers are a few lines; the field pattern's search time grows with the square of
// a line's length, so the header cap is kept small.
constexpr size_t max_response_header_size = 8192;
// A thousand blocks of 100 kB in one block download is far more than the node sends at once.
constexpr uint64_t max_response_body_size = 100 * 1024 * 1024;
constexpr uint64_t max_response_chunk_count = 100000;

class http_simple_client : public i_target_handler {
public:
  http_simple_client() = default;
  ~http_simple_client() override = default;
  http_simple_client(const http_simple_client&) = delete;
  http_simple_client& operator=(const http_simple_client&) = delete;

  // Keeps host, port and time-out for reconnects, then connects with the time-out as connect and
  // receive time-out. An empty host is 127.0.0.1.
  bool connect(const std::string& host, const std::string& port, unsigned int timeout);
  bool is_connected() const;
  bool disconnect();

  // Sends one request (request line, Host, Content-Length, the extra fields, the body) and reads
  // the whole response. On success *ppresponse_info (when given) points at the client's response
  // record. The status code is not judged. A failed reconnect leaves the previous response.
  bool invoke(const std::string& uri, const std::string& method = "GET", const std::string& body = std::string(),
              const http_response_info** ppresponse_info = nullptr,
              const fields_list& additional_params = fields_list());

  // The body decoder's target: appends the piece to the response body and empties it.
  bool on_body_piece(std::string& piece) override;

  // The body cap of this client's responses, max_response_body_size unless set. It bounds the
  // body however it is sent, and the chunked bytes not yet decoded (an endless size line too).
  uint64_t body_size_cap() const;
  void set_body_size_cap(uint64_t cap);

  // The lock every member takes; hold it while reading the response record.
  std::recursive_mutex& get_lock() const { return m_lock; }

  // Response header analysis, on the cached header text of the current response.
  // Reads the status line into version and code and cuts it off the header text; false (code 0)
  // when there is none.
  bool analize_first_response_line();
  // Fills the eight known fields from the header text; other fields are skipped. True unless the
  // text defeats the pattern matcher.
  bool parse_header(http_header_info& body_info, const std::string& m_cache_to_process);
  // Installs the pass-through decoder; false when Content-Encoding names gzip or deflate.
  bool set_reply_content_encoder();
  // A Connection value that begins, after white space, with "close" in any case.
  bool is_connection_close_field(const std::string& str);
  // A multipart Content-Type with its boundary.
  bool is_multipart_body(const http_header_info& head_info, std::string& boundary);

  enum reciev_machine_state {
    reciev_machine_state_header = 0,
    reciev_machine_state_body_content_len = 1,
    reciev_machine_state_body_connection_close = 2,
    reciev_machine_state_body_chunked = 3,
    reciev_machine_state_done = 4,
    reciev_machine_state_error = 5
  };
  enum chunked_state { http_chunked_state_chunk_head = 0, http_chunked_state_chunk_body = 1 };

private:
  typedef std::chrono::steady_clock clock_type;

  bool handle_reciev(clock_type::time_point deadline);
  bool handle_header(std::string& recv_buff, bool& need_more_data);
  bool analize_cached_reply_header_and_invoke_state();
  bool handle_body_content_len(std::string& recv_buff, bool& need_more_data);
  bool handle_body_connection_close(std::string& recv_buff, bool& need_more_data);
  bool handle_chunked(std::string& recv_buff, bool& need_more_data);
  bool parse_chunk_head(std::string& buf, uint64_t& size, bool& is_matched);
  bool get_len_from_chunk_head(const std::string& chunk_head, uint64_t& result_size);
  // The wait allowed for the next send or receive; false when the request's deadline has passed.
  bool time_left(clock_type::time_point deadline, unsigned int& wait_ms) const;
  bool fail(const char* why);

  blocked_mode_client m_transport;
  std::string m_host;
  std::string m_port;
  unsigned int m_timeout = 0;
  std::string m_header_cache;
  http_response_info m_response_info;
  uint64_t m_len_in_total = 0;
  uint64_t m_len_in_remain = 0;
  std::shared_ptr<i_sub_handler> m_content_encoding_handler;
  reciev_machine_state m_state = reciev_machine_state_header;
  chunked_state m_chunked_state = http_chunked_state_chunk_head;
  std::string m_chunked_cache;
  uint64_t m_chunk_count = 0;
  uint64_t m_body_size_cap = max_response_body_size;
  bool m_end_of_stream = false;  // the current response met the server's close
  mutable std::recursive_mutex m_lock;
};

}  // namespace http

// Splits a URL into scheme, host, port and uri (and the uri's parts). False, with an error line,
// for a port that is not a TCP port number (above 65535); never throws.
bool parse_url(const std::string& url_str, http::url_content& content);

namespace http {

// One request on a URL. A client that is not connected is first connected to the URL's host
// (port 80 when the URL names none) with the time-out; a connected client keeps its connection
// whatever host the URL names, and a URL without a host relies on the client's reconnect.
template <class t_transport>
bool invoke_on_url(const std::string& url, t_transport& tr, unsigned int timeout,
                   const http_response_info** ppresponse_info = nullptr, const std::string& method = "GET",
                   const std::string& body = std::string(), const fields_list& additional_params = fields_list()) {
  url_content u_c;
  if (!parse_url(url, u_c)) return false;
  if (!tr.is_connected() && !u_c.host.empty()) {
    if (!u_c.port) u_c.port = 80;
    if (!tr.connect(u_c.host, std::to_string(u_c.port), timeout)) {
      LOG_ERROR("failed to connect " << u_c.host << ":" << u_c.port);
      return false;
    }
  }
  return tr.invoke(u_c.uri, method, body, ppresponse_info, additional_params);
}

}  // namespace http
}  // namespace net_utils
}  // namespace keel
