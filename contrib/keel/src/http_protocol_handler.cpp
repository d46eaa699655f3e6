#include "net/http_protocol_handler.h"

#include <boost/filesystem.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

#include "file_io_utils.h"
#include "net/uri_parser.h"
#include "string_tools.h"

namespace keel {
namespace net_utils {
namespace http {

namespace {

// The request line and the header lines are read by hand, in one pass each: a regular
// expression match per line was the largest cost of a request in the server's profile. The
// grammar is that of the expressions this replaces:
//   request line: method ' ' uri ' ' "HTTP/" digits any-byte digits ["\r"] "\n", with the method
//                 one of OPTIONS, GET, HEAD, POST, PUT, DELETE, TRACE and "HTTP" in any case;
//   header line:  name [' '] ':' [' '] value, with the name of letters, digits, '_' and '-'.

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Per byte: whether it may be in a header name, and its ASCII lower case. A table look-up
// costs less than the comparisons, and the parser does one per byte of every name.
struct byte_table {
  bool m_name[256];
  char m_lower[256];
  constexpr byte_table() : m_name(), m_lower() {
    for (int i = 0; i < 256; ++i) {
      const char c = static_cast<char>(i);
      m_name[i] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
      m_lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
};
constexpr byte_table bytes;

bool is_name_char(char c) { return bytes.m_name[static_cast<unsigned char>(c)]; }

// Whitespace as the request line's URI may not hold it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Compares ASCII case-insensitively; lower is in lower case and has size bytes.
bool same_no_case(const char* text, const char* lower, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (bytes.m_lower[static_cast<unsigned char>(text[i])] != lower[i]) return false;
  return true;
}

// The output is written only on success.
bool to_int32(const char* digits, size_t size, int32_t& value) {
  uint64_t number = 0;
  for (size_t i = 0; i < size; ++i) {
    number = number * 10 + static_cast<uint64_t>(digits[i] - '0');
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  }
  value = static_cast<int32_t>(number);
  return true;
}

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The text changes once a second; formatting it for every answer showed in the profile.
const std::string& http_date_now() {
  thread_local time_t formatted_at = -1;
  thread_local std::string text;
  const time_t now = time(nullptr);
  if (now != formatted_at) {
    struct tm fields {};
    gmtime_r(&now, &fields);
    char buffer[200];
    const size_t size = strftime(buffer, 199, "%a, %d %b %Y %H:%M:%S GMT", &fields);
    text.assign(buffer, size);
    formatted_at = now;
  }
  return text;
}

// The known fields have names of distinct lengths: one comparison finds the field, if any.
std::string* known_field(http_header_info& header, const char* name, size_t size) {
  switch (size) {
    case 4: return same_no_case(name, "host", 4) ? &header.m_host : nullptr;
    case 6: return same_no_case(name, "cookie", 6) ? &header.m_cookie : nullptr;
    case 7: return same_no_case(name, "referer", 7) ? &header.m_referer : nullptr;
    case 10: return same_no_case(name, "connection", 10) ? &header.m_connection : nullptr;
    case 12: return same_no_case(name, "content-type", 12) ? &header.m_content_type : nullptr;
    case 14: return same_no_case(name, "content-length", 14) ? &header.m_content_length : nullptr;
    case 16: return same_no_case(name, "content-encoding", 16) ? &header.m_content_encoding : nullptr;
    case 17: return same_no_case(name, "transfer-encoding", 17) ? &header.m_transfer_encoding : nullptr;
    default: return nullptr;
  }
}

// Decimal text of a number, in place.
struct number_text {
  template <class t_number>
  explicit number_text(t_number number)
      : m_size(static_cast<size_t>(std::to_chars(m_digits, m_digits + sizeof(m_digits), number).ptr - m_digits)) {}
  char m_digits[24];
  size_t m_size;
};

// Copies into a buffer sized beforehand.
struct text_writer {
  char* m_pos;
  template <size_t size>
  void put(const char (&text)[size]) {
    std::memcpy(m_pos, text, size - 1);
    m_pos += size - 1;
  }
  void put(const char* text, size_t size) {
    std::memcpy(m_pos, text, size);
    m_pos += size;
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  void put(const number_text& number) { put(number.m_digits, number.m_size); }
};

std::string without_line_end(const std::string& line) {
  size_t size = line.size();
  if (size > 0 && line[size - 1] == '\n') --size;
  if (size > 0 && line[size - 1] == '\r') --size;
  return line.substr(0, size);
}

}  // namespace

std::string text_for_log(const std::string& text, size_t max_bytes) {
  static const char hex[] = "0123456789abcdef";
  const size_t shown = text.size() < max_bytes ? text.size() : max_bytes;
  std::string out;
  out.reserve(shown + 32);
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c > 0x7e) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

bool parse_request_line(const std::string& line, http_request_info& query) {
  return parse_request_line(line.data(), line.size(), query);
}

bool parse_request_line(const char* const text, const size_t size, http_request_info& query) {
  const void* const blank = std::memchr(text, ' ', size);
  if (!blank) return false;
  const size_t method_end = static_cast<size_t>(static_cast<const char*>(blank) - text);
  // The methods by the length of their names, as the header fields.
  http_method method = method_unset;
  switch (method_end) {
    case 3:
      method = same_no_case(text, "get", 3) ? method_get : same_no_case(text, "put", 3) ? method_put : method_unset;
      break;
    case 4:
      method = same_no_case(text, "post", 4) ? method_post : same_no_case(text, "head", 4) ? method_head : method_unset;
      break;
    case 5: method = same_no_case(text, "trace", 5) ? method_other : method_unset; break;
    case 6: method = same_no_case(text, "delete", 6) ? method_other : method_unset; break;
    case 7: method = same_no_case(text, "options", 7) ? method_other : method_unset; break;
    default: break;
  }
  if (method == method_unset) return false;

  const size_t uri_begin = method_end + 1;
  size_t uri_end = uri_begin;
  while (uri_end < size && !is_space(text[uri_end])) ++uri_end;
  if (uri_end == uri_begin || uri_end == size || text[uri_end] != ' ') return false;
  const size_t version_begin = uri_end + 1 + 5;  // behind "HTTP/"
  if (version_begin > size || !same_no_case(text + uri_end + 1, "http/", 5)) return false;

  // The line ends in "\n" or "\r\n"; before that: digits, any one byte, digits.
  if (size < version_begin + 1 || text[size - 1] != '\n') return false;
  size_t version_end = size - 1;
  if (version_end > version_begin && text[version_end - 1] == '\r') --version_end;
  const char* const version = text + version_begin;
  const size_t version_size = version_end - version_begin;
  size_t leading = 0;
  while (leading < version_size && is_ascii_digit(version[leading])) ++leading;
  size_t major_size;
  if (leading == version_size) {
    // Digits only: the separator is the last digit but one.
    if (version_size < 3) return false;
    major_size = version_size - 2;
  } else {
    major_size = leading;
    if (major_size == 0 || major_size + 1 >= version_size) return false;
    for (size_t i = major_size + 1; i < version_size; ++i)
      if (!is_ascii_digit(version[i])) return false;
  }
  const size_t minor_begin = major_size + 1;
  // As before: the method is kept even when a version number is out of range.
  query.m_method = method;
  if (!to_int32(version, major_size, query.m_version_major) ||
      !to_int32(version + minor_begin, version_size - minor_begin, query.m_version_minor))
    return false;
  set_text(query.m_uri, text + uri_begin, uri_end - uri_begin);
  parse_uri(query.m_uri, query.m_uri_parts);
  set_text(query.m_method_text, text, method_end);
  set_text(query.m_request_line, text, size);
  return true;
}

bool parse_cached_header(http_header_info& header, const std::string& text, size_t end, std::string& why) {
  static const std::string frame_name("http_stream_filter::parse_cached_header(*)");
  const auto frame = trace_frame(frame_name);
  header.m_connection.clear();
  header.m_referer.clear();
  header.m_content_length.clear();
  header.m_content_type.clear();
  header.m_transfer_encoding.clear();
  header.m_content_encoding.clear();
  header.m_host.clear();
  header.m_cookie.clear();
  // The other fields' entries are overwritten in order and those left over erased at the end:
  // a header like the one before it needs no allocation.
  fields_list& others = header.m_other_fields;
  fields_list::iterator spare = others.begin();
  const auto done = [&others, &spare](bool ok) {
    others.erase(spare, others.end());
    return ok;
  };
  if (end > text.size()) end = text.size();
  std::string* last_value = nullptr;  // the value a continuation line extends
  std::string_view last_break;        // the line end in front of a continuation line
  bool have_length = false;
  size_t pos = 0;
  while (pos < end) {
    const void* const found = std::memchr(text.data() + pos, '\n', end - pos);
    size_t lf = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : end;
    size_t line_end = lf;
    if (line_end > pos && text[line_end - 1] == '\r') --line_end;
    // Views into the text: most lines are copied once, into their field, or not at all.
    const std::string_view line(text.data() + pos, line_end - pos);
    const std::string_view line_break(text.data() + line_end, (lf == end ? end : lf + 1) - line_end);
    pos = lf == end ? end : lf + 1;
    if (line.empty()) break;  // the empty line that ends the block

    if (line[0] == ' ' || line[0] == '\t') {
      if (!last_value) {
        why = "header block begins with a continuation line";
        return done(false);
      }
      // A folded value keeps its line ends and blanks as they arrived.
      *last_value += last_break;
      *last_value += line;
      last_break = line_break;
      continue;
    }
    // name [' '] ':' [' '] value
    size_t name_end = 0;
    while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
    size_t colon = name_end;
    if (colon < line.size() && line[colon] == ' ') ++colon;
    if (name_end == 0 || colon >= line.size() || line[colon] != ':') {
      why = "bad header line " + text_for_log(std::string(line));
      return done(false);
    }
    size_t value_begin = colon + 1;
    if (value_begin < line.size() && line[value_begin] == ' ') ++value_begin;
    const std::string_view value = line.substr(value_begin);
    std::string* const field = known_field(header, line.data(), name_end);
    if (field == &header.m_content_length) {
      // Two lengths that differ would let the two ends of a proxy see different requests.
      if (have_length && value != header.m_content_length) {
        why = "two different Content-Length values";
        return done(false);
      }
      have_length = true;
    }
    if (field) {
      set_text(*field, value.data(), value.size());
      last_value = field;
    } else if (spare != others.end()) {
      set_text(spare->first, line.data(), name_end);
      set_text(spare->second, value.data(), value.size());
      last_value = &spare->second;
      ++spare;
    } else {
      others.emplace_back(std::string(line.data(), name_end), std::string(value));
      last_value = &others.back().second;
    }
    last_break = line_break;
  }
  if (have_length && header.m_content_length.empty()) {
    why = "Content-Length without a value";
    return done(false);
  }
  return done(true);
}

bool get_len_from_content_lenght(const std::string& text, uint64_t& length) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // Unsigned: from_chars takes no sign, and refuses a value past 64 bits.
  uint64_t value = 0;
  const char* const last = text.data() + end;
  const std::from_chars_result read = std::from_chars(text.data() + begin, last, value);
  if (begin == end || read.ec != std::errc() || read.ptr != last) return false;
  length = value;
  return true;
}

bool names_option(const std::string& value, const char* option) {
  const size_t option_size = std::strlen(option);
  const char* const text = value.data();
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    size_t begin = start;
    size_t end = comma;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (end - begin == option_size) {
      size_t i = 0;
      while (i < option_size && std::tolower(static_cast<unsigned char>(text[begin + i])) ==
                                    std::tolower(static_cast<unsigned char>(option[i])))
        ++i;
      if (i == option_size) return true;
    }
    start = comma + 1;
  }
  return false;
}

bool is_connection_close(const http_request_info& query) {
  const std::string& value = query.m_header.m_connection;
  const bool before_1_1 =
      query.m_version_major < 1 || (query.m_version_major == 1 && query.m_version_minor < 1);
  // Most requests have no Connection field: nothing to look for then.
  if (value.empty()) return before_1_1;
  if (names_option(value, "close")) return true;
  return before_1_1 && !names_option(value, "keep-alive");
}

std::string make_response_header(const http_response_info& response, bool close) {
  std::string text;
  write_response_header(response, close, text);
  return text;
}

void write_response_header(const http_response_info& response, bool close, std::string& out) {
  static const char start[] = "HTTP/1.1 ";
  static const char server[] = "\r\nServer: Keel-based\r\nContent-Length: ";
  static const char type[] = "\r\nContent-Type: ";
  static const char modified[] = "\r\nLast-Modified: ";
  static const char ranges[] = "\r\nAccept-Ranges: bytes\r\n";
  static const char closing[] = "Connection: close\r\n";
  const std::string& date = http_date_now();
  const number_text status(response.m_status_code);
  const number_text length(response.m_body.size());
  // The size first, then one copy per piece: no growth and no check on each append.
  size_t size = sizeof(start) - 1 + status.m_size + 1 + response.m_status_text.size() + sizeof(server) - 1 +
                length.m_size + sizeof(type) - 1 + response.m_mime_type.size() + sizeof(modified) - 1 +
                date.size() + sizeof(ranges) - 1 + (close ? sizeof(closing) - 1 : 0) + 2;
  for (const auto& field : response.m_extra_fields) size += field.first.size() + 1 + field.second.size() + 2;
  out.resize(size);
  text_writer writer{&out[0]};
  writer.put(start);
  writer.put(status);
  writer.put(" ");
  writer.put(response.m_status_text);
  writer.put(server);
  writer.put(length);
  writer.put(type);
  writer.put(response.m_mime_type);
  writer.put(modified);
  writer.put(date);
  writer.put(ranges);
  if (close) writer.put(closing);
  for (const auto& field : response.m_extra_fields) {
    writer.put(field.first);
    writer.put(":");
    writer.put(field.second);
    writer.put("\r\n");
  }
  writer.put("\r\n");
}

std::string get_file_mime_tipe(const std::string& path) {
  static const struct {
    const char* extension;
    const char* type;
  } types[] = {{"gif", "image/gif"},   {"jpg", "image/jpeg"},
               {"html", "text/html"},  {"htm", "text/html"},
               {"js", "application/x-javascript"}, {"css", "text/css"},
               {"xml", "application/xml"}, {"svg", "image/svg+xml"}};
  const std::string extension = string_tools::get_extension(path);
  for (const auto& entry : types) {
    if (!string_tools::compare_no_case(extension, entry.extension)) return entry.type;
  }
  return std::string();
}

std::string make_not_found_page(const std::string& uri) {
  return "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n"
         "<html><head>\r\n"
         "<title>404 Not Found</title>\r\n"
         "</head><body>\r\n"
         "<h1>Not Found</h1>\r\n"
         "<p>The requested URL \r\n" +
         html_escape(uri) + "was not found on this server.</p>\r\n</body></html>\r\n";
}

bool resolve_file_path(const std::string& root, const std::string& path, std::string& file) {
  namespace fs = boost::filesystem;
  if (root.empty() || path.empty() || path[0] != '/') return false;
  if (path.find('\0') != std::string::npos) return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  boost::system::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec || !fs::is_directory(real_root, ec)) return false;
  // Joined as text: a path that begins with "//" must not become an absolute path of its own.
  const fs::path real_file = fs::canonical(real_root.string() + path, ec);
  if (ec || !fs::is_regular_file(real_file, ec) || ec) return false;
  std::string prefix = real_root.string();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string resolved = real_file.string();
  if (resolved.compare(0, prefix.size(), prefix) != 0) return false;
  file = resolved;
  return true;
}

void serve_file(const std::string& root, const http_request_info& query, http_response_info& response) {
  std::string path = query.m_uri_parts.m_path;
  if (path == "/") path = "/index.html";
  std::string file;
  if (root.empty()) {
    LOG_PRINT_L1("No root folder for the file server: " << text_for_log(path) << " not served");
  } else if (resolve_file_path(root, path, file) && file_io_utils::load_file_to_string(file, response.m_body)) {
    LOG_PRINT_L3(" -->> " << text_for_log(query.m_request_line) << "\r\n<<--OK");
    response.m_status_code = 200;
    response.m_status_text = "OK";
    response.m_mime_type = get_file_mime_tipe(path);
    return;
  }
  LOG_PRINT_L1("URI \"" << text_for_log(without_line_end(query.m_request_line)) << "\" ["
                        << text_for_log(root + path) << "] Not Found (404 )");
  response.m_body = make_not_found_page(query.m_uri);
  response.m_status_code = 404;
  response.m_status_text = "Not found";
  response.m_mime_type = "text/html";
}

}  // namespace http
}  // namespace net_utils
}  // namespace keel
