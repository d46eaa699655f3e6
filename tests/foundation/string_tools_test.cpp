/*
 * Checks the text helpers with tables of inputs and expected results: numbers, hex, trimming, file
 * names, comparison and address text. Many cases are refusals, and they also fix what the output
 * holds afterwards: number parsing and hex_to_pod leave it untouched, while
 * parse_hexstr_to_binbuff replaces it with the bytes decoded so far.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "string_tools.h"

using namespace keel::string_tools;

namespace {

// When ok is false, value is not looked at.
struct number_case {
  std::string text;
  bool ok;
  uint64_t value;
};

template <class T>
void check_numbers(const std::vector<number_case>& cases) {
  for (const auto& c : cases) {
    // A marker value: after a refused text the output must still be 42.
    T out = 42;
    EXPECT_EQ(get_xtype_from_string(out, c.text), c.ok) << "text '" << c.text << "'";
    EXPECT_EQ(out, c.ok ? static_cast<T>(c.value) : T(42)) << "text '" << c.text << "'";
  }
}

}  // namespace

TEST(string_tools, unsigned_from_text_u16) {
  // The text must consist of digits alone. Leading zeros are accepted, signs and blanks are not,
  // even in "-0". The last case is too long for 64 bits as well, so a check against 65535 after a
  // wrapped sum would not be enough.
  check_numbers<uint16_t>({{"65535", true, 65535}, {"65536", false, 0}, {"+1", false, 0},
                           {" 1", false, 0}, {"1 ", false, 0}, {"007", true, 7}, {"", false, 0},
                           {"0", true, 0}, {"-0", false, 0}, {"1a", false, 0}, {"\xb9", false, 0},
                           {"99999999999999999999999", false, 0}});
}

TEST(string_tools, unsigned_from_text_u32_u64) {
  check_numbers<uint32_t>({{"4294967295", true, 4294967295u}, {"4294967296", false, 0},
                           {"0x10", false, 0}});
  // The limit is on the value, not on the number of digits: the same maximum passes behind a row
  // of zeros.
  check_numbers<uint64_t>({{"18446744073709551615", true, UINT64_MAX},
                           {"18446744073709551616", false, 0},
                           {"00000000000000000000018446744073709551615", true, UINT64_MAX}});
}

TEST(string_tools, num_to_string_fast) {
  EXPECT_EQ(num_to_string_fast(0), "0");
  EXPECT_EQ(num_to_string_fast(-1), "-1");
  EXPECT_EQ(num_to_string_fast(1234567890123), "1234567890123");
  // The lowest value has no positive counterpart in 64 bits, so negating it first would overflow.
  EXPECT_EQ(num_to_string_fast(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(num_to_string_fast(INT64_MAX), "9223372036854775807");
}

TEST(string_tools, hex_encoding) {
  // The length is given because the zero byte would otherwise end the string at once.
  EXPECT_EQ(buff_to_hex_nodelimer(std::string("\x00\xab", 2)), "00ab");
  EXPECT_EQ(buff_to_hex_nodelimer(""), "");
  const uint32_t value = 0x01020304;
  // Bytes are written in memory order, so on a little-endian machine the lowest byte, 04, comes
  // first.
  EXPECT_EQ(pod_to_hex(value), "04030201");
}

TEST(string_tools, hex_decoding) {
  struct hex_case {
    std::string text;
    bool ok;
    std::string bytes;  // what the output holds afterwards
  };
  // Text is read in groups of two digits, and a single digit left at the end makes a byte of its
  // own: "abc" gives ab and 0c.
  const hex_case cases[] = {
      {"abc", true, std::string("\xab\x0c", 2)},
      {"ABab", true, "\xab\xab"},
      {"zz", false, ""},
      {"", true, ""},
      {"00ff10", true, std::string("\x00\xff\x10", 3)},
      {"0aZZ", false, "\x0a"},  // keeps the bytes before the bad group
      // Only hex digits count: blanks, signs and prefixes are refused inside a group.
      {" a", false, ""},
      {"+a", false, ""},
      {"a ", false, ""},
      {"0x", false, ""},
      {"-1", false, ""},
      {"ab\n", false, "\xab"},
  };
  for (const auto& c : cases) {
    // Old content must be gone afterwards, also when the text is refused.
    std::string out = "junk";
    EXPECT_EQ(parse_hexstr_to_binbuff(c.text, out), c.ok) << "text '" << c.text << "'";
    EXPECT_EQ(out, c.bytes) << "text '" << c.text << "'";
  }
}

TEST(string_tools, hex_to_pod_takes_exactly_the_size) {
  struct key {
    unsigned char data[32];
  };
  // 64 digits fill the 32 bytes exactly.
  const std::string good(64, 'a');
  key k;
  ASSERT_TRUE(hex_to_pod(good, k));
  for (unsigned char b : k.data) EXPECT_EQ(b, 0xaa);

  // The 63 digits matter most: parse_hexstr_to_binbuff would turn them into 32 bytes, the last
  // from a single digit, yet they are refused here. 66 digits make 33 bytes, one too many.
  const std::string bad[] = {std::string(63, 'a'), std::string(64, 'a') + " ", " " + std::string(63, 'a'),
                             std::string(62, 'a') + "zz", std::string(66, 'a'), ""};
  for (const auto& text : bad) {
    key untouched;
    std::memset(untouched.data, 0x11, sizeof(untouched.data));
    EXPECT_FALSE(hex_to_pod(text, untouched)) << "text '" << text << "'";
    for (unsigned char b : untouched.data) EXPECT_EQ(b, 0x11);
  }
}

TEST(string_tools, trim) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"}, {"\t\n\v\f\rx\r\n", "x"}, {"", ""}, {"   ", ""}, {"x", "x"}};
  for (const auto& c : cases) {
    std::string text = c.first;
    // The text is changed in place and returned by reference, so no second string is involved.
    EXPECT_EQ(&trim(text), &text);
    EXPECT_EQ(text, c.second);
  }
}

TEST(string_tools, extensions) {
  // Only the last dot counts. A name that starts with its only dot is all extension, so nothing is
  // left of ".log".
  EXPECT_EQ(cut_off_extension("a.b.log"), "a.b");
  EXPECT_EQ(cut_off_extension("name"), "name");
  EXPECT_EQ(cut_off_extension(".log"), "");
  EXPECT_EQ(get_extension("a.b.log"), "log");
  EXPECT_EQ(get_extension("name"), "");
  EXPECT_EQ(get_extension("name."), "");
}

TEST(string_tools, compare_no_case_is_true_when_different) {
  // The result reads like that of strcmp: false means equal apart from case. A condition that
  // looks for a match has to negate it.
  EXPECT_FALSE(compare_no_case("Json_RPC", "json_rpc"));
  EXPECT_TRUE(compare_no_case("abc", "abd"));
  EXPECT_TRUE(compare_no_case("abc", "abcd"));
  EXPECT_FALSE(compare_no_case("", ""));
}

TEST(string_tools, ip_text_has_first_octet_in_lowest_byte) {
  // The lowest byte, 7f, is 127 and is printed first; the highest, 01, comes last.
  EXPECT_EQ(get_ip_string_from_int32(0x0100007f), "127.0.0.1");
  EXPECT_EQ(get_ip_string_from_int32(0), "0.0.0.0");
  EXPECT_EQ(get_ip_string_from_int32(0xffffffff), "255.255.255.255");
}

TEST(string_tools, module_name_and_folder) {
  // Without a folder in the path the call fails and both stored values are empty.
  EXPECT_FALSE(set_module_name_and_folder("dravenholtd"));
  EXPECT_EQ(get_current_module_name(), "");
  EXPECT_EQ(get_current_module_folder(), "");
  EXPECT_TRUE(set_module_name_and_folder("/usr/local/bin/dravenholtd"));
  EXPECT_EQ(get_current_module_name(), "dravenholtd");
  EXPECT_EQ(get_current_module_folder(), "/usr/local/bin");
  // Either kind of slash separates. The path is cut at the last one, here a backslash, and the
  // earlier ones stay in the folder as they were.
  EXPECT_TRUE(set_module_name_and_folder("C:\\a/b\\prog.exe"));
  EXPECT_EQ(get_current_module_name(), "prog.exe");
  EXPECT_EQ(get_current_module_folder(), "C:\\a/b");
}
