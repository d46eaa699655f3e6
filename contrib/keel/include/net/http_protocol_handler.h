// The HTTP side of one server connection: cuts the received bytes into HTTP/1.x requests
// (request line, header block, a body delimited by Content-Length only), answers each through
// the virtual handle_request and writes the answer to the connection. Connections persist;
// requests that arrive behind one another are answered in order, in the call that completes them.
//
// A request the parser cannot take gets an error answer and the connection closes after it:
// 400 for a bad request line, header field or Content-Length, 414 for a request line over
// max_request_line_size, 431 for a header block over max_header_size, 411 for a chunked body,
// 501 for any other transfer coding, 413 for a body over the configured cap. A handler that
// throws gets 500 and the connection goes on.
//
// Time limits: a request head must arrive whole within the head time-out of its first byte (the
// first request of a connection: of the connection's start), a body may pause no longer than
// that between two reads, and a connection with no request in progress is closed after the
// keep-alive time-out, counted from when its last answer has gone out. The server closes a
// connection past its limit without an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "misc_log.h"
#include "net/connection_eviction.h"
#include "net/http_base.h"
#include "net/net_utils_base.h"

namespace keel {
namespace net_utils {
namespace http {

// The request line, its line end not counted.
constexpr size_t max_request_line_size = 9000;
// The header block behind the request line, its closing empty line included.
constexpr size_t max_header_size = 100000;
// The hex text of a block or transaction of 2 MiB, well above the block size limit of a young chain.
constexpr uint64_t default_max_body_size = 4 * 1024 * 1024;
// Those of a mainstream web server (nginx's client_header_timeout and keepalive_timeout).
constexpr uint64_t default_request_head_timeout_ms = 60000;
constexpr uint64_t default_keep_alive_timeout_ms = 75000;

// Where a connection stands between its requests.
enum class connection_phase : int {
  idle,    // no byte of a request waits: between requests, or the answer is still going out
  head,    // part of a request head has come
  body,    // a whole head has come and its body is being read
  request  // a whole request has come and is being answered
};

struct connection_standing {
  connection_phase m_phase;
  std::chrono::steady_clock::time_point m_since;  // when the phase began
};

// Settings shared by all connections of one server. Set them before the server starts;
// afterwards handlers only read them (the folder under its lock).
struct http_handler_config {
  std::string m_root_folder;  // the file server's folder; empty: no file is served
  std::recursive_mutex m_folder_lock;
  uint64_t m_max_body_size = default_max_body_size;
  uint64_t m_request_head_timeout_ms = default_request_head_timeout_ms;
  uint64_t m_keep_alive_timeout_ms = default_keep_alive_timeout_ms;

  // The server's eviction policy (net/connection_eviction.h): at the cap, the connection idle
  // longest makes room, else the one whose unfinished head began first, else the one whose body
  // began first (slow senders); one whose request is being answered never does, and with only
  // those the newcomer is refused.
  template <class t_view>
  eviction_choice choose_eviction(const std::vector<t_view>& live, uint32_t cap) const {
    if (live.size() < cap) return eviction_choice::take();
    size_t best = live.size();
    int best_rank = 0;
    std::chrono::steady_clock::time_point best_since;
    for (size_t i = 0; i < live.size(); ++i) {
      const connection_standing standing = live[i].m_handler->standing();
      if (standing.m_phase == connection_phase::request) continue;
      const int rank = standing.m_phase == connection_phase::idle ? 0 : standing.m_phase == connection_phase::head ? 1 : 2;
      if (best == live.size() || rank < best_rank || (rank == best_rank && standing.m_since < best_since)) {
        best = i;
        best_rank = rank;
        best_since = standing.m_since;
      }
    }
    return best == live.size() ? eviction_choice::turn_away() : eviction_choice::close_first(best);
  }
};

// Reads the method and the version from a request line that ends with its LF. False when the
// line does not have the form: method (OPTIONS, GET, HEAD, POST, PUT, DELETE or TRACE, in any
// letter case), one blank, a target without blanks, one blank, "HTTP/" digits, any one
// character, digits, an optional CR and the LF; or when a version number is over 2^31 - 1.
// On success fills method, method text, target, its parts, version and request line.
bool parse_request_line(const std::string& line, http_request_info& query);
// The same for a line that lies in a larger buffer.
bool parse_request_line(const char* line, size_t size, http_request_info& query);

// Splits a header block (its first `end` bytes of text, its closing empty line included) into
// fields. Every line is "name: value", one optional blank allowed on each side of the colon;
// a line that begins with a blank or a TAB continues the value before it, line end included.
// False, with why, for a line of another form, for a Content-Length without a value and for
// two Content-Length fields that differ; header is then partly filled.
bool parse_cached_header(http_header_info& header, const std::string& text, size_t end, std::string& why);

// A Content-Length value: decimal digits only, blanks and TABs around them allowed, within 64 bits.
bool get_len_from_content_lenght(const std::string& text, uint64_t& length);

// True when a comma-separated header value (Connection, Transfer-Encoding) has an element equal
// to option without regard to letter case, blanks around it ignored.
bool names_option(const std::string& value, const char* option);

// True when the answer to this request must close the connection: its Connection field names
// "close", or it is an HTTP/1.0 request that does not name "keep-alive".
bool is_connection_close(const http_request_info& query);

// The header text of an answer, ending with its empty line. "Connection: close" is written
// only when close is set; Content-Length is always the length of the body.
std::string make_response_header(const http_response_info& response, bool close);
// The same into out, whose earlier text is replaced (its storage is reused).
void write_response_header(const http_response_info& response, bool close, std::string& out);

// The Content-Type for a file name's extension, empty for unknown ones.
std::string get_file_mime_tipe(const std::string& path);

// The 404 page for a target, the target HTML-escaped.
std::string make_not_found_page(const std::string& uri);

// The file that a request path names inside the root folder, with every symbolic link
// resolved. False for a path that does not begin with "/", has a ".." segment or a NUL byte,
// names no regular file, or leads out of the root.
bool resolve_file_path(const std::string& root, const std::string& path, std::string& file);

// Answers a request with the file its path names under root ("/" is "/index.html"), or 404.
void serve_file(const std::string& root, const http_request_info& query, http_response_info& response);

// Replaces the text of a kept string: clear and append take fewer instructions than assign's
// general replace, which a request runs some ten times.
inline void set_text(std::string& target, const char* text, size_t size) {
  target.clear();
  target.append(text, size);
}

// The parser's level-3 trace frame (LOG_FRAME), made only while that level is on: a frame costs
// two calls and a string per request even when it logs nothing.
inline std::optional<log_space::log_frame> trace_frame(const std::string& name) {
  if (!log_space::level_enabled(3)) return std::nullopt;
  return std::optional<log_space::log_frame>(std::in_place, name, 3);
}

template <class t_connection_context>
class simple_http_connection_handler {
public:
  typedef t_connection_context connection_context;
  typedef http_handler_config config_type;

  // The endpoint and the configuration must outlive the handler.
  simple_http_connection_handler(i_service_endpoint* endpoint, config_type& config)
      : m_config(config), m_endpoint(endpoint) {}
  virtual ~simple_http_connection_handler() = default;
  simple_http_connection_handler(const simple_http_connection_handler&) = delete;
  simple_http_connection_handler& operator=(const simple_http_connection_handler&) = delete;

  virtual bool thread_init() { return true; }
  virtual bool thread_deinit() { return true; }

  // Takes one block of received bytes and answers every request it completes. False means:
  // close the connection once the answers sent so far have gone out; no more input is taken.
  virtual bool handle_recv(const void* ptr, size_t cb) {
    const bool keep = handle_buff_in(static_cast<const char*>(ptr), cb) && !m_close_after_response;
    update_standing();
    return keep;
  }

  // The connection has started: the first request head is due within the head time-out.
  void start_clock() {
    const int64_t now = now_ns();
    std::lock_guard<std::mutex> guard(m_standing_lock);
    m_since_ns = now;
    m_deadline_ns = now + ms_to_ns(m_config.m_request_head_timeout_ms);
    m_phase = connection_phase::idle;
  }

  // The three below are safe from any thread.
  connection_standing standing() const {
    std::lock_guard<std::mutex> guard(m_standing_lock);
    return {m_phase, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_since_ns))};
  }
  // An answer has gone out whole: a connection idle since then has its keep-alive time from now.
  void on_send_queue_drained() {
    const int64_t now = now_ns();
    std::lock_guard<std::mutex> guard(m_standing_lock);
    if (m_phase != connection_phase::idle || m_deadline_ns == 0) return;
    m_since_ns = now;
    m_deadline_ns = now + ms_to_ns(m_config.m_keep_alive_timeout_ms);
  }
  // True once the connection is past its time limit; never before start_clock.
  bool is_expired(std::chrono::steady_clock::time_point now) const {
    std::lock_guard<std::mutex> guard(m_standing_lock);
    return m_deadline_ns != 0 && now.time_since_epoch() >= std::chrono::nanoseconds(m_deadline_ns);
  }

protected:
  // Answers one request. This one serves files from the configured folder.
  virtual bool handle_request(const http_request_info& query, http_response_info& response) {
    std::string root;
    {
      std::lock_guard<std::recursive_mutex> guard(m_config.m_folder_lock);
      root = m_config.m_root_folder;
    }
    serve_file(root, query, response);
    return true;
  }

private:
  enum parse_state {
    http_state_retriving_comand_line = 0,
    http_state_retriving_header = 1,
    http_state_retriving_body = 2,
    http_state_connection_close = 3,
    http_state_error = 4
  };
  enum step_result { step_done, step_wait, step_stop };

  // A buffer the connection keeps between requests is given back above this size, so an idle
  // connection does not hold on to the storage of a large body or answer.
  static constexpr size_t max_kept_buffer_size = 64 * 1024;

  static void clear_buffer(std::string& buffer) {
    if (buffer.capacity() > max_kept_buffer_size)
      std::string().swap(buffer);
    else
      buffer.clear();
  }

  bool handle_buff_in(const char* data, size_t size) {
    if (m_parse_state == http_state_connection_close) return false;
    if (m_parse_state == http_state_error) {
      LOG_ERROR("simple_http_connection_handler::handle_char_out: Error state!!!");
      return false;
    }
    // Into the storage the earlier blocks left: no allocation per block.
    m_pending_input.append(data, size);

    step_result result = step_done;
    while (result == step_done) {
      switch (m_parse_state) {
        case http_state_retriving_comand_line:
          result = handle_invoke_query_line();
          break;
        case http_state_retriving_header:
          result = analize_cached_request_header_and_invoke_state();
          break;
        case http_state_retriving_body:
          result = handle_query_measure();
          break;
        default:
          result = step_stop;
          break;
      }
    }
    // Consumed bytes leave once per call, not once per request.
    if (m_pending_pos == m_pending_input.size())
      clear_buffer(m_pending_input);
    else
      m_pending_input.erase(0, m_pending_pos);
    m_scan_pos -= m_pending_pos;
    m_pending_pos = 0;
    return result != step_stop;
  }

  size_t pending_size() const { return m_pending_input.size() - m_pending_pos; }

  void consume(size_t count) {
    m_pending_pos += count;
    m_scan_pos = m_pending_pos;
  }

  step_result handle_invoke_query_line() {
    // Empty lines before a request line are ignored.
    while (m_pending_pos < m_pending_input.size() &&
           (m_pending_input[m_pending_pos] == '\r' || m_pending_input[m_pending_pos] == '\n'))
      consume(1);
    if (m_scan_pos < m_pending_pos) m_scan_pos = m_pending_pos;
    if (pending_size() == 0) return step_wait;

    const size_t lf = m_pending_input.find('\n', m_scan_pos);
    const size_t line_end = lf == std::string::npos ? m_pending_input.size() : lf;
    size_t line_size = line_end - m_pending_pos;
    if (line_size > 0 && m_pending_input[line_end - 1] == '\r') --line_size;
    if (line_size > max_request_line_size) {
      LOG_ERROR("simple_http_connection_handler::handle_buff_out: Too long URI line");
      return send_error_answer(414, "URI Too Long");
    }
    if (lf == std::string::npos) {
      m_scan_pos = m_pending_input.size();
      return step_wait;
    }

    static const std::string frame_name(
        "simple_http_connection_handler<t_connection_context>::handle_recognize_protocol_out(*)");
    const auto frame = trace_frame(frame_name);
    const char* const line = m_pending_input.data() + m_pending_pos;
    const size_t line_with_end = lf + 1 - m_pending_pos;
    if (!parse_request_line(line, line_with_end, m_query_info)) {
      LOG_ERROR("simple_http_connection_handler<t_connection_context>::handle_invoke_query_line(): "
                "Failed to match first line: "
                << text_for_log(std::string(line, line_with_end)));
      return send_error_answer(400, "Bad Request");
    }
    consume(line_with_end);
    m_parse_state = http_state_retriving_header;
    return step_done;
  }

  // The end of the header block: just behind its first empty line, or npos while it is missing.
  size_t find_header_end() {
    const std::string& in = m_pending_input;
    const size_t size = in.size();
    const size_t begin = m_pending_pos;
    if (begin < size && in[begin] == '\n') return begin + 1;
    if (begin + 1 < size && in[begin] == '\r' && in[begin + 1] == '\n') return begin + 2;
    size_t pos = m_scan_pos < begin ? begin : m_scan_pos;
    while ((pos = in.find('\n', pos)) != std::string::npos) {
      if (pos + 1 >= size) break;
      if (in[pos + 1] == '\n') return pos + 2;
      if (in[pos + 1] == '\r') {
        if (pos + 2 >= size) break;
        if (in[pos + 2] == '\n') return pos + 3;
      }
      ++pos;
    }
    // The next search starts at the LF whose line may still turn out to be the empty one.
    m_scan_pos = pos == std::string::npos ? size : pos;
    return std::string::npos;
  }

  step_result analize_cached_request_header_and_invoke_state() {
    const size_t end = find_header_end();
    const size_t header_size = end == std::string::npos ? pending_size() + 1 : end - m_pending_pos;
    if (header_size > max_header_size) {
      LOG_ERROR("simple_http_connection_handler::handle_buff_in: Too long header area");
      return send_error_answer(431, "Request Header Fields Too Large");
    }
    if (end == std::string::npos) return step_wait;

    static const std::string frame_name(
        "simple_http_connection_handler<t_connection_context>::analize_cached_request_header_and_invoke_state(*)");
    const auto frame = trace_frame(frame_name);
    m_query_info.m_header_size = header_size;
    set_text(m_query_info.m_header_text, m_pending_input.data() + m_pending_pos, header_size);
    consume(header_size);
    std::string why;
    if (!parse_cached_header(m_query_info.m_header, m_query_info.m_header_text, header_size, why)) {
      LOG_ERROR("simple_http_connection_handler<t_connection_context>::analize_cached_request_header_and_invoke_state(): "
                << why << ", request line: " << text_for_log(m_query_info.m_request_line));
      return send_error_answer(400, "Bad Request");
    }

    const http_header_info& header = m_query_info.m_header;
    if (!header.m_transfer_encoding.empty()) {
      // A body in transfer coding has no length we could trust, so it cannot be skipped either.
      LOG_PRINT_L1("HTTP request with Transfer-Encoding " << text_for_log(header.m_transfer_encoding)
                                                          << " refused, request line: "
                                                          << text_for_log(m_query_info.m_request_line));
      if (names_option(header.m_transfer_encoding, "chunked")) return send_error_answer(411, "Length Required");
      return send_error_answer(501, "Not Implemented");
    }
    if (header.m_content_length.empty()) return answer_request();

    if (!get_len_from_content_lenght(header.m_content_length, m_body_length)) {
      LOG_ERROR("simple_http_connection_handler<t_connection_context>::analize_cached_request_header_and_invoke_state(): "
                "Failed to get_len_from_content_lenght();, m_query_info.m_content_length="
                << text_for_log(header.m_content_length));
      return send_error_answer(400, "Bad Request");
    }
    if (m_body_length > m_config.m_max_body_size) {
      LOG_PRINT_L1("HTTP request body of " << m_body_length << " bytes over the limit of "
                                           << m_config.m_max_body_size << " refused, request line: "
                                           << text_for_log(m_query_info.m_request_line));
      return send_error_answer(413, "Payload Too Large");
    }
    if (m_body_length == 0) return answer_request();
    m_body_remaining = m_body_length;
    m_parse_state = http_state_retriving_body;
    return step_done;
  }

  step_result handle_query_measure() {
    const size_t available = pending_size();
    const size_t take = m_body_remaining < available ? static_cast<size_t>(m_body_remaining) : available;
    m_query_info.m_body.append(m_pending_input, m_pending_pos, take);
    consume(take);
    m_body_remaining -= take;
    if (m_body_remaining > 0) return step_wait;
    return answer_request();
  }

  step_result answer_request() {
    // No time limit while the request is answered, and no eviction either.
    {
      std::lock_guard<std::mutex> guard(m_standing_lock);
      m_phase = connection_phase::request;
      m_deadline_ns = 0;
    }
    handle_request_and_send_response(m_query_info);
    m_first_request = false;
    if (m_close_after_response) {
      m_parse_state = http_state_connection_close;
      return step_stop;
    }
    // Ready for the next request on the same connection.
    m_parse_state = http_state_retriving_comand_line;
    reset_request();
    m_body_length = 0;
    m_body_remaining = 0;
    return step_done;
  }

  // Runs the request handler and sends its answer, headers only for HEAD. A handler that fails
  // on a request with a body closes the connection after the answer.
  bool handle_request_and_send_response(const http_request_info& query) {
    http_response_info& response = m_response;
    reset_response(response);
    bool ok = false;
    try {
      ok = handle_request(query, response);
    } catch (const std::exception& e) {
      LOG_ERROR("HTTP request handler failed: " << text_for_log(e.what())
                                                << ", request line: " << text_for_log(query.m_request_line));
      set_internal_error(response);
      ok = true;
    } catch (...) {
      LOG_ERROR("HTTP request handler failed, request line: " << text_for_log(query.m_request_line));
      set_internal_error(response);
      ok = true;
    }
    if (!ok && !query.m_header.m_content_length.empty()) m_close_after_response = true;
    const std::string& header = get_response_header(response);
    LOG_PRINT_L3("HTTP_RESPONSE_HEAD: << \r\n" << header);
    m_endpoint->do_send(header.data(), header.size());
    if (!response.m_body.empty() && query.m_method != method_head)
      m_endpoint->do_send(response.m_body.data(), response.m_body.size());
    clear_buffer(response.m_body);
    return ok;
  }

  static void set_internal_error(http_response_info& response) {
    reset_response(response);
    response.m_status_code = 500;
    response.m_status_text = "Internal Server Error";
  }

  // The head is written into a buffer of the handler; do_send copies it.
  const std::string& get_response_header(const http_response_info& response) {
    if (is_connection_close(m_query_info)) m_close_after_response = true;
    write_response_header(response, m_close_after_response, m_head_buffer);
    return m_head_buffer;
  }

  // The request and the response records are reused from one request to the next: each is
  // brought back to what a fresh record holds, its storage kept. The request's header fields
  // are left to parse_cached_header, which replaces them all before a request is answered.
  void reset_request() {
    http_request_info& q = m_query_info;
    q.m_method = method_unset;
    q.m_uri.clear();
    q.m_method_text.clear();
    q.m_request_line.clear();
    q.m_header_text.clear();
    q.m_version_major = 0;
    q.m_version_minor = 0;
    q.m_uri_parts.m_path.clear();
    q.m_uri_parts.m_query.clear();
    q.m_uri_parts.m_fragment.clear();
    q.m_uri_parts.m_query_params.clear();
    q.m_header_size = 0;
    clear_buffer(q.m_body);
  }

  static void reset_response(http_response_info& r) {
    r.m_status_code = 0;
    r.m_status_text.clear();
    r.m_extra_fields.clear();
    clear_buffer(r.m_body);
    r.m_mime_type.clear();
    r.m_header.clear();
    r.m_version_major = 0;
    r.m_version_minor = 0;
  }

  step_result send_error_answer(int32_t code, const char* text) {
    http_response_info response;
    response.m_status_code = code;
    response.m_status_text = text;
    const std::string header = make_response_header(response, true);
    m_endpoint->do_send(header.data(), header.size());
    m_close_after_response = true;
    m_parse_state = http_state_error;
    return step_stop;
  }

  static int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static int64_t ms_to_ns(uint64_t ms) { return static_cast<int64_t>(ms) * 1000000; }

  // After every block: the phase and the time limit that follow from the parser's state. A head
  // keeps the limit set at its first byte however slowly the rest comes; a body's limit moves
  // with every read.
  void update_standing() {
    const int64_t now = now_ns();
    connection_phase phase = connection_phase::body;
    if (m_parse_state == http_state_retriving_comand_line)
      phase = pending_size() == 0 ? connection_phase::idle : connection_phase::head;
    else if (m_parse_state == http_state_retriving_header)
      phase = connection_phase::head;
    else if (m_parse_state != http_state_retriving_body)
      phase = connection_phase::idle;  // closing behind an answer
    std::lock_guard<std::mutex> guard(m_standing_lock);
    const connection_phase before = m_phase;
    if (phase == connection_phase::idle) {
      if (before != connection_phase::idle) {
        m_since_ns = now;
        m_deadline_ns = now + ms_to_ns(m_config.m_keep_alive_timeout_ms);
      }
    } else if (phase == connection_phase::head) {
      // The first head of a connection is due by the limit its start set.
      if (before != connection_phase::head && !(before == connection_phase::idle && m_first_request)) {
        m_since_ns = now;
        m_deadline_ns = now + ms_to_ns(m_config.m_request_head_timeout_ms);
      }
    } else {
      if (before != connection_phase::body) m_since_ns = now;
      m_deadline_ns = now + ms_to_ns(m_config.m_request_head_timeout_ms);
    }
    m_phase = phase;
  }

  std::string m_pending_input;
  size_t m_pending_pos = 0;  // bytes of m_pending_input already consumed
  size_t m_scan_pos = 0;     // where the search for the current line or block end goes on
  parse_state m_parse_state = http_state_retriving_comand_line;
  http_request_info m_query_info;
  http_response_info m_response;  // reused for every answer
  std::string m_head_buffer;      // the head of the latest answer
  uint64_t m_body_length = 0;
  uint64_t m_body_remaining = 0;
  config_type& m_config;
  bool m_close_after_response = false;
  i_service_endpoint* m_endpoint;
  bool m_first_request = true;  // on the strand
  // The standing changes in one step under its lock, on the strand and from the drain hook
  // alike: the hook runs beside the strand's calls, and deciding on the phase apart from setting
  // the times could give a head that begins meanwhile the keep-alive limit, or an answer in
  // progress a limit at all. Read by the server's checks on any thread.
  mutable std::mutex m_standing_lock;
  connection_phase m_phase = connection_phase::idle;
  int64_t m_since_ns = 0;     // steady clock
  int64_t m_deadline_ns = 0;  // steady clock; 0: none
};

}  // namespace http
}  // namespace net_utils
}  // namespace keel
