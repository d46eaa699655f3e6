/*
 * Checks a decoder that takes bytes in arbitrary pieces and returns valid UTF-8. An incomplete
 * character at the end of one feed waits for the next, and finish gives out what is still waiting
 * as a replacement.
 */
#include <gtest/gtest.h>

#include "app/utf8_stream.h"

namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

std::string feed_all(gui::utf8_stream& s, const std::string& bytes) { return s.feed(bytes.data(), bytes.size()); }

TEST(utf8_stream, a_character_split_at_any_point_arrives_whole) {
  const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80" "d";  // é, €, 😀
  // Both ends are included, so one of the two feeds is empty at the first and last cut.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    gui::utf8_stream s;
    std::string out = feed_all(s, text.substr(0, cut));
    out += feed_all(s, text.substr(cut));
    out += s.finish();
    EXPECT_EQ(out, text) << cut;
  }
  // One byte at a time.
  gui::utf8_stream s;
  std::string out;
  for (char c : text) out += s.feed(&c, 1);
  EXPECT_EQ(out + s.finish(), text);
}

TEST(utf8_stream, invalid_bytes_become_replacement_characters) {
  // Each rejected byte gets its own replacement, so E2 82 before "z" gives two. The explicit
  // length keeps the zero byte in the last case.
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF", fffd},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC0\xAF", fffd + fffd},              // overlong
      {"\xE0\x80\xAF", fffd + fffd + fffd},   // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},   // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE2\x82z", fffd + fffd + "z"},       // cut off before another character
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& [in, expected] : cases) {
    gui::utf8_stream s;
    EXPECT_EQ(feed_all(s, in) + s.finish(), expected);
  }
}

TEST(utf8_stream, an_unfinished_character_at_the_end_becomes_one_replacement) {
  gui::utf8_stream s;
  EXPECT_EQ(feed_all(s, "ok\xF0\x9F"), "ok");
  EXPECT_EQ(s.finish(), fffd);
  // The first finish cleared the waiting bytes, so a second adds nothing.
  EXPECT_EQ(s.finish(), "");
}

}  // namespace
