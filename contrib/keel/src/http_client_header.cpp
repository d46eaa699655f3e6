// Analysis of a received response header: status line, header fields, body decoder, and the
// tests on the Connection and Content-Type values.
#include <charconv>
#include <exception>
#include <mutex>

#include <boost/regex.hpp>

#include "net/http_client.h"
#include "regexp_lock.h"
#include "string_tools.h"

namespace keel {
namespace net_utils {
namespace http {

namespace {

// Each pattern is built once per process, on first use, under the process-wide regex lock.
boost::regex build(const char* text) {
  std::lock_guard<global_regexp_critical_section> guard(gregexplock);
  return boost::regex(text, boost::regex::perl | boost::regex::icase);
}

const boost::regex& rexp_match_first_response_line() {
  static const boost::regex pattern = build("^HTTP/(\\d+).(\\d+) ((\\d)\\d{2})( [^\n]*)?\r?\n");
  return pattern;
}

// Groups 2 to 9 tell which known field matched, 10 is another name, 12 the value and 13 its line
// end. The final class demands a next byte that is no blank or tab, so a folded value runs on over
// its continuation lines. The last field finds that byte in the blank line, which is why the
// header text must still contain it.
const boost::regex& rexp_mach_field() {
  static const boost::regex pattern = build(
      "\n?((Connection)|(Referer)|(Content-Length)|(Content-Type)|(Transfer-Encoding)|(Content-Encoding)|(Host)|"
      "(Cookie)|([\\w-]+?)) ?: ?((.*?)(\r?\n))[^\t ]");
  return pattern;
}

const boost::regex& rexp_match_gzip() {
  static const boost::regex pattern = build("^.*?((gzip)|(deflate))");
  return pattern;
}

const boost::regex& rexp_match_close() {
  static const boost::regex pattern = build("^\\s*close");
  return pattern;
}

// The boundary is in group 4 when quoted, in 6 when the quotes are preceded by backslashes, and in
// 7 when bare: boundary="abc" puts abc in group 4.
const boost::regex& rexp_match_multipart_type() {
  static const boost::regex pattern =
      build("^\\s*multipart/([\\w\\-]+); boundary=((\"(.*?)\")|(\\\\\"(.*?)\\\\\")|([^\\s;]*))");
  return pattern;
}

// Succeeds only if the whole text is one number that fits: "200" gives 200, while "99999999999" is
// out of range and fails.
bool to_int32(const boost::ssub_match& group, int32_t& out) {
  const std::string text = group.str();
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, out);
  return result.ec == std::errc() && result.ptr == end;
}

// A search that a pathological text makes the matcher give up on counts as no match.
template <class t_iterator>
bool search(t_iterator begin, t_iterator end, boost::match_results<t_iterator>& result, const boost::regex& pattern) {
  try {
    return boost::regex_search(begin, end, result, pattern, boost::match_default);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Takes version and status from a line such as "HTTP/1.1 200 OK", giving 1, 1 and 200. All three
// are converted before anything is stored, so on false the response info and the cached header are
// unchanged.
bool http_simple_client::analize_first_response_line() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  boost::smatch result;
  int32_t major = 0, minor = 0, code = 0;
  // A version or code out of range is taken as no status line.
  if (!search(m_header_cache.cbegin(), m_header_cache.cend(), result, rexp_match_first_response_line()) ||
      !to_int32(result[1], major) || !to_int32(result[2], minor) || !to_int32(result[3], code)) {
    LOG_ERROR("http_stream_filter::handle_invoke_reply_line(): Failed to match first response line:"
              << text_for_log(m_header_cache));
    return false;
  }
  m_response_info.m_version_major = major;
  m_response_info.m_version_minor = minor;
  m_response_info.m_status_code = code;
  // Removing the line leaves only the fields for parse_header. The erase invalidates the iterators
  // in result, so it must come after their last use.
  m_header_cache.erase(static_cast<size_t>(result[0].first - m_header_cache.cbegin()),
                       static_cast<size_t>(result[0].length()));
  return true;
}

bool http_simple_client::parse_header(http_header_info& body_info, const std::string& m_cache_to_process) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  LOG_FRAME("http_stream_filter::parse_cached_header(*)", 4);
  std::string::const_iterator cursor = m_cache_to_process.begin();
  const std::string::const_iterator end = m_cache_to_process.end();
  boost::smatch result;
  // The search is not made through the helper above, whose false for a matcher that gave up would
  // look like the normal end of the fields and pass a half-read header as complete.
  try {
    while (boost::regex_search(cursor, end, result, rexp_mach_field(), boost::match_default)) {
      const std::string value = result[12];
      if (result[2].matched)
        body_info.m_connection = value;
      else if (result[3].matched)
        body_info.m_referer = value;
      else if (result[4].matched)
        body_info.m_content_length = value;
      else if (result[5].matched)
        body_info.m_content_type = value;
      else if (result[6].matched)
        body_info.m_transfer_encoding = value;
      else if (result[7].matched)
        body_info.m_content_encoding = value;
      else if (result[8].matched) {
        body_info.m_host = value;
        string_tools::trim(body_info.m_host);
      } else if (result[9].matched)
        body_info.m_cookie = value;
      // The match has consumed the first byte of the next line. Going on from this field's line
      // end keeps the next name whole.
      cursor = result[13].first;
    }
  } catch (const std::exception&) {
    // The matcher gave up on the text: the header cannot be read.
    return false;
  }
  return true;
}

bool http_simple_client::set_reply_content_encoder() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const std::string& encoding = m_response_info.m_header.m_content_encoding;
  boost::smatch result;
  const bool compressed = search(encoding.cbegin(), encoding.cend(), result, rexp_match_gzip());
  // Installed before the compression test, so a handler is in place for each response whose body
  // is read. It is given this client as its target.
  m_content_encoding_handler = std::make_shared<do_nothing_sub_handler>(this);
  if (compressed) {
    LOG_ERROR("GZIP encoding not supported in this build, please add zlib to your project and define HTTP_ENABLE_GZIP");
    return false;
  }
  return true;
}

// Matches a value that begins with "close" in either case, after optional whitespace; text behind
// the word is ignored.
bool http_simple_client::is_connection_close_field(const std::string& str) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  boost::smatch result;
  return search(str.cbegin(), str.cend(), result, rexp_match_close());
}

// Fills boundary only when the type matches; otherwise the caller's string keeps its content.
bool http_simple_client::is_multipart_body(const http_header_info& head_info, std::string& boundary) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const std::string& type = head_info.m_content_type;
  boost::smatch result;
  if (!search(type.cbegin(), type.cend(), result, rexp_match_multipart_type())) return false;
  if (result[4].matched)
    boundary = result[4];
  else if (result[6].matched)
    boundary = result[6];
  else if (result[7].matched)
    boundary = result[7];
  return true;
}

}  // namespace http
}  // namespace net_utils
}  // namespace keel
