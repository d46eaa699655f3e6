/*
 * Covers the parts of the HTTP client that interpret a response header: the named fields, the
 * close test, the multipart test and the status line. The first three are called directly on an
 * http_simple_client without any connection. The status line has no such direct call here, so its
 * test sends real responses from a scripted server. A small recording target also checks that the
 * pass-through decoder forwards text and result unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/log_capture.h"
#include "http_client/scripted_server.h"
#include "net/http_client.h"

namespace http_client_tests {
namespace {

using keel::net_utils::http::http_header_info;
using keel::net_utils::http::http_response_info;
using keel::net_utils::http::http_simple_client;

// The member pointer selects which field of the parsed record a case looks at, so one loop can
// serve them all.
struct field_case {
  const char* name;
  std::string header;
  std::string http_header_info::*field;
  std::string value;
};

TEST(header_analysis, fields_are_read_as_the_pattern_finds_them) {
  // One blank after the colon is skipped; a second stays in Content-Length but is trimmed from
  // Host. If a field occurs twice, the later value wins. A line that starts with a blank continues
  // the value before it, line break included. The last case shows that a line is found only if
  // something follows its line break.
  const field_case cases[] = {
      {"lower_case_name_no_blank", "content-length:5\r\n\r\n", &http_header_info::m_content_length, "5"},
      {"second_blank_stays", "Content-Length:  5\r\n\r\n", &http_header_info::m_content_length, " 5"},
      {"blank_before_colon", "Content-Type : text/html\r\n\r\n", &http_header_info::m_content_type, "text/html"},
      {"host_trimmed", "Host:  a.example  \r\n\r\n", &http_header_info::m_host, "a.example"},
      {"cookie_keeps_trailing_blank", "Cookie: x=1 \r\n\r\n", &http_header_info::m_cookie, "x=1 "},
      {"later_value_wins", "Cookie: a\r\nCookie: b\r\n\r\n", &http_header_info::m_cookie, "b"},
      {"continuation_line_joins", "Referer: a\r\n b\r\n\r\n", &http_header_info::m_referer, "a\r\n b"},
      {"longer_name_is_another_field", "Hostname: h\r\n\r\n", &http_header_info::m_host, ""},
      {"other_field_skipped", "X-Custom: 1\r\nConnection: close\r\n\r\n", &http_header_info::m_connection, "close"},
      {"bare_line_ends", "Transfer-Encoding: chunked\n\n", &http_header_info::m_transfer_encoding, "chunked"},
      {"encoding", "Content-Encoding: identity\r\n\r\n", &http_header_info::m_content_encoding, "identity"},
      {"last_line_without_follower_not_found", "Connection: close\r\n", &http_header_info::m_connection, ""},
  };
  for (const field_case& c : cases) {
    http_simple_client client;
    http_header_info info;
    // The result is true even where the field was not found, so callers must look at the fields
    // themselves.
    EXPECT_TRUE(client.parse_header(info, c.header)) << c.name;
    EXPECT_EQ(c.value, info.*c.field) << c.name;
    EXPECT_TRUE(info.m_other_fields.empty()) << c.name;
  }
}

TEST(header_analysis, an_unknown_field_changes_nothing) {
  http_simple_client client;
  http_header_info info;
  ASSERT_TRUE(client.parse_header(info, "X-Custom: 1\r\n\r\n"));
  for (const std::string* f : {&info.m_connection, &info.m_referer, &info.m_content_length, &info.m_content_type,
                               &info.m_transfer_encoding, &info.m_content_encoding, &info.m_host, &info.m_cookie})
    EXPECT_TRUE(f->empty());
}

TEST(header_analysis, connection_close_test) {
  // Case is ignored, leading blanks are skipped, and only the beginning is compared. So "closed"
  // counts as close, while "keep-alive, close" does not.
  const std::pair<std::string, bool> cases[] = {
      {"close", true}, {"Close", true},       {" CLOSE", true},
      {"closed", true}, {"keep-alive", false}, {"keep-alive, close", false},
      {"", false},
  };
  http_simple_client client;
  for (const auto& c : cases) EXPECT_EQ(c.second, client.is_connection_close_field(c.first)) << "'" << c.first << "'";
}

TEST(header_analysis, multipart_test_and_boundary) {
  struct multipart_case {
    std::string type;
    bool ok;
    std::string boundary;
  };
  // A blank is needed between the semicolon and "boundary"; without it the test fails. An unquoted
  // boundary ends at the next semicolon, "x;y" giving "x", and a quoted one may contain blanks.
  const multipart_case cases[] = {
      {"multipart/form-data; boundary=abc", true, "abc"},
      {"multipart/form-data; boundary=\"a b\"", true, "a b"},
      {"  Multipart/mixed; boundary=x;y", true, "x"},
      {"multipart/form-data;boundary=abc", false, "unchanged"},
      {"text/html", false, "unchanged"},
  };
  http_simple_client client;
  for (const multipart_case& c : cases) {
    http_header_info info;
    info.m_content_type = c.type;
    // The preset text shows that a refusal leaves the caller's string alone.
    std::string boundary = "unchanged";
    EXPECT_EQ(c.ok, client.is_multipart_body(info, boundary)) << c.type;
    EXPECT_EQ(c.boundary, boundary) << c.type;
  }
}

// Remembers the address of the piece and not its text, so a test can tell the same object from an
// equal copy. The return value is set by the test.
struct recording_target : keel::net_utils::i_target_handler {
  bool on_body_piece(std::string& piece) override {
    seen = &piece;
    return answer;
  }
  const std::string* seen = nullptr;
  bool answer = false;
};

TEST(header_analysis, pass_through_decoder_hands_on_the_same_text_and_result) {
  recording_target target;
  keel::net_utils::do_nothing_sub_handler decoder(&target);
  std::string piece = "abc";
  EXPECT_FALSE(decoder.process_piece(piece));
  EXPECT_EQ(&piece, target.seen);
  // Changing the answer between calls shows that the decoder's result comes from the target and is
  // not fixed.
  target.answer = true;
  EXPECT_TRUE(decoder.process_piece(piece));
  bool changed = false;
  EXPECT_TRUE(decoder.process_last_piece(piece, changed));
  // The flag is set by the last piece even though the text is still "abc".
  EXPECT_TRUE(changed);
  EXPECT_EQ("abc", piece);
}

// The status line, as the client reads it from a real response.
TEST(header_analysis, status_lines) {
  struct status_case {
    std::string line;
    int32_t major, minor, code;
  };
  // Letter case does not matter, the reason phrase may be missing, and another character may stand
  // in for the dot, as in "1x1". "HTTP/2" has no minor number and 99999999999 does not fit 32
  // bits; both leave all three numbers at 0.
  const status_case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 1, 1, 200},
      {"HTTP/1.0 404 Not Found\r\n", 1, 0, 404},
      {"HTTP/1.1 200\r\n", 1, 1, 200},
      {"http/1.1 201 Created\r\n", 1, 1, 201},
      {"HTTP/1x1 202 Accepted\n", 1, 1, 202},
      {"HTTP/2 200 OK\r\n", 0, 0, 0},
      {"HTTP/99999999999.1 200 OK\r\n", 0, 0, 0},
  };
  for (const status_case& c : cases) {
    scripted_server server({{read_request(), send(c.line + "Content-Length: 2\r\n\r\nok")}});
    http_simple_client client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port_text(), 2000));
    const http_response_info* info = nullptr;
    log_capture log(0);
    // The request succeeds even if the status line could not be read; fields and body after it are
    // still taken in. Callers must therefore check the status code as well as the result.
    ASSERT_TRUE(client.invoke("/", "GET", "", &info)) << c.line;
    EXPECT_EQ(c.major, info->m_version_major) << c.line;
    EXPECT_EQ(c.minor, info->m_version_minor) << c.line;
    EXPECT_EQ(c.code, info->m_status_code) << c.line;
    EXPECT_EQ("ok", info->m_body) << c.line;
    EXPECT_EQ("2", info->m_header.m_content_length) << c.line;
    // Compares two truth values: the message must be there for a code of 0 and must be absent
    // otherwise.
    EXPECT_EQ(c.code == 0, log.text().find("Failed to match first response line:") != std::string::npos) << c.line;
  }
}

}  // namespace
}  // namespace http_client_tests
