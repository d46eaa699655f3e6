/*
 * Sends HTTP/1.1 requests over a kept-alive connection and reads each response with a state
 * machine. invoke reconnects if needed, resets the per-response state, sends head and body and
 * calls handle_reciev, which passes received bytes to the handler for the current state: the
 * header first, then a body framed by length, by chunks or by the end of the connection. The
 * handlers share m_state and the length counters and ask for input through need_more_data. One
 * deadline covers sending and receiving, and a response that ends in error closes the connection.
 */
#include "net/http_client.h"

#include <algorithm>
#include <mutex>
#include <sstream>

#include <boost/regex.hpp>

#include "net/uri_parser.h"
#include "regexp_lock.h"
#include "string_tools.h"

namespace keel {
namespace net_utils {

namespace {

const boost::regex& rexp_match_url() {
  static const boost::regex pattern = [] {
    std::lock_guard<global_regexp_critical_section> guard(gregexplock);
    return boost::regex("^((.*?)://)?(([^/:]*)(:(\\d+))?)(.*)?", boost::regex::perl | boost::regex::icase);
  }();
  return pattern;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// A URL without a port leaves content.port at 0, and one without a scheme leaves content.scheme as
// the caller passed it. On false, content may already be partly filled.
bool parse_url(const std::string& url_str, http::url_content& content) {
  content.port = 0;
  boost::smatch result;
  if (!boost::regex_search(url_str, result, rexp_match_url(), boost::match_default)) {
    LOG_PRINT_L1("[PARSE URI] regex not matched for uri: " << url_str);
    return false;
  }
  if (result[2].matched) content.scheme = result[2];
  content.host = result[4];
  if (result[6].matched) {
    uint64_t port = 0;
    if (!string_tools::get_xtype_from_string(port, result[6].str()) || port > 65535) {
      LOG_ERROR("[PARSE URI] port out of range in uri: " << http::text_for_log(url_str));
      return false;
    }
    content.port = port;
  }
  content.uri = result[7];
  return parse_uri(content.uri, content.m_uri_content);
}

namespace http {

// Host, port and timeout are kept even when the connection fails, because invoke uses them to
// reconnect. The lock is recursive, so invoke can call this while holding it.
bool http_simple_client::connect(const std::string& host, const std::string& port, unsigned int timeout) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_host = host;
  m_port = port;
  m_timeout = timeout;
  return m_transport.connect(host, port, timeout, timeout, "0.0.0.0");
}

bool http_simple_client::is_connected() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_transport.is_connected();
}

bool http_simple_client::disconnect() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_transport.disconnect();
}

uint64_t http_simple_client::body_size_cap() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_body_size_cap;
}

void http_simple_client::set_body_size_cap(uint64_t cap) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_body_size_cap = cap;
}

bool http_simple_client::on_body_piece(std::string& piece) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_response_info.m_body += piece;
  piece.clear();
  return true;
}

// Gives the wait for the next transport call: what remains until the deadline, but no more than
// m_timeout. False means that the time is used up.
bool http_simple_client::time_left(clock_type::time_point deadline, unsigned int& wait_ms) const {
  const clock_type::time_point now = clock_type::now();
  if (now >= deadline) return false;
  // Rounded up, so that a remainder of 0.4 ms becomes a wait of 1 ms and not 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  wait_ms = static_cast<unsigned int>(std::min<int64_t>(left, m_timeout));
  return wait_ms > 0;
}

// Lets a handler leave with one statement: the false ends the loop in handle_reciev, and the error
// state makes it disconnect.
bool http_simple_client::fail(const char* why) {
  LOG_ERROR(why);
  m_state = reciev_machine_state_error;
  return false;
}

bool http_simple_client::invoke(const std::string& uri, const std::string& method, const std::string& body,
                                const http_response_info** ppresponse_info, const fields_list& additional_params) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A kept-alive connection that the server has closed, or that holds bytes nobody asked for,
  // is not reused: those bytes would be taken for the start of this response.
  if (m_transport.is_connected() && !m_transport.is_idle_connection()) m_transport.disconnect();
  if (!m_transport.is_connected()) {
    LOG_PRINT_L3("Reconnecting...");
    if (!connect(m_host, m_port, m_timeout)) {
      LOG_PRINT_L3("Failed to connect to " << m_host << ":" << m_port);
      return false;
    }
  }
  // Everything left from the previous response is reset before the request goes out; a stale cache
  // or counter would be applied to the new response.
  m_response_info = http_response_info();
  m_chunked_cache.clear();
  m_header_cache.clear();
  m_len_in_total = 0;
  m_len_in_remain = 0;
  m_chunked_state = http_chunked_state_chunk_head;
  m_chunk_count = 0;
  m_end_of_stream = false;

  std::string head = method + " " + uri + " HTTP/1.1\r\n";
  head += "Host: " + m_host + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& field : additional_params) head += field.first + ": " + field.second + "\r\n";
  head += "\r\n";

  // The deadline is fixed once, so a server that sends a few bytes at a time cannot extend it.
  // Reconnecting above has its own timeout and is not counted.
  const clock_type::time_point deadline = clock_type::now() + std::chrono::milliseconds(m_timeout);
  unsigned int wait_ms = 0;
  if (!time_left(deadline, wait_ms) || !m_transport.send(head, wait_ms)) {
    LOG_ERROR("HTTP_CLIENT: Failed to SEND");
    m_transport.disconnect();
    return false;
  }
  if (!body.empty() && (!time_left(deadline, wait_ms) || !m_transport.send(body, wait_ms))) {
    LOG_ERROR("HTTP_CLIENT: Failed to SEND");
    m_transport.disconnect();
    return false;
  }
  // The caller gets a pointer into this client, not a copy. The next invoke overwrites the object
  // behind it, and it must not outlive the client.
  if (ppresponse_info) *ppresponse_info = &m_response_info;
  m_state = reciev_machine_state_header;
  return handle_reciev(deadline);
}

// Runs the state machine until a handler returns false or the state is done or error. Input is
// received only when a handler asked for it, so bytes that came in behind the header are passed on
// to the body handler first.
bool http_simple_client::handle_reciev(clock_type::time_point deadline) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  bool keep_handling = true;
  bool need_more_data = true;
  std::string recv_buffer;
  while (keep_handling) {
    if (need_more_data) {
      unsigned int wait_ms = 0;
      if (!time_left(deadline, wait_ms)) {
        LOG_ERROR("HTTP response not complete within " << m_timeout << " ms");
        m_state = reciev_machine_state_error;
        break;
      }
      const bool received = m_transport.recv(recv_buffer, wait_ms);
      if (!received) {
        LOG_PRINT_L3("Unexpected reciec fail");
        m_state = reciev_machine_state_error;
      }
      if (recv_buffer.empty()) {
        if (received) m_end_of_stream = true;
        // An empty read is a valid end only for a body that runs until the connection closes. In
        // the other states the response has been cut short.
        if (m_state != reciev_machine_state_body_connection_close) m_state = reciev_machine_state_error;
      }
      need_more_data = false;
    }
    switch (m_state) {
      case reciev_machine_state_header:
        keep_handling = handle_header(recv_buffer, need_more_data);
        break;
      case reciev_machine_state_body_content_len:
        keep_handling = handle_body_content_len(recv_buffer, need_more_data);
        break;
      case reciev_machine_state_body_connection_close:
        keep_handling = handle_body_connection_close(recv_buffer, need_more_data);
        break;
      case reciev_machine_state_body_chunked:
        keep_handling = handle_chunked(recv_buffer, need_more_data);
        break;
      case reciev_machine_state_done:
      case reciev_machine_state_error:
        keep_handling = false;
        break;
    }
  }
  m_header_cache.clear();
  if (m_state == reciev_machine_state_error) {
    // Whatever the server still sends for this response must not reach the next one.
    m_transport.disconnect();
    LOG_PRINT_L3("Returning false because of wrong state machine. state: " << static_cast<int>(m_state));
    return false;
  }
  const std::string& connection = m_response_info.m_header.m_connection;
  // compare_no_case yields false for equal texts, so the negation means that the server announced
  // "close". Disconnecting here makes the next invoke open a new connection.
  if (m_end_of_stream || (!connection.empty() && !string_tools::compare_no_case(connection, "close")))
    m_transport.disconnect();
  return true;
}

// Collects input until the blank line that ends the header, which may be split across reads. Bytes
// behind it go back into recv_buff as the start of the body.
bool http_simple_client::handle_header(std::string& recv_buff, bool& need_more_data) {
  m_header_cache += recv_buff;
  recv_buff.clear();
  const size_t end = m_header_cache.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (m_header_cache.size() > max_response_header_size) return fail("HTTP response header over its size limit");
    need_more_data = true;
    return true;
  }
  // Checked again because a single read can bring an oversized header complete with its end, which
  // the test above does not cover.
  if (end + 4 > max_response_header_size) return fail("HTTP response header over its size limit");
  recv_buff = m_header_cache.substr(end + 4);
  m_header_cache.erase(end + 4);
  analize_cached_reply_header_and_invoke_state();
  m_header_cache.clear();
  // Without this request the body handler would run on an empty buffer, and the one for
  // connection-close bodies takes that for the end of the body.
  if (recv_buff.empty() && m_state != reciev_machine_state_done && m_state != reciev_machine_state_error)
    need_more_data = true;
  return true;
}

bool http_simple_client::analize_cached_reply_header_and_invoke_state() {
  m_response_info = http_response_info();
  analize_first_response_line();
  if (!parse_header(m_response_info.m_header, m_header_cache)) {
    LOG_ERROR("http_stream_filter::analize_cached_reply_header_and_invoke_state(): failed to anilize reply header: "
              << text_for_log(m_header_cache));
    m_state = reciev_machine_state_error;
    return false;
  }
  // A body in an encoding this client cannot decode is not handed over as if it were plain.
  if (!set_reply_content_encoder()) {
    m_state = reciev_machine_state_error;
    return false;
  }
  http_header_info& fields = m_response_info.m_header;
  m_len_in_total = 0;
  const bool length_read =
      !fields.m_content_length.empty() && string_tools::get_xtype_from_string(m_len_in_total, fields.m_content_length);
  const int32_t code = m_response_info.m_status_code;

  if (m_len_in_total == 0 && ((code >= 100 && code <= 199) || code == 204 || code == 304)) {
    m_state = reciev_machine_state_done;
    return true;
  }
  // Looked at before Content-Length, so chunked framing decides when a response carries both
  // fields.
  if (!fields.m_transfer_encoding.empty()) {
    string_tools::trim(fields.m_transfer_encoding);
    if (string_tools::compare_no_case(fields.m_transfer_encoding, "chunked")) {
      LOG_ERROR("Wrong Transfer-Encoding:" << text_for_log(fields.m_transfer_encoding));
      m_state = reciev_machine_state_error;
      return false;
    }
    m_state = reciev_machine_state_body_chunked;
    m_chunked_state = http_chunked_state_chunk_head;
    return true;
  }
  if (!fields.m_content_length.empty()) {
    if (!length_read) {
      LOG_ERROR("http_stream_filter::analize_cached_reply_header_and_invoke_state(): Failed to "
                "get_len_from_content_lenght();, m_query_info.m_content_length="
                << text_for_log(fields.m_content_length));
      m_state = reciev_machine_state_error;
      return false;
    }
    // The announced length is refused here, before the body handler has taken in a single byte.
    if (m_len_in_total > m_body_size_cap) return fail("HTTP response body over its size limit");
    if (m_len_in_total == 0) {
      m_state = reciev_machine_state_done;
      return true;
    }
    m_len_in_remain = m_len_in_total;
    m_state = reciev_machine_state_body_content_len;
    return true;
  }
  // With neither chunks nor a length, the body's end can be told only by the connection closing,
  // so the server must have announced that. Anything else is an error.
  if (!fields.m_connection.empty() && is_connection_close_field(fields.m_connection)) {
    m_state = reciev_machine_state_body_connection_close;
    return true;
  }
  std::string boundary;
  if (is_multipart_body(fields, boundary)) return fail("Unsupported MULTIPART BODY.");
  LOG_PRINT_L2("Undefinded transfer type, consider http_body_transfer_connection_close method. header: "
               << text_for_log(m_header_cache));
  m_state = reciev_machine_state_error;
  return false;
}

// Counts the announced length down. A body of 10 bytes arriving as 4 and 6 leaves 6, then 0, which
// completes the response; more bytes than remain are an error.
bool http_simple_client::handle_body_content_len(std::string& recv_buff, bool& need_more_data) {
  if (recv_buff.size() > m_len_in_remain) return fail("m_len_in_remain >= recv_buff.size()");
  // Subtracted before the piece is handed over, since on_body_piece empties the string it is
  // given.
  m_len_in_remain -= recv_buff.size();
  m_content_encoding_handler->process_piece(recv_buff);
  if (m_len_in_remain == 0)
    m_state = reciev_machine_state_done;
  else
    need_more_data = true;
  return true;
}

bool http_simple_client::handle_body_connection_close(std::string& recv_buff, bool& need_more_data) {
  if (recv_buff.empty()) {
    m_state = reciev_machine_state_done;
    return true;
  }
  // Written as a subtraction so that no sum can overflow. With a cap of 100 and 70 bytes stored, a
  // piece of 31 is refused.
  if (recv_buff.size() > m_body_size_cap - m_response_info.m_body.size())
    return fail("HTTP response body over its size limit");
  m_content_encoding_handler->process_piece(recv_buff);
  need_more_data = true;
  return true;
}

// Alternates between chunk heads and chunk data over m_chunked_cache, which keeps whatever is
// incomplete for the next read. It returns for more input when the cache runs empty or a head is
// not complete.
bool http_simple_client::handle_chunked(std::string& recv_buff, bool& need_more_data) {
  m_chunked_cache += recv_buff;
  recv_buff.clear();
  if (m_chunked_cache.size() > m_body_size_cap) return fail("HTTP response body over its size limit");
  for (;;) {
    if (m_chunked_cache.empty()) {
      need_more_data = true;
      return true;
    }
    if (m_chunked_state == http_chunked_state_chunk_head) {
      // The line end after the previous chunk's data.
      if (m_chunked_cache[0] == '\n') {
        m_chunked_cache.erase(0, 1);
        continue;
      }
      if (m_chunked_cache[0] == '\r') {
        // If the carriage return is the last byte received, only it is dropped; the line feed that
        // comes with the next read is removed by the branch above.
        m_chunked_cache.erase(0, m_chunked_cache.size() > 1 && m_chunked_cache[1] == '\n' ? 2 : 1);
        continue;
      }
      uint64_t size = 0;
      bool is_matched = false;
      if (!parse_chunk_head(m_chunked_cache, size, is_matched)) {
        LOG_ERROR("http_stream_filter::handle_chunked(*) Failed to get length from chunked head:"
                  << text_for_log(m_chunked_cache));
        m_state = reciev_machine_state_error;
        return false;
      }
      if (!is_matched) {
        need_more_data = true;
        return true;
      }
      // Limits the number of chunks apart from their bytes, as a body of very small chunks could
      // stay under the size cap for long. The final zero chunk is counted too.
      if (++m_chunk_count > max_response_chunk_count) return fail("HTTP response over its chunk count limit");
      if (size > m_body_size_cap - m_response_info.m_body.size())
        return fail("HTTP response body over its size limit");
      m_chunked_state = http_chunked_state_chunk_body;
      // From here on the counter holds what is left of this chunk, not of the whole body.
      m_len_in_remain = size;
      if (size == 0) {
        m_state = reciev_machine_state_done;
        return true;
      }
    } else {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(m_len_in_remain, m_chunked_cache.size()));
      std::string piece = m_chunked_cache.substr(0, take);
      m_chunked_cache.erase(0, take);
      m_len_in_remain -= take;
      m_content_encoding_handler->process_piece(piece);
      if (m_len_in_remain == 0) m_chunked_state = http_chunked_state_chunk_head;
    }
  }
}

// Reads hexadecimal text: "1a" gives 26. Empty text, or a value too large for 64 bits, makes the
// stream fail and the result false.
bool http_simple_client::get_len_from_chunk_head(const std::string& chunk_head, uint64_t& result_size) {
  std::istringstream in(chunk_head);
  in >> std::hex >> result_size;
  return !in.fail();
}

// False means a malformed head. True with is_matched false means that more input is needed; buf is
// then untouched and is scanned again from its start next time.
bool http_simple_client::parse_chunk_head(std::string& buf, uint64_t& size, bool& is_matched) {
  is_matched = false;
  size_t digits = 0;
  size_t line_end = std::string::npos;
  for (size_t i = 0; i < buf.size(); ++i) {
    const char c = buf[i];
    if (is_hex_digit(c)) {
      ++digits;
    } else if (c == '\n') {
      line_end = i;
      break;
    } else if (c != '\r' && c != ' ') {
      // Not a size line byte: the line cannot end yet (chunk extensions land here too).
      return true;
    }
  }
  if (line_end == std::string::npos) return true;
  if (!get_len_from_chunk_head(buf.substr(0, digits), size)) return false;
  size_t last_lf = line_end;
  // The last chunk also needs its closing blank line. For "0\r\n\r\n" the size line ends at index
  // 2 and the terminator at index 4, so five bytes are removed; for "1a\r\n" it is just the four
  // of the size line.
  if (size == 0) {
    size_t i = line_end + 1;
    while (i < buf.size() && buf[i] == '\r') ++i;
    if (i == buf.size()) return true;  // the terminator has not arrived yet
    if (buf[i] != '\n') {
      LOG_ERROR("http_stream_filter: Wrong last chunk terminator");
      return false;
    }
    last_lf = i;
  }
  buf.erase(0, last_lf + 1);
  is_matched = true;
  return true;
}

}  // namespace http
}  // namespace net_utils
}  // namespace keel
