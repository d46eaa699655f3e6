/*
 * Compares the text that dump_as_json writes with exact expected strings, covering layout, key
 * order, number formats and escapes, so one changed space or line break makes a test fail. Most
 * tests fill a portable_storage in memory and pass it through dump, while dump_value wraps a
 * single value in a one-key document and cuts the wrapper off again. The escape tests also call
 * transform_to_escape_sequence directly and check its output against a small grammar checker that
 * does not depend on the writer. The last two tests feed the text back through load_from_json, to
 * show what survives the trip and what does not.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "storages/parserse_base_utils.h"
#include "storages/portable_storage.h"

using keel::misc_utils::parse::transform_to_escape_sequence;
using keel::serialization::array_entry;
using keel::serialization::portable_storage;
using keel::serialization::section;
using keel::serialization::storage_entry;

namespace {

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed dump is
// recorded and the text still goes on to the caller's comparison.
std::string dump(portable_storage& ps, size_t indent = 0, bool newlines = true) {
  std::string out;
  EXPECT_TRUE(ps.dump_as_json(out, indent, newlines));
  return out;
}

std::string dump_value(const storage_entry& value) {
  portable_storage ps;
  ps.set_value("v", value, nullptr);
  std::string text = dump(ps, 0, false);
  // Indentation stays even with newlines off, so the value 7 gives a 10-character text: these 8
  // characters, then 7, then the closing brace. The substr below takes 10 - 8 - 1 = 1 character.
  const std::string head = "{  \"v\": ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  return text.substr(head.size(), text.size() - head.size() - 1);
}

// Checks the body of a JSON string by the standard grammar: no raw control character, no raw
// quote or backslash, and only the escapes JSON defines.
bool is_standard_json_string_body(const std::string& body) {
  for (size_t i = 0; i < body.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') continue;
    // Steps onto the character after the backslash; a backslash that ends the text escapes nothing
    // and is refused.
    if (++i == body.size()) return false;
    char e = body[i];
    if (e == 'u') {
      if (i + 4 >= body.size()) return false;
      for (int k = 1; k <= 4; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(body[i + k]))) return false;
      i += 4;
    } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST(json_writer, example_document_byte_for_byte) {
  portable_storage ps;
  ps.set_value("height", uint64_t(1), nullptr);
  portable_storage::hsection block = nullptr;
  // The returned handle names the array and block receives its first section. insert_next_section
  // appends through the handle and moves block on, so the second status lands in the second
  // element.
  auto harray = ps.insert_first_section("blocks", block, nullptr);
  ps.set_value("status", std::string("OK"), block);
  ps.insert_next_section(harray, block);
  ps.set_value("status", std::string("OK"), block);
  // Added last but written first, because keys are sorted: in block_header the underscore comes
  // before the s of blocks.
  ps.set_value("orphan_status", true, ps.open_section("block_header", nullptr, true));

  EXPECT_EQ(dump(ps),
            "{\r\n"
            "  \"block_header\": {\r\n"
            "    \"orphan_status\": true\r\n"
            "  },\r\n"
            "  \"blocks\": [{\r\n"
            "    \"status\": \"OK\"\r\n"
            "  },{\r\n"
            "    \"status\": \"OK\"\r\n"
            "  }],\r\n"
            "  \"height\": 1\r\n"
            "}");
  // Without newlines only the \r\n pairs go. The indentation stays, which explains the runs of two
  // and four spaces.
  EXPECT_EQ(dump(ps, 0, false),
            "{  \"block_header\": {    \"orphan_status\": true  },  \"blocks\": [{    \"status\": \"OK\"  },{    "
            "\"status\": \"OK\"  }],  \"height\": 1}");
  // An indent of 1 moves keys and the closing brace one level of two spaces to the right, but not
  // the opening brace. The 21 characters are the brace, \r\n, four spaces and the quoted key.
  EXPECT_EQ(dump(ps, 1).substr(0, 21), "{\r\n    \"block_header\"");
  EXPECT_EQ(dump(ps, 1).substr(dump(ps, 1).size() - 5), "\r\n  }");
}

// An empty target is written in place, any other is replaced: the text is the same either way.
TEST(json_writer, the_text_replaces_what_the_target_held) {
  portable_storage ps;
  ps.set_value("status", std::string("OK"), nullptr);
  const std::string expected = "{  \"status\": \"OK\"}";
  // A cleared string is empty but in practice keeps its buffer, so these targets have size zero
  // and a large capacity.
  std::string cleared(4096, 'x');
  cleared.clear();
  std::string long_cleared(100000, 'y');
  long_cleared.clear();
  // The expected text has 18 characters. The 600-character target shows that no old tail remains,
  // and the short one that the text is not appended.
  const std::string held_texts[] = {std::string(), std::string(600, 'z'), std::string("{}")};
  for (std::string* target : {&cleared, &long_cleared}) {
    ASSERT_TRUE(ps.dump_as_json(*target, 0, false));
    EXPECT_EQ(*target, expected);
  }
  for (std::string target : held_texts) {
    ASSERT_TRUE(ps.dump_as_json(target, 0, false));
    EXPECT_EQ(target, expected);
  }
}

TEST(json_writer, empty_shapes) {
  portable_storage empty;
  EXPECT_EQ(dump(empty), "{\r\n}");
  EXPECT_EQ(dump(empty, 0, false), "{}");

  portable_storage nested;
  nested.open_section("s", nullptr, true);
  EXPECT_EQ(dump(nested), "{\r\n  \"s\": {\r\n  }\r\n}");
}

// Arrays are built by their position in the variant, and position 12 of storage_entry holds an
// array. Reordering the alternatives of either variant breaks this test.
TEST(json_writer, values_by_kind) {
  array_entry numbers(std::in_place_index<1>);
  std::get<1>(numbers.as_variant()).m_values = {1, 2, 3};
  array_entry strings(std::in_place_index<11>);
  std::get<11>(strings.as_variant()).m_values = {"a", "b"};
  array_entry flags(std::in_place_index<10>);
  std::get<10>(flags.as_variant()).m_values = {true, false};
  array_entry inner_a(std::in_place_index<4>), inner_b(std::in_place_index<4>);
  std::get<4>(inner_a.as_variant()).m_values = {1};
  std::get<4>(inner_b.as_variant()).m_values = {2, 3};
  array_entry nested(std::in_place_index<13>);
  std::get<13>(nested.as_variant()).m_values = {inner_a, inner_b};
  array_entry empty_sections(std::in_place_index<0>);

  struct value_case {
    storage_entry value;
    const char* text;
  };
  // One-byte integers must print as numbers, so 65 is not the letter A. Doubles keep six
  // significant digits and switch to an exponent for very large or small values: 0.0001 stays,
  // 0.00001 becomes 1e-05. JSON has no NaN or infinity, so both become null.
  const value_case cases[] = {
      {storage_entry(uint64_t(18446744073709551615ull)), "18446744073709551615"},
      {storage_entry(uint32_t(7)), "7"},
      {storage_entry(uint16_t(7)), "7"},
      {storage_entry(uint8_t(65)), "65"},
      {storage_entry(int64_t(-9223372036854775807ll - 1)), "-9223372036854775808"},
      {storage_entry(int32_t(-7)), "-7"},
      {storage_entry(int16_t(-7)), "-7"},
      {storage_entry(int8_t(-128)), "-128"},
      {storage_entry(true), "true"},
      {storage_entry(false), "false"},
      {storage_entry(0.1234567), "0.123457"},
      {storage_entry(5.0), "5"},
      {storage_entry(0.5), "0.5"},
      {storage_entry(1234567.0), "1.23457e+06"},
      {storage_entry(1e20), "1e+20"},
      {storage_entry(0.0001), "0.0001"},
      {storage_entry(0.00001), "1e-05"},
      {storage_entry(std::numeric_limits<double>::quiet_NaN()), "null"},
      {storage_entry(-std::numeric_limits<double>::infinity()), "null"},
      {storage_entry(std::string("OK")), "\"OK\""},
      {storage_entry(std::in_place_index<12>, numbers), "[1,2,3]"},
      {storage_entry(std::in_place_index<12>, strings), "[\"a\",\"b\"]"},
      {storage_entry(std::in_place_index<12>, flags), "[true,false]"},
      {storage_entry(std::in_place_index<12>, nested), "[[1],[2,3]]"},
      {storage_entry(std::in_place_index<12>, empty_sections), "[]"},
  };
  for (const value_case& c : cases) EXPECT_EQ(dump_value(c.value), c.text) << c.text;
}

TEST(json_writer, keys_come_out_sorted) {
  portable_storage ps;
  ps.set_value("jsonrpc", std::string("2.0"), nullptr);
  ps.set_value("id", uint64_t(1), nullptr);
  ps.set_value("result", std::string("r"), nullptr);
  EXPECT_EQ(dump(ps, 0, false), "{  \"id\": 1,  \"jsonrpc\": \"2.0\",  \"result\": \"r\"}");
}

TEST(json_writer, escapes_byte_by_byte) {
  struct escape_case {
    std::string in;
    std::string out;
  };
  const escape_case cases[] = {
      {"\b", "\\b"},
      {"\t", "\\t"},
      {"\n", "\\n"},
      {"\f", "\\f"},
      {"\r", "\\r"},
      {"\"", "\\\""},
      {"/", "\\/"},
      {"\\", "\\\\"},
      {"\v", "\\u000b"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\x80\xc3\xa9\xff", "\x80\xc3\xa9\xff"},
      {"plain text", "plain text"},
  };
  for (const escape_case& c : cases) EXPECT_EQ(transform_to_escape_sequence(c.in), c.out) << c.out;

  portable_storage ps;
  // Names go through the same escaping as values.
  ps.set_value("na\"me\x01", std::string("v"), nullptr);
  EXPECT_EQ(dump(ps, 0, false), "{  \"na\\\"me\\u0001\": \"v\"}");
}

// Text that leaves the process must be valid UTF-8: what is valid stays byte for byte, DEL is
// escaped, and every byte that is not part of a well-formed sequence becomes U+FFFD.
TEST(json_writer, valid_utf8_text_for_the_outside) {
  const std::string fffd = "\xef\xbf\xbd";
  struct utf8_case {
    std::string in;
    std::string out;
  };
  // Replacement works byte by byte: a three-byte surrogate gives three U+FFFD, and the bracket
  // after a stray 0xc3 is kept. The long valid case includes the edges U+07FF, U+0800, U+FFFF,
  // U+10000 and U+10FFFF.
  const utf8_case cases[] = {
      {"plain", "plain"},
      {"\x7f", "\\u007f"},
      {"\n\x01", "\\n\\u0001"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"\xff", fffd},
      {"\x80", fffd},                                  // a continuation byte alone
      {"a\xc3", "a" + fffd},                           // cut off
      {"\xc3(", fffd + "("},
      {"\xc0\xaf", fffd + fffd},                        // overlong
      {"\xe0\x80\xaf", fffd + fffd + fffd},
      {"\xed\xa0\x80", fffd + fffd + fffd},              // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},    // above U+10FFFF
      {"\xf5\x80", fffd + fffd},
      {"\x80\xc3\xa9\xff", fffd + "\xc3\xa9" + fffd},
  };
  for (const utf8_case& c : cases) {
    EXPECT_EQ(transform_to_escape_sequence(c.in, true), c.out) << c.out;
    EXPECT_TRUE(is_standard_json_string_body(transform_to_escape_sequence(c.in, true))) << c.out;
  }

  portable_storage ps;
  ps.set_value("k\xff", std::string("\x7f\xfe"), nullptr);
  std::string text;
  // The fourth argument turns on the valid UTF-8 mode for keys and values alike.
  ASSERT_TRUE(ps.dump_as_json(text, 0, false, true));
  EXPECT_EQ(text, "{  \"k" + fffd + "\": \"\\u007f" + fffd + "\"}");
  portable_storage back;
  ASSERT_TRUE(back.load_from_json(text));
  std::string value;
  // This mode loses data: DEL returns from its escape, but 0xff and 0xfe stay U+FFFD, so the key
  // is found only under its replaced name.
  EXPECT_TRUE(back.get_value("k" + fffd, value, nullptr));
  EXPECT_EQ(value, "\x7f" + fffd);
}

TEST(json_writer, every_byte_gives_a_standard_json_string) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Each byte is tried alone first, so that a failure names the byte.
  for (int c = 0; c < 256; ++c) {
    std::string one(1, static_cast<char>(c));
    EXPECT_TRUE(is_standard_json_string_body(transform_to_escape_sequence(one))) << c;
  }
  std::string escaped = transform_to_escape_sequence(all);
  EXPECT_TRUE(is_standard_json_string_body(escaped));

  // And the reader takes every byte back.
  portable_storage ps;
  ps.set_value("all", all, nullptr);
  std::string text = dump(ps);
  portable_storage back;
  ASSERT_TRUE(back.load_from_json(text));
  std::string read;
  ASSERT_TRUE(back.get_value("all", read, nullptr));
  // The default mode leaves high bytes raw and the reader accepts them, so all 256 bytes come back
  // although together they are not valid UTF-8.
  EXPECT_EQ(read, all);
}
