// The request parser's pieces against the forms they had before they were made faster, on
// tables and on generated inputs: the same acceptance, the same records, the same refusals.
// The former code is kept here, unchanged but for its names, only to compare against.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "http_test_handler.h"
#include "net/http_protocol_handler.h"
#include "net/uri_parser.h"
#include "string_tools.h"

namespace http = keel::net_utils::http;
using http::fields_list;
using http::http_header_info;
using http::http_request_info;
using http::http_response_info;
using http::text_for_log;

namespace former {

using namespace keel;
using namespace keel::net_utils::http;

// Compares byte values directly, so the locale plays no part and a negative char is simply no
// digit.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Any other byte ends a field name, a '.' or the first byte of a UTF-8 letter included; the header
// parser then expects the colon there.
bool is_name_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

// Whitespace as the request line's URI may not hold it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Compares ASCII case-insensitively; lower is in lower case.
bool equals_no_case(const char* text, size_t size, const char* lower) {
  for (size_t i = 0; i < size; ++i, ++lower) {
    // This check comes first, so a text longer than lower stops at lower's terminator and never
    // reads behind it: "gett" against "get" fails here on the second 't'.
    if (*lower == '\0') return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *lower) return false;
  }
  // Refuses a mere prefix: for "ge" against "get" the loop ends with lower on 't'.
  return *lower == '\0';
}

// The output is written only on success.
bool to_int32(const char* digits, size_t size, int32_t& value) {
  // The caller has checked that the bytes are digits. The range check after each digit keeps
  // number at 2147483647 or less before the next multiplication, so the 64-bit value can't
  // overflow however long the text is. Leading zeros do no harm: "01" gives 1.
  uint64_t number = 0;
  for (size_t i = 0; i < size; ++i) {
    number = number * 10 + static_cast<uint64_t>(digits[i] - '0');
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  }
  value = static_cast<int32_t>(number);
  return true;
}

// Appends to params without clearing it, decodes nothing and returns true for every input. An '&'
// separates pairs only while a value is being read, so "x&y=1" gives the single pair ("x&y", "1").
bool parse_uri_query(const std::string& query, fields_list& params) {
  enum { state_name, state_value } state = state_name;
  size_t start = 0;
  std::string name;
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    // Only the first '=' of a pair splits it; "a=b=c" gives ("a", "b=c").
    if (state == state_name && c == '=') {
      name = query.substr(start, i - start);
      start = i + 1;
      state = state_value;
    } else if (state == state_value && c == '&') {
      params.emplace_back(name, query.substr(start, i - start));
      name.clear();
      start = i + 1;
      state = state_name;
    }
  }
  // The last pair has no '&' behind it and is stored here. "a=1&b" ends in state_name with "b"
  // left over, which gives ("b", ""). A last pair with an empty name is dropped, whereas the loop
  // stores such a pair when an '&' follows it.
  if (state == state_name) {
    if (start < query.size()) params.emplace_back(query.substr(start), std::string());
  } else if (!name.empty()) {
    // A value cut off at the end may be empty ("a=" gives ("a", "")).
    params.emplace_back(name, query.substr(start));
  }
  return true;
}

// m_query and m_fragment are written only when their mark is present; otherwise they keep what the
// record held. The parameters are cleared first and then rebuilt from m_query, whichever way it
// got its value.
bool parse_uri(const std::string& uri, http::uri_content& content) {
  content.m_query_params.clear();
  const size_t path_end = uri.find_first_of("?#");
  content.m_path.assign(uri, 0, path_end);
  // The first mark decides: in "/p#f?x" the '?' belongs to the fragment. For "/p?a=1#f" path_end
  // is 2 and fragment_mark is 6, so the query is the 6 - 2 - 1 = 3 bytes "a=1".
  if (path_end != std::string::npos) {
    size_t fragment_mark = path_end;
    if (uri[path_end] == '?') {
      fragment_mark = uri.find('#', path_end + 1);
      content.m_query.assign(uri, path_end + 1, fragment_mark == std::string::npos ? std::string::npos
                                                                                   : fragment_mark - path_end - 1);
    }
    if (fragment_mark != std::string::npos) content.m_fragment.assign(uri, fragment_mark + 1, std::string::npos);
  }
  if (!content.m_query.empty()) parse_uri_query(content.m_query, content.m_query_params);
  return true;
}

// Cuts the line from left to right into method, URI and version, and first works on offsets alone.
// The record is not touched until the whole shape has been checked, so most refusals leave it as
// it was.
bool parse_request_line(const std::string& line, http_request_info& query) {
  const char* const text = line.data();
  const size_t size = line.size();
  const size_t method_end = line.find(' ');
  if (method_end == std::string::npos) return false;
  static const struct {
    const char* name;
    http_method method;
  } methods[] = {{"options", method_other}, {"get", method_get},       {"head", method_head},
                 {"post", method_post},     {"put", method_put},       {"delete", method_other},
                 {"trace", method_other}};
  http_method method = method_other;
  // method_other is both the starting value and the result for three known names, so a separate
  // flag has to tell "DELETE" from an unknown word such as "PATCH".
  bool known = false;
  for (const auto& row : methods) {
    if (equals_no_case(text, method_end, row.name)) {
      method = row.method;
      known = true;
      break;
    }
  }
  if (!known) return false;

  const size_t uri_begin = method_end + 1;
  size_t uri_end = uri_begin;
  while (uri_end < size && !is_space(text[uri_end])) ++uri_end;
  // Exactly one space must stand on each side of the URI. With two spaces behind the method the
  // second one ends the URI at once, leaving it empty, and a tab behind the URI fails the last
  // test.
  if (uri_end == uri_begin || uri_end == size || text[uri_end] != ' ') return false;
  const size_t version_begin = uri_end + 1 + 5;  // behind "HTTP/"
  // The size test has to come first, as the comparison reads five bytes behind the blank.
  if (version_begin > size || !equals_no_case(text + uri_end + 1, 5, "http/")) return false;

  // The line ends in "\n" or "\r\n"; before that: digits, any one byte, digits.
  if (size < version_begin + 1 || text[size - 1] != '\n') return false;
  size_t version_end = size - 1;
  // Takes off one '\r' at most. In "1.1\r\r\n" the other stays in the version and is refused there
  // as a non-digit.
  if (version_end > version_begin && text[version_end - 1] == '\r') --version_end;
  const char* const version = text + version_begin;
  const size_t version_size = version_end - version_begin;
  size_t leading = 0;
  while (leading < version_size && is_ascii_digit(version[leading])) ++leading;
  size_t major_size;
  if (leading == version_size) {
    // Digits only: the separator is the last digit but one.
    if (version_size < 3) return false;
    // Leaves one digit as separator and one as minor number: "12345" is read as major 123,
    // separator '4', minor 5. "11" is too short for that and has been refused.
    major_size = version_size - 2;
  } else {
    major_size = leading;
    // Needs a digit on both sides of the separator, so ".1" and "1." fail. The separator itself
    // may be any non-digit byte: "1x1" is read as 1 and 1.
    if (major_size == 0 || major_size + 1 >= version_size) return false;
    for (size_t i = major_size + 1; i < version_size; ++i)
      if (!is_ascii_digit(version[i])) return false;
  }
  const size_t minor_begin = major_size + 1;
  // As before: the method is kept even when a version number is out of range.
  query.m_method = method;
  // The major number is converted and stored first. "1.2147483648" is therefore refused with
  // m_method and m_version_major already set, and the tests compare the records after a refusal
  // too.
  if (!to_int32(version, major_size, query.m_version_major) ||
      !to_int32(version + minor_begin, version_size - minor_begin, query.m_version_minor))
    return false;
  // Nothing can fail from here on. The URI is stored before it is split because the parts are read
  // from the stored copy.
  query.m_uri.assign(text + uri_begin, uri_end - uri_begin);
  parse_uri(query.m_uri, query.m_uri_parts);
  query.m_method_text.assign(text, method_end);
  // The stored line keeps its line end.
  query.m_request_line = line;
  return true;
}

// Reads field lines up to the empty line or end, whichever comes first. A refusal sets why and
// leaves the fields read so far in header; on success why is not written.
bool parse_cached_header(http_header_info& header, const std::string& text, size_t end, std::string& why) {
  header.clear();
  if (end > text.size()) end = text.size();
  std::string* last_value = nullptr;  // the value a continuation line extends
  std::string_view last_break;        // the line end in front of a continuation line
  bool have_length = false;
  size_t pos = 0;
  while (pos < end) {
    size_t lf = text.find('\n', pos);
    // Without a '\n' before end, the rest of the range counts as the last line. A '\r' alone ends
    // no line: "Host: a\rX-A: 1\r\n" is one Host field with the value "a\rX-A: 1".
    if (lf == std::string::npos || lf >= end) lf = end;
    size_t line_end = lf;
    if (line_end > pos && text[line_end - 1] == '\r') --line_end;
    // Views into the text: most lines are copied once, into their field, or not at all.
    const std::string_view line(text.data() + pos, line_end - pos);
    // Holds the "\r\n" or "\n" behind the line, which has to be put back if the next line
    // continues this one.
    const std::string_view line_break(text.data() + line_end, (lf == end ? end : lf + 1) - line_end);
    pos = lf == end ? end : lf + 1;
    if (line.empty()) break;  // the empty line that ends the block

    // The empty line has been handled above, so line[0] exists. A line of blanks alone lands here
    // as well: it continues the value and does not end the block.
    if (line[0] == ' ' || line[0] == '\t') {
      if (!last_value) {
        why = "header block begins with a continuation line";
        return false;
      }
      // A folded value keeps its line ends and blanks as they arrived.
      *last_value += last_break;
      *last_value += line;
      // A further continuation line has to add the break behind this line, not the one already
      // added. "X-B: 2\r\n x\r\n y" gives "2\r\n x\r\n y".
      last_break = line_break;
      continue;
    }
    // name [' '] ':' [' '] value
    size_t name_end = 0;
    while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
    size_t colon = name_end;
    // One space before the colon is allowed, so "Host :c" passes and "Host  : d" is refused.
    if (colon < line.size() && line[colon] == ' ') ++colon;
    if (name_end == 0 || colon >= line.size() || line[colon] != ':') {
      why = "bad header line " + text_for_log(std::string(line));
      return false;
    }
    size_t value_begin = colon + 1;
    // Skips a single space; any more belong to the value, so "HOST:  e" gives " e".
    if (value_begin < line.size() && line[value_begin] == ' ') ++value_begin;
    const std::string_view value = line.substr(value_begin);
    // Maps lower-case names to the fields of this header; a name not listed goes to m_other_fields
    // as it was spelled.
    const struct {
      const char* name;
      std::string* field;
    } known[] = {{"connection", &header.m_connection},
                 {"referer", &header.m_referer},
                 {"content-length", &header.m_content_length},
                 {"content-type", &header.m_content_type},
                 {"transfer-encoding", &header.m_transfer_encoding},
                 {"content-encoding", &header.m_content_encoding},
                 {"host", &header.m_host},
                 {"cookie", &header.m_cookie}};
    std::string* field = nullptr;
    for (const auto& row : known) {
      if (equals_no_case(line.data(), name_end, row.name)) {
        field = row.field;
        break;
      }
    }
    // Must run before the field is overwritten below. The values are compared as text, so a
    // repeated "5" passes while "5" and "05" count as different.
    if (field == &header.m_content_length) {
      // Two lengths that differ would let the two ends of a proxy see different requests.
      if (have_length && value != header.m_content_length) {
        why = "two different Content-Length values";
        return false;
      }
      have_length = true;
    }
    // A repeated known field keeps its last value, while other fields are kept one by one in order
    // of arrival.
    if (field) {
      *field = value;
      last_value = field;
    } else {
      header.m_other_fields.emplace_back(std::string(line.substr(0, name_end)), std::string(value));
      // Growing the vector may move its elements, so the pointer is taken anew after each
      // insertion and never used across one.
      last_value = &header.m_other_fields.back().second;
    }
    last_break = line_break;
  }
  // Can be judged only after the loop, since a continuation line may still add text to a length
  // that was empty on its own line.
  if (have_length && header.m_content_length.empty()) {
    why = "Content-Length without a value";
    return false;
  }
  return true;
}

// Strips spaces and tabs at both ends and nothing else. A blank between digits, a sign or a '\r'
// reaches the conversion, which decides on it.
bool get_len_from_content_lenght(const std::string& text, uint64_t& length) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return string_tools::get_xtype_from_string(length, text.substr(begin, end - begin));
}

// Compares whole list elements, so "closed" does not count as "close". compare_no_case returns
// zero for equal texts, hence the negation.
bool names_option(const std::string& value, const char* option) {
  size_t start = 0;
  // The loop also runs with start equal to the size, so an empty value has one empty element and
  // "close," has two, the second one empty.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string token = value.substr(start, comma - start);
    if (!string_tools::compare_no_case(string_tools::trim(token), option)) return true;
    start = comma + 1;
  }
  return false;
}

// Content-Length is taken from the body held in the response. The date is a fixed marker, because
// a real one would change between two calls; the test puts the same marker into the other texts
// before it compares them.
std::string make_response_header(const http_response_info& response, bool close) {
  std::string text = "HTTP/1.1 ";
  text += std::to_string(response.m_status_code);
  text += " ";
  text += response.m_status_text;
  text += "\r\nServer: Keel-based\r\nContent-Length: ";
  text += std::to_string(response.m_body.size());
  text += "\r\nContent-Type: ";
  text += response.m_mime_type;
  text += "\r\nLast-Modified: ";
  text += "(date)";
  text += "\r\nAccept-Ranges: bytes\r\n";
  if (close) text += "Connection: close\r\n";
  for (const auto& field : response.m_extra_fields) {
    text += field.first;
    // No space is added behind the colon, so a value has to bring its own: {"X-A", " 1"} becomes
    // "X-A: 1".
    text += ":";
    text += field.second;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

}  // namespace former

namespace {

// Joins a whole record into one string, so that a single assertion covers all its fields and
// prints both sides when they differ. Fields keep their order, which makes a changed order a
// failure too.
std::string describe(const http_header_info& h) {
  std::string out = h.m_connection + "|" + h.m_referer + "|" + h.m_content_length + "|" + h.m_content_type + "|" +
                     h.m_transfer_encoding + "|" + h.m_content_encoding + "|" + h.m_host + "|" + h.m_cookie + "|";
  for (const auto& f : h.m_other_fields) out += f.first + "=" + f.second + ";";
  return out;
}

std::string describe(const http::uri_content& u) {
  std::string out = u.m_path + "|" + u.m_query + "|" + u.m_fragment + "|";
  for (const auto& f : u.m_query_params) out += f.first + "=" + f.second + ";";
  return out;
}

// Covers what the request line fills in. The header fields and the body are left out, so a test
// that needs them has to compare them itself.
std::string describe(const http_request_info& r) {
  return std::to_string(r.m_method) + "|" + r.m_method_text + "|" + r.m_uri + "|" + r.m_request_line + "|" +
         std::to_string(r.m_version_major) + "." + std::to_string(r.m_version_minor) + "|" + describe(r.m_uri_parts);
}

// Glues pieces drawn from a table; the same seed gives the same inputs on every run.
class generator {
public:
  explicit generator(uint32_t seed) : m_random(seed) {}
  // The table must not be empty, or size() - 1 would wrap around. The result refers into the table
  // and lives no longer than it.
  const std::string& pick(const std::vector<std::string>& pieces) {
    return pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(m_random)];
  }
  // Draws from 0 to most pieces, both included, so an empty string can come out.
  std::string join(const std::vector<std::string>& pieces, size_t most) {
    std::string out;
    const size_t count = std::uniform_int_distribution<size_t>(0, most)(m_random);
    for (size_t i = 0; i < count; ++i) out += pick(pieces);
    return out;
  }
  // Gives 0 to n - 1 and needs n of at least 1; below(5) == 0 is true about once in five draws.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }

private:
  // The standard fixes this engine's numbers but not how uniform_int_distribution maps them, so
  // another standard library may build other inputs from the same seed.
  std::mt19937 m_random;
};

// Holds no whitespace, so a URI built from it runs up to the blank drawn behind it.
const std::vector<std::string> uri_pieces = {"/", "a", "?", "#", "=", "&", "b", "%20", "+", "..", "\x01", "\xff"};

}  // namespace

TEST(http_parser_differential, request_lines_are_read_as_before) {
  const std::vector<std::string> methods = {"GET", "get", "Post", "PUT", "HEAD", "OPTIONS", "DELETE", "TRACE",
                                            "PATCH", "GE", "GETT", "", "g\xc3\xa9t", "POST\t"};
  // Well-formed pieces come up more often than the others.
  const std::vector<std::string> blanks = {" ", " ", " ", " ", " ", " ", " ", "  ", "\t", ""};
  const std::vector<std::string> protocols = {"HTTP/", "HTTP/", "HTTP/", "HTTP/", "http/", "HtTp/", "HTTPS/", "HTT",
                                              "HTTP", ""};
  const std::vector<std::string> versions = {"1.1", "1.1", "1.1", "1.0", "1.0", "0.9", "11", "1", "", "1x1",
                                             "2147483647.1", "2147483648.0", "1.2147483648", "01.01", ".1", "1.",
                                             " 1.1", "1.1 ", "12345", "1..1", "a.1"};
  const std::vector<std::string> ends = {"\r\n", "\r\n", "\n", "", "\r", "\r\r\n", "\n\n", " \r\n"};
  generator g(7);
  size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = g.pick(methods) + g.pick(blanks) + g.join(uri_pieces, 6) + g.pick(blanks) +
                             g.pick(protocols) + g.pick(versions) + g.pick(ends);
    http_request_info before;
    http_request_info now;
    const bool before_result = former::parse_request_line(line, before);
    ASSERT_EQ(http::parse_request_line(line, now), before_result) << text_for_log(line);
    // Compared after refusals as well, since a refused line can leave its method and major version
    // behind.
    ASSERT_EQ(describe(now), describe(before)) << text_for_log(line);
    // The form for a line inside a larger buffer reads only its own bytes.
    const std::string buffer = "x" + line + "GET / HTTP/1.1\r\n";
    http_request_info inside;
    // The bytes behind the line form a good request line with a line end. A parser that looked
    // past size could find there the '\n' that a cut-off line lacks.
    ASSERT_EQ(http::parse_request_line(buffer.data() + 1, line.size(), inside), before_result) << text_for_log(line);
    ASSERT_EQ(describe(inside), describe(before)) << text_for_log(line);
    accepted += before_result;
  }
  // The inputs reach both outcomes often.
  EXPECT_GT(accepted, 300u);
  EXPECT_LT(accepted, 19000u);
}

TEST(http_parser_differential, header_blocks_are_read_as_before_also_into_a_reused_record) {
  const std::vector<std::string> lines = {
      "Host: a", "host:b", "Host :c", "Host  : d", "HOST:  e", "X-A: 1", "X-A: 1", " cont", "\tcont 2", "  ",
      "Content-Length: 5", "content-length:5", "Content-Length: 6", "Content-Length:", "Content-Length: ",
      "Bad line", ":novalue", "Connection: close", "Transfer-Encoding: chunked", "Cookie: a=b", "Referer: r",
      "Content-Encoding: gzip", "Content-Type: t", "X_B-c: v", "Hos: x", "Hostx: y", "\xc3\x91: z", "a:",
      "User-Agent: t/1", "Accept: */*", "Origin: o", "content-typ: q", "transfer-encodings: w", "coOkie: c"};
  const std::vector<std::string> breaks = {"\r\n", "\r\n", "\n", "\r"};
  generator g(11);
  // Deliberately not cleared between rounds: it enters each one with the fields of the block
  // before, a refused one included.
  http_header_info reused;
  size_t accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const size_t count = g.below(7);
    for (size_t l = 0; l < count; ++l) text += g.pick(lines) + g.pick(breaks);
    // Three times in four another break follows, which usually makes the empty line that ends the
    // block. The text added next may then stand behind that end, where it must not be read.
    if (g.below(4) != 0) text += g.pick(breaks);
    text += g.join({"Host: after", "\r\n", "x"}, 2);
    // Also an end inside the text, and one past it.
    const size_t end = g.below(5) == 0 ? g.below(text.size() + 3) : text.size();
    http_header_info before;
    std::string before_why;
    const bool before_result = former::parse_cached_header(before, text, end, before_why);
    http_header_info fresh;
    std::string why;
    ASSERT_EQ(http::parse_cached_header(fresh, text, end, why), before_result) << text_for_log(text);
    ASSERT_EQ(describe(fresh), describe(before)) << text_for_log(text);
    ASSERT_EQ(why, before_why) << text_for_log(text);
    // What an earlier block left in a record must not show through.
    std::string reused_why;
    ASSERT_EQ(http::parse_cached_header(reused, text, end, reused_why), before_result) << text_for_log(text);
    ASSERT_EQ(describe(reused), describe(before)) << text_for_log(text);
    accepted += before_result;
  }
  EXPECT_GT(accepted, 1000u);
  EXPECT_LT(accepted, 19000u);
}

TEST(http_parser_differential, content_lengths_are_read_as_before) {
  std::vector<std::string> texts = {"", " ", "\t", "0", "00", "7", " 12\t", "\t 3 ", "1 2", "+1", "-1", "0x1",
                                    "1e3", "18446744073709551615", "18446744073709551616", "99999999999999999999",
                                    "018446744073709551615", " 18446744073709551615 ", "1\r", "\v1", "\xd9\xa1"};
  generator g(13);
  for (int i = 0; i < 5000; ++i)
    texts.push_back(g.join({" ", "\t", "0", "1", "9", "5", "a", "-", "18446744073709551615"}, 6));
  for (const std::string& text : texts) {
    // Both outputs start from the same value, so the second assertion also shows whether a refused
    // text treats its output alike in both functions.
    uint64_t before = 0xabcdef;
    uint64_t now = 0xabcdef;
    ASSERT_EQ(http::get_len_from_content_lenght(text, now), former::get_len_from_content_lenght(text, before))
        << text_for_log(text);
    ASSERT_EQ(now, before) << text_for_log(text);
  }
}

TEST(http_parser_differential, connection_options_are_found_as_before) {
  // Some pieces hold commas or are empty, which gives lists with empty elements; others put tabs,
  // "\v", "\f" or line ends around the word to test the trimming.
  const std::vector<std::string> tokens = {"close", "Close", " close ", "CLOSE", "keep-alive", "Keep-Alive", "",
                                           ",", ", ", "\tclose", "clos", "closed", "\vclose\f", "x", "chunked",
                                           "gzip", " ", "\r\nclose", "upgrade"};
  generator g(17);
  for (int i = 0; i < 20000; ++i) {
    std::string value = g.pick(tokens);
    const size_t more = g.below(4);
    for (size_t t = 0; t < more; ++t) value += "," + g.pick(tokens);
    for (const char* option : {"close", "keep-alive", "chunked", ""})
      ASSERT_EQ(http::names_option(value, option), former::names_option(value, option))
          << text_for_log(value) << " / " << option;
  }
}

TEST(http_parser_differential, targets_are_cut_as_before_over_what_the_record_held) {
  generator g(19);
  for (int i = 0; i < 20000; ++i) {
    const std::string uri = g.join(uri_pieces, 10);
    // Both records start with the same old contents, because a target without a mark leaves the
    // matching part alone. For "/a" the old query stays and is split again, giving the one pair
    // ("old query", "").
    http::uri_content before;
    before.m_query = "old query";
    before.m_fragment = "old fragment";
    before.m_query_params = {{"old", "pair"}};
    http::uri_content now = before;
    former::parse_uri(uri, before);
    keel::net_utils::parse_uri(uri, now);
    ASSERT_EQ(describe(now), describe(before)) << text_for_log(uri);
    // The pair already in the list has to survive, as parse_uri_query appends. The whole target is
    // passed as a query here, marks and all.
    fields_list params_before = {{"kept", "1"}};
    fields_list params_now = params_before;
    former::parse_uri_query(uri, params_before);
    keel::net_utils::parse_uri_query(uri, params_now);
    ASSERT_EQ(params_now, params_before) << text_for_log(uri);
  }
}

TEST(http_parser_differential, answer_heads_are_written_as_before) {
  const std::vector<int32_t> codes = {0, 200, 404, -1, 99999, std::numeric_limits<int32_t>::max(),
                                      std::numeric_limits<int32_t>::min()};
  const std::vector<std::string> texts = {"", "OK", "Ok", "Internal Server Error", std::string(300, 'x')};
  const std::vector<std::string> mimes = {"", "text/plain", "application/json", " application/octet-stream"};
  const std::vector<fields_list> extras = {{}, {{"X-A", " 1"}}, {{"", ""}, {"Long", std::string(500, 'v')}}};
  generator g(23);
  // Starts out longer than many of the heads and then carries the last one over, so text that is
  // appended to or only partly overwritten would show.
  std::string reused = std::string(1000, '#');
  for (int i = 0; i < 3000; ++i) {
    http_response_info r;
    r.m_status_code = codes[g.below(codes.size())];
    r.m_status_text = g.pick(texts);
    r.m_mime_type = g.pick(mimes);
    r.m_extra_fields = extras[g.below(extras.size())];
    // Sizes from 0 to 199999 give Content-Length values of one to six digits.
    r.m_body.assign(g.below(5) == 0 ? g.below(200000) : g.below(20), 'b');
    const bool close = g.below(2) == 1;
    std::string expected = former::make_response_header(r, close);
    std::string now = http::make_response_header(r, close);
    http::write_response_header(r, close, reused);
    for (std::string* text : {&now, &reused}) {
      // The date is the only part that may differ.
      const size_t date = text->find("\r\nLast-Modified: ");
      ASSERT_NE(date, std::string::npos);
      // The search starts two bytes on, to pass the line break that opens the match. That break,
      // the name, the colon and the space are 17 bytes, so the replacement begins at the date
      // itself.
      const size_t date_end = text->find("\r\n", date + 2);
      text->replace(date + 17, date_end - date - 17, "(date)");
    }
    ASSERT_EQ(now, expected);
    ASSERT_EQ(reused, expected);
  }
}

// The handler keeps its records from one request to the next: a request on a used connection
// must come out as it does on a fresh one, and so must the answer to it.
TEST(http_parser_differential, a_request_behind_others_is_read_and_answered_as_on_a_fresh_connection) {
  // Several of these go over one connection in any order, so each has to leave it open; the
  // HTTP/1.0 request asks for that with keep-alive. Fields, bodies and URI parts vary so that a
  // leftover from one shows in the next.
  const std::vector<std::string> requests = {
      "POST /json_rpc?a=b&c=d#f HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nX-B: 2\r\n x\r\nUser-Agent: u\r\nCookie: c\r\n"
      "Content-Type: t\r\nContent-Length: 5\r\n\r\nhello",
      "GET /b HTTP/1.1\r\nX-C: 3\r\n\r\n",
      "GET /c HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
      "HEAD /d HTTP/1.1\r\n\r\n",
      "PUT /e#only HTTP/1.1\r\nReferer: r\r\nContent-Encoding: z\r\nContent-Length: 0\r\n\r\n",
      "GET /f?x HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
      "DELETE /g HTTP/1.1\r\n\r\n",
  };
  // Every other answer sets all a handler may set; the rest set nothing, so leftovers would show.
  const auto answer = [](const http_request_info& q, http_response_info& r) {
    // True for /json_rpc, /e and /f. The other four return true with the response untouched, so
    // their answers show what the handler itself put there.
    if (q.m_uri.find('?') != std::string::npos || q.m_method == http::method_put) {
      r.m_status_code = 201;
      r.m_status_text = "Created";
      r.m_mime_type = "application/json";
      r.m_extra_fields = {{"X-Extra", " e"}};
      r.m_header.m_content_type = "ignored";
      r.m_body = std::string(100000, 'z');
    }
    return true;
  };
  http::http_handler_config config;
  generator g(29);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> order;
    std::string stream;
    for (size_t i = 0, n = 1 + g.below(6); i < n; ++i) {
      order.push_back(g.below(requests.size()));
      stream += requests[order.back()];
    }
    http_test::test_handler used(config);
    used.set_answer(answer);
    // Blocks of 1 to 40 bytes split lines and bodies at changing places and can join the end of
    // one request to the start of the next. The result is true only if no call ended the
    // connection.
    ASSERT_TRUE(used.feed(stream, 1 + g.below(40)));
    ASSERT_EQ(used.requests.size(), order.size());
    const std::vector<http_test::answer> used_answers = used.answers();
    ASSERT_EQ(used_answers.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      http_test::test_handler fresh(config);
      fresh.set_answer(answer);
      // The same request goes in as one block here, so the comparison also covers how the bytes
      // were split.
      ASSERT_TRUE(fresh.feed(requests[order[i]]));
      ASSERT_EQ(fresh.requests.size(), 1u);
      const http_request_info& a = used.requests[i];
      const http_request_info& b = fresh.requests[0];
      EXPECT_EQ(describe(a), describe(b)) << i << ": " << text_for_log(requests[order[i]]);
      EXPECT_EQ(describe(a.m_header), describe(b.m_header)) << i << ": " << text_for_log(requests[order[i]]);
      EXPECT_EQ(a.m_header_text, b.m_header_text);
      EXPECT_EQ(a.m_header_size, b.m_header_size);
      EXPECT_EQ(a.m_body, b.m_body);
      // at(0) throws if nothing was answered. The answer is copied because the vector it comes
      // from is a temporary.
      const http_test::answer fresh_answer = fresh.answers().at(0);
      EXPECT_EQ(used_answers[i].status, fresh_answer.status);
      EXPECT_EQ(used_answers[i].body, fresh_answer.body);
      // Cuts the date line together with the break in front of it, as the two answers may be sent
      // in different seconds. The line has to be there: erase throws on a position of npos.
      const auto without_date = [](std::string head) {
        const size_t pos = head.find("\r\nLast-Modified: ");
        return head.erase(pos, head.find("\r\n", pos + 2) - pos);
      };
      EXPECT_EQ(without_date(used_answers[i].header), without_date(fresh_answer.header));
    }
  }
}
