// The JSON escaper, the string matcher and the number and word reading against plain
// byte-at-a-time forms of the same rules: the fast paths must give the same text, the same
// end position, the same refusals and the same log decisions for any input.
#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "storages/parserse_base_utils.h"
#include "storages/portable_storage.h"

using keel::serialization::array_entry;
using keel::serialization::array_entry_t;
using keel::serialization::portable_storage;
using keel::serialization::section;
using keel::serialization::storage_entry;

namespace {

namespace reference {

// Each branch puts the top bits in the lead byte and six bits in each byte after it. For 0xe9 that
// is 0xc0 | 3 and 0x80 | 0x29, giving c3 a9. Surrogates are not checked here, so the callers
// replace them with 0xfffd first.
void append_utf8(std::string& out, long code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  }
}

// Returns the length of the well-formed multi-byte sequence at i, or 0 if there is none. An ASCII
// byte also gives 0, so escape calls this only for bytes from 0x80 up. The index i must be inside
// the text, or the subtraction below would wrap.
size_t utf8_sequence_length(const std::string& text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  // These bounds apply to the second byte only. After e0 and f0 the raised low bound rejects
  // overlong forms, after ed the lowered high bound rejects surrogates, and after f4 it stops at
  // U+10FFFF. So ed a0 80, which would be U+D800, gives 0.
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // This must come before the reads below, which would otherwise run past the end on a sequence
  // cut short.
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  return length;
}

// With valid_utf8 the result is well-formed UTF-8 whatever the input. Without it, bytes from 0x7f
// up are copied unchanged.
std::string escape(const std::string& src, bool valid_utf8) {
  static const char hex_digits[] = "0123456789abcdef";
  std::string res;
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (valid_utf8 && static_cast<unsigned char>(c) >= 0x80) {
      size_t length = utf8_sequence_length(src, i);
      if (length == 0) {
        // Only one byte is consumed here, so a broken sequence yields one replacement per byte: e2
        // 82 at the end of the text becomes two U+FFFD.
        append_utf8(res, 0xfffd);
      } else {
        res.append(src, i, length);
        // The loop adds the last step itself, hence length - 1.
        i += length - 1;
      }
      continue;
    }
    switch (c) {
      case '\b': res += "\\b"; break;
      case '\t': res += "\\t"; break;
      case '\n': res += "\\n"; break;
      case '\f': res += "\\f"; break;
      case '\r': res += "\\r"; break;
      case '"': res += "\\\""; break;
      case '/': res += "\\/"; break;
      case '\\': res += "\\\\"; break;
      default: {
        // Plain char may be signed, and a negative value would both pass the < 0x20 test and index
        // outside hex_digits.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || (valid_utf8 && byte == 0x7f)) {
          res += "\\u00";
          res.push_back(hex_digits[byte >> 4]);
          res.push_back(hex_digits[byte & 0x0f]);
        } else {
          res.push_back(c);
        }
      }
    }
  }
  return res;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects it to stand on the u and reads the four digits after it, so 00e9 gives 14 * 16 + 9 =
// 233. Returns -1 when the text ends early or a digit is not hex. The iterator is a copy, which
// leaves the caller's position alone on failure.
long escape_code_unit(std::string::const_iterator it, std::string::const_iterator end) {
  long value = 0;
  for (int i = 0; i != 4; ++i) {
    ++it;
    if (it == end) return -1;
    int digit = hex_value(*it);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The end offset means something only when ok is true. The logged flag counts either way, since an
// unknown escape may come before the text runs out.
struct matched {
  bool ok = false;
  std::string value;
  size_t end = 0;  // offset of the closing quote
  bool logged = false;
};

// One byte per step, as the matcher's rules state them.
matched match_string(const std::string& text) {
  matched result;
  // The text must start with the opening quote, which is skipped without a check.
  auto it = text.cbegin() + 1;
  bool escape_mode = false;
  auto unknown = [&result]() { result.logged = true; };
  for (; it != text.cend(); ++it) {
    if (escape_mode) {
      escape_mode = false;
      switch (*it) {
        case '"': result.value.push_back('"'); break;
        case '\'': result.value.push_back('\''); break;
        case '/': result.value.push_back('/'); break;
        case '\\': result.value.push_back('\\'); break;
        case 'b': result.value.push_back('\b'); break;
        case 'f': result.value.push_back('\f'); break;
        case 'n': result.value.push_back('\n'); break;
        case 'r': result.value.push_back('\r'); break;
        case 't': result.value.push_back('\t'); break;
        case 'v': result.value.push_back('\v'); break;
        case 'u': {
          long unit = escape_code_unit(it, text.cend());
          if (unit < 0) {
            result.value.push_back('u');
            unknown();
            break;
          }
          // This lands on the last hex digit, and the loop's own increment then moves past it.
          it += 4;
          long code_point = unit;
          if (unit >= 0xd800 && unit <= 0xdbff) {
            long next = -1;
            // A second escape takes six more characters, at it[1] to it[6], so the distance to the
            // end must be at least 7 before they are looked at.
            if (text.cend() - it > 6 && it[1] == '\\' && it[2] == 'u') next = escape_code_unit(it + 2, text.cend());
            if (next >= 0xdc00 && next <= 0xdfff) {
              // Each half carries ten bits. For dbff and dfff this is 0x10000 + (0x3ff << 10) +
              // 0x3ff = 0x10ffff, the highest code point.
              code_point = 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00);
              it += 6;
            } else {
              // The following escape is not consumed, so it gets its own turn: ud800 ud800 udc00
              // gives U+FFFD and then U+10000.
              code_point = 0xfffd;
            }
          } else if (unit >= 0xdc00 && unit <= 0xdfff) {
            code_point = 0xfffd;
          }
          append_utf8(result.value, code_point);
          break;
        }
        default:
          result.value.push_back(*it);
          unknown();
          break;
      }
    } else if (*it == '"') {
      result.ok = true;
      result.end = static_cast<size_t>(it - text.cbegin());
      return result;
    } else if (*it == '\\') {
      escape_mode = true;
    } else {
      result.value.push_back(*it);
    }
  }
  // Reached when no closing quote was found, including a text that ends right after a backslash.
  // Here ok is still false.
  return result;
}

}  // namespace reference

// Texts built from pieces the rules treat specially, and arbitrary bytes in between.
std::string random_text(std::mt19937& rng, size_t max_pieces) {
  static const std::vector<std::string> pieces = {
      "a", "bc", "plain text ", "\"", "\\", "/", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\v", "\\'", "\\q",
      "\\u", "\\u00e9", "\\u00E9", "\\u12", "\\ud83d", "\\ude00", "\\ud83d\\ude00", "\\udbff\\udfff", "\\ud800x",
      "\x01", "\x1f", "\x7f", "\x80", "\xbf", "\xc3\xa9", "\xc3", "\xe2\x82\xac", "\xe2\x82", "\xed\xa0\x80",
      "\xf0\x9f\x98\x80", "\xf4\x90\x80\x80", "\xff", std::string(1, '\0'), "\r\n", " "};
  std::string text;
  // The count runs from 0 to max_pieces inclusive, so empty texts occur too.
  const size_t count = rng() % (max_pieces + 1);
  for (size_t i = 0; i != count; ++i) {
    if (rng() % 4 == 0)
      text.push_back(static_cast<char>(rng() % 256));
    else
      text += pieces[rng() % pieces.size()];
  }
  return text;
}

}  // namespace

TEST(json_text_differential, escaper_matches_the_byte_at_a_time_form) {
  for (bool valid_utf8 : {false, true}) {
    for (int a = 0; a != 256; ++a) {
      // All 65536 two-byte strings run in both modes, which covers every lead byte before every
      // possible second byte. Longer sequences are left to the random rounds.
      for (int b = 0; b != 256; ++b) {
        const std::string src{static_cast<char>(a), static_cast<char>(b)};
        ASSERT_EQ(keel::misc_utils::parse::transform_to_escape_sequence(src, valid_utf8),
                  reference::escape(src, valid_utf8))
            << a << " " << b << " " << valid_utf8;
      }
    }
    // The fixed seed makes a failing round repeatable, and seeding inside the loop gives both
    // modes the same texts.
    std::mt19937 rng(7);
    for (int round = 0; round != 20000; ++round) {
      const std::string src = random_text(rng, 24);
      // Starting from a non-empty string shows that the function adds to its output and does not
      // overwrite it.
      std::string appended = "prefix";
      keel::misc_utils::parse::append_escape_sequence(appended, src, valid_utf8);
      ASSERT_EQ(appended, "prefix" + reference::escape(src, valid_utf8)) << round;
    }
  }
}

TEST(json_text_differential, writer_output_matches_the_reference_escapes) {
  std::mt19937 rng(11);
  for (int round = 0; round != 2000; ++round) {
    // Names come from the same generator as values, so keys too may be empty or hold quotes,
    // control bytes and broken UTF-8.
    const std::string name = random_text(rng, 6);
    const std::string value = random_text(rng, 12);
    for (bool valid_utf8 : {false, true}) {
      portable_storage ps;
      ps.set_value(name, value, nullptr);
      std::string out;
      ASSERT_TRUE(ps.dump_as_json(out, 0, true, valid_utf8));
      ASSERT_EQ(out, "{\r\n  \"" + reference::escape(name, valid_utf8) + "\": \"" +
                         reference::escape(value, valid_utf8) + "\"\r\n}");
    }
  }
}

TEST(json_text_differential, string_matcher_matches_the_byte_at_a_time_form) {
  storage_tests::log_capture capture;
  std::mt19937 rng(5);
  for (int round = 0; round != 30000; ++round) {
    std::string text = "\"" + random_text(rng, 16);
    // Three rounds in four add a closing quote and some text behind it, which the matcher must
    // leave unread. The rest often have no closing quote, which exercises the refusal.
    if (rng() % 4) text += "\"" + random_text(rng, 3);
    const reference::matched expected = reference::match_string(text);

    std::string::const_iterator it = text.cbegin();
    // The old content must be replaced: a matcher that appended would leave "stale" in front of
    // the expected value.
    std::string value = "stale";
    bool logged = false;
    bool ok = true;
    try {
      keel::misc_utils::parse::match_string2(it, text.cend(), value, &logged);
    } catch (const std::runtime_error&) {
      ok = false;
    }
    ASSERT_EQ(ok, expected.ok) << round;
    ASSERT_EQ(logged, expected.logged) << round;
    if (!ok) {
      // After a refusal the caller's iterator must still be at the opening quote. After a match it
      // stands on the closing quote, not behind it.
      ASSERT_EQ(it, text.cbegin()) << round;
      continue;
    }
    ASSERT_EQ(value, expected.value) << round;
    ASSERT_EQ(static_cast<size_t>(it - text.cbegin()), expected.end) << round;
  }
}

namespace {

// What the reader stored for {"v": <text>} under "v", or "refused", with the refusal's line.
struct read_outcome {
  std::string stored;
  std::string line;
};

// Accepted text is written back without line breaks, so {"v": 007} comes out as {  "v": 7}. The
// two spaces are the indent, which stays even when newlines are off.
read_outcome read_json(const std::string& json) {
  storage_tests::log_capture capture;
  portable_storage ps;
  read_outcome outcome;
  if (!ps.load_from_json(json)) {
    outcome.stored = "refused";
    for (const std::string& line : capture.lines())
      if (line.find("Failed to parse json, what: ") != std::string::npos)
        outcome.line = line.substr(line.find("Failed to parse json, what: "));
    return outcome;
  }
  ps.dump_as_json(outcome.stored, 0, false);
  return outcome;
}

// The same outcome worked out with lexical_cast and iequals, as the reader once did.
template <class t_integer>
read_outcome expected_integer(const std::string& text, bool in_array) {
  read_outcome outcome;
  try {
    const t_integer value = boost::lexical_cast<t_integer>(text);
    outcome.stored = in_array ? "{  \"v\": [" + std::to_string(value) + "]}"
                              : "{  \"v\": " + std::to_string(value) + "}";
  } catch (const boost::bad_lexical_cast& ex) {
    outcome.stored = "refused";
    outcome.line = std::string("Failed to parse json, what: ") + ex.what() + "\n";
  }
  return outcome;
}

}  // namespace

TEST(json_text_differential, whole_numbers_read_as_lexical_cast_reads_them) {
  const std::vector<std::string> numbers = {
      "0", "7", "007", "-0", "-7", "-007", "-", "4294967296", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "99999999999999999999999999", "-99999999999999999999999999", "000000000000000000000000001"};
  for (const std::string& number : numbers) {
    SCOPED_TRACE(number);
    read_outcome under_key = read_json("{\"v\": " + number + "}");
    // The sign has to pick the type here, because lexical_cast to an unsigned type accepts a minus
    // and wraps the value instead of throwing.
    read_outcome expected = number[0] == '-' ? expected_integer<int64_t>(number, false)
                                             : expected_integer<uint64_t>(number, false);
    EXPECT_EQ(under_key.stored, expected.stored);
    EXPECT_EQ(under_key.line, expected.line);

    read_outcome in_array = read_json("{\"v\": [" + number + "]}");
    // Array elements are signed whatever their sign, so 18446744073709551615 is stored under a key
    // but refused in an array.
    read_outcome expected_array = expected_integer<int64_t>(number, true);
    EXPECT_EQ(in_array.stored, expected_array.stored);
    EXPECT_EQ(in_array.line, expected_array.line);
  }
}

TEST(json_text_differential, words_match_as_iequals_matches_them) {
  const std::vector<std::string> words = {"null", "NULL", "nUlL", "nul", "nulll", "true", "TRUE", "tRuE",
                                          "tru", "truee", "false", "FALSE", "fAlSe", "fals", "falsee", "x"};
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    std::string expected;
    // The whole word has to match, with case ignored, so tru and truee are both refused. A null
    // stores nothing, which leaves an empty object.
    if (boost::algorithm::iequals(word, "null"))
      expected = "{}";
    else if (boost::algorithm::iequals(word, "true"))
      expected = "{  \"v\": true}";
    else if (boost::algorithm::iequals(word, "false"))
      expected = "{  \"v\": false}";
    else
      expected = "refused";
    EXPECT_EQ(read_json("{\"v\": " + word + "}").stored, expected);

    // There is no case for null, since an array refuses it. The word appears twice so that it is
    // read both as the first element and as a following one.
    std::string expected_array;
    if (boost::algorithm::iequals(word, "true"))
      expected_array = "{  \"v\": [true,true]}";
    else if (boost::algorithm::iequals(word, "false"))
      expected_array = "{  \"v\": [false,false]}";
    else
      expected_array = "refused";
    EXPECT_EQ(read_json("{\"v\": [" + word + "," + word + "]}").stored, expected_array);
  }
}

namespace {

namespace reference {

// The writer's rules, one string operation per piece.
void write_section(std::string& out, const section& sec, size_t indent, bool newlines, bool valid_utf8);

// The bool branch must come before the last one, where std::to_string would turn true into 1.
template <class t_value>
void write_scalar(std::string& out, const t_value& value, bool valid_utf8) {
  if constexpr (std::is_same_v<t_value, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<t_value, std::string>) {
    out += "\"" + escape(value, valid_utf8) + "\"";
  } else if constexpr (std::is_same_v<t_value, double>) {
    if (std::isfinite(value)) {
      // A default stream keeps six significant digits, so 4294967.295 is written as 4.29497e+06.
      // JSON has no form for NaN or infinity, hence the null below.
      std::ostringstream strm;
      strm << value;
      out += strm.str();
    } else {
      out += "null";
    }
  } else {
    // One-byte integers are promoted to int here, so they come out as numbers and not as
    // characters.
    out += std::to_string(value);
  }
}

// Elements are joined by a bare comma with no line breaks. An object inside the array takes the
// array's own indent, and a nested array is visited by this same object, so the settings carry
// through at any depth.
struct array_writer {
  std::string& out;
  size_t indent;
  bool newlines;
  bool valid_utf8;

  template <class t_type>
  void operator()(const array_entry_t<t_type>& array) const {
    out += "[";
    bool first = true;
    for (const t_type& element : array.m_values) {
      if (!first) out += ",";
      first = false;
      if constexpr (std::is_same_v<t_type, section>)
        write_section(out, element, indent, newlines, valid_utf8);
      else if constexpr (std::is_same_v<t_type, array_entry>)
        std::visit(*this, element.as_variant());
      else
        write_scalar(out, element, valid_utf8);
    }
    out += "]";
  }
};

struct entry_writer {
  std::string& out;
  size_t indent;
  bool newlines;
  bool valid_utf8;

  template <class t_value>
  void operator()(const t_value& value) const {
    write_scalar(out, value, valid_utf8);
  }
  // The two overloads for wrapped values win over the template on an exact match. Without them a
  // section or an array would end up in write_scalar, which cannot convert it.
  void operator()(const boost::recursive_wrapper<section>& value) const {
    write_section(out, value.get(), indent, newlines, valid_utf8);
  }
  void operator()(const boost::recursive_wrapper<array_entry>& value) const {
    std::visit(array_writer{out, indent, newlines, valid_utf8}, value.get().as_variant());
  }
};

// The opening brace gets no indent because it follows a key, a bracket or the caller's own text.
// With indent 1 the members start after four spaces and the closing brace after two.
void write_section(std::string& out, const section& sec, size_t indent, bool newlines, bool valid_utf8) {
  const std::string line_break = newlines ? "\r\n" : "";
  out += "{" + line_break;
  size_t left = sec.m_entries.size();
  for (const auto& [name, entry] : sec.m_entries) {
    out += std::string(2 * (indent + 1), ' ') + "\"" + escape(name, valid_utf8) + "\": ";
    // The extra level makes a nested object's closing brace line up with its key.
    std::visit(entry_writer{out, indent + 1, newlines, valid_utf8}, entry);
    // Counting down from the size leaves the last member without a comma.
    if (--left) out += ",";
    out += line_break;
  }
  out += std::string(2 * indent, ' ') + "}";
}

}  // namespace reference

// Sections and arrays generate each other, so one of the two has to be declared ahead.
array_entry random_array(std::mt19937& rng, int depth);

// Each nested call lowers depth by one, and at 0 only the ten scalar cases can be drawn, which
// ends the recursion.
section random_section(std::mt19937& rng, int depth) {
  section sec;
  const size_t count = rng() % 6;
  for (size_t i = 0; i != count; ++i) {
    const std::string name = random_text(rng, 2);
    switch (rng() % (depth > 0 ? 12 : 10)) {
      // A 32-bit number shifted by 0 to 32 places can fill all 64 bits without losing any.
      case 0: sec.m_entries.emplace(name, storage_entry(uint64_t(rng()) << (rng() % 33))); break;
      // The cast must come before the minus, because negating the generator's unsigned result
      // would wrap to a large positive number.
      case 1: sec.m_entries.emplace(name, storage_entry(-static_cast<int64_t>(rng()))); break;
      case 2: sec.m_entries.emplace(name, storage_entry(static_cast<uint8_t>(rng()))); break;
      case 3: sec.m_entries.emplace(name, storage_entry(static_cast<int8_t>(rng()))); break;
      case 4: sec.m_entries.emplace(name, storage_entry(static_cast<int32_t>(rng()))); break;
      // Values reach about 4294967.295, enough to make the writer round and switch to exponent
      // form.
      case 5: sec.m_entries.emplace(name, storage_entry(static_cast<double>(rng()) / 1000.0)); break;
      case 6: sec.m_entries.emplace(name, storage_entry(std::numeric_limits<double>::quiet_NaN())); break;
      case 7: sec.m_entries.emplace(name, storage_entry(rng() % 2 == 0)); break;
      case 8:
      case 9: sec.m_entries.emplace(name, storage_entry(random_text(rng, 8))); break;
      case 10:
        // The two variants number their alternatives differently: 11 is a section in a
        // storage_entry but a string in an array_entry, where sections are 12.
        sec.m_entries.emplace(name, storage_entry(std::in_place_index<11>, random_section(rng, depth - 1)));
        break;
      default:
        sec.m_entries.emplace(name, storage_entry(std::in_place_index<12>, random_array(rng, depth - 1)));
        break;
    }
  }
  return sec;
}

// A count of 0 is possible, so empty arrays are written as well. At depth 0 only the three scalar
// kinds can be drawn.
array_entry random_array(std::mt19937& rng, int depth) {
  const size_t count = rng() % 4;
  switch (rng() % (depth > 0 ? 5 : 3)) {
    case 0: {
      array_entry array(std::in_place_index<1>);
      for (size_t i = 0; i != count; ++i) std::get<1>(array.as_variant()).m_values.push_back(rng());
      return array;
    }
    case 1: {
      array_entry array(std::in_place_index<11>);
      for (size_t i = 0; i != count; ++i) std::get<11>(array.as_variant()).m_values.push_back(random_text(rng, 4));
      return array;
    }
    case 2: {
      array_entry array(std::in_place_index<10>);
      for (size_t i = 0; i != count; ++i) std::get<10>(array.as_variant()).m_values.push_back(rng() % 2 == 0);
      return array;
    }
    case 3: {
      array_entry array(std::in_place_index<12>);
      for (size_t i = 0; i != count; ++i)
        std::get<12>(array.as_variant()).m_values.push_back(random_section(rng, depth - 1));
      return array;
    }
    default: {
      // The reader refuses arrays of arrays, so this shape can be checked only by comparing
      // written text, not by loading it back.
      array_entry array(std::in_place_index<13>);
      for (size_t i = 0; i != count; ++i)
        std::get<13>(array.as_variant()).m_values.push_back(random_array(rng, depth - 1));
      return array;
    }
  }
}

}  // namespace

TEST(json_text_differential, writer_matches_the_piece_by_piece_form) {
  std::mt19937 rng(3);
  for (int round = 0; round != 3000; ++round) {
    const section sec = random_section(rng, 3);
    // A start indent above 0 shows that every level, down to the outermost closing brace, is
    // shifted by it.
    const size_t indent = rng() % 3;
    for (bool newlines : {false, true}) {
      for (bool valid_utf8 : {false, true}) {
        std::string expected = "kept ";
        reference::write_section(expected, sec, indent, newlines, valid_utf8);
        // The free writer appends to what the string holds.
        std::string written = "kept ";
        keel::serialization::dump_as_json(written, sec, indent, newlines, valid_utf8);
        ASSERT_EQ(written, expected) << round;
      }
    }
  }
}
