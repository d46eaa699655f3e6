/*
 * Runs text_for_log over a table: control bytes, backslashes and bytes from 0x7f up come out
 * escaped, and a cut text ends in its full size. The limit counts input bytes, not escaped ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/http_base.h"

using keel::net_utils::http::text_for_log;

TEST(http_log_text, escapes_and_cuts_outside_text) {
  struct log_text_case {
    std::string text;
    size_t limit;
    std::string logged;
  };
  const log_text_case cases[] = {
      {"GET / HTTP/1.1", 200, "GET / HTTP/1.1"},
      {"a\r\nb\tc", 200, "a\\r\\nb\\tc"},
      {"back\\slash", 200, "back\\\\slash"},
      {std::string("nul\0x", 5), 200, "nul\\x00x"},
      {"\x1b[2J\x7f\xff\x80", 200, "\\x1b[2J\\x7f\\xff\\x80"},
      {"abcdef", 3, "abc...(6 bytes)"},
      {"abc", 3, "abc"},
      {"\n\n\n\n", 2, "\\n\\n...(4 bytes)"},
      {"", 0, ""},
      {std::string(300, 'x'), 200, std::string(200, 'x') + "...(300 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_for_log(c.text, c.limit), c.logged) << c.logged;
  // Without a limit argument the cut falls at 200 bytes.
  EXPECT_EQ(text_for_log(std::string(300, 'y')), std::string(200, 'y') + "...(300 bytes)");
}
