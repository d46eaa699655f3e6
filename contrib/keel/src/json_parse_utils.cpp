/*
 * Converts text to and from its JSON form: one half escapes strings for output, the other cuts
 * string, number and word tokens out of text being parsed. The escaper copies runs of bytes that a
 * compile-time table marks as plain and handles the bytes between them one at a time. The three
 * match functions share a contract: they start with the iterator on the token's first character,
 * fill val, and leave the iterator on the token's last character, so the next token begins at
 * least one step further. A token still open at buf_end throws and leaves the iterator where it
 * was.
 */
#include <array>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "misc_log.h"
#include "storages/parserse_base_utils.h"
#include "storages/portable_storage_base.h"

namespace keel {
namespace misc_utils {
namespace parse {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits after `it` (on the 'u'), or -1.
long escape_code_unit(std::string::const_iterator it, std::string::const_iterator end) {
  long value = 0;
  for (int i = 0; i != 4; ++i) {
    // Stepping comes before the end check, so `it` itself must not be the end. For "00e9" value
    // goes 0, 0, 14, 233.
    ++it;
    if (it == end) return -1;
    int digit = hex_value(*it);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(long unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(long unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

constexpr long replacement_character = 0xfffd;

// Expects a code point from 0 to 0x10FFFF that is no surrogate; callers swap lone surrogates for
// the replacement character first. Example: 0xe9 takes the two-byte branch and gives 0xc3 0xa9.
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

// The length of the well-formed UTF-8 sequence that starts at text[i], or 0 when the byte
// there begins none (stray continuation, overlong form, surrogate, above U+10FFFF, cut off).
size_t utf8_sequence_length(const std::string& text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  // Narrowing the second byte is enough to reject bad values: e0 9f bf would be an overlong 0x7ff,
  // ed a0 80 the surrogate 0xd800, f0 8f bf bf an overlong 0xffff and f4 90 80 80 would be
  // 0x110000.
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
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
  // Must come before the reads of later bytes. The subtraction cannot wrap, because i is inside
  // the text.
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  return length;
}

// The bytes the escaper writes as they are: all but control bytes, the double quote, the slash
// and the backslash; for valid UTF-8 output also not DEL nor the bytes of 0x80 and above.
constexpr std::array<bool, 256> make_plain_bytes(bool valid_utf8) {
  std::array<bool, 256> plain{};
  for (size_t byte = 0; byte != 256; ++byte)
    plain[byte] = byte >= 0x20 && byte != '"' && byte != '/' && byte != '\\' && !(valid_utf8 && byte >= 0x7f);
  return plain;
}
constexpr std::array<bool, 256> plain_bytes = make_plain_bytes(false);
constexpr std::array<bool, 256> plain_bytes_utf8 = make_plain_bytes(true);

}  // namespace

// True means the escaper would copy src unchanged, as for an empty string. With valid_utf8 a false
// is only a maybe: well-formed text with bytes of 0x80 and above also gives false, though the
// escaper copies it as it is.
bool needs_no_escape(const std::string& src, bool valid_utf8) {
  const bool* const plain = valid_utf8 ? plain_bytes_utf8.data() : plain_bytes.data();
  for (const char c : src)
    if (!plain[static_cast<unsigned char>(c)]) return false;
  return true;
}

// Appends to what res already holds and adds no surrounding quotes. With valid_utf8 off, bytes of
// 0x80 and above count as plain and pass through unchecked.
void append_escape_sequence(std::string& res, const std::string& src, bool valid_utf8) {
  static const char hex_digits[] = "0123456789abcdef";
  // Runs of bytes written as they are go out in one append; the others one by one below.
  const bool* const plain = valid_utf8 ? plain_bytes_utf8.data() : plain_bytes.data();
  const char* const data = src.data();
  const size_t size = src.size();
  size_t i = 0;
  while (i < size) {
    size_t run_end = i;
    while (run_end < size && plain[static_cast<unsigned char>(data[run_end])]) ++run_end;
    if (run_end != i) {
      res.append(data + i, run_end - i);
      i = run_end;
      // Without this stop the terminating null at data[size] would be escaped as if it were part
      // of the text.
      if (i == size) break;
    }
    const char c = data[i];
    if (valid_utf8 && static_cast<unsigned char>(c) >= 0x80) {
      size_t length = utf8_sequence_length(src, i);
      if (length == 0) {
        append_utf8(res, replacement_character);
        // Skips just the one bad byte, so good text right behind it survives: e2 82 41 becomes two
        // replacement characters and then "A".
        ++i;
      } else {
        res.append(src, i, length);
        i += length;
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
        // No short escape in JSON (vertical tab included): standard readers need \u00XX.
        unsigned char byte = static_cast<unsigned char>(c);
        res += "\\u00";
        res.push_back(hex_digits[byte >> 4]);
        res.push_back(hex_digits[byte & 0x0f]);
      }
    }
    ++i;
  }
}

std::string transform_to_escape_sequence(const std::string& src, bool valid_utf8) {
  std::string res;
  // A lower bound, since no input byte makes the output shorter; escapes and replacements make it
  // grow.
  res.reserve(src.size());
  append_escape_sequence(res, src, valid_utf8);
  return res;
}

// Expects star_end_string on the opening quote, which is skipped without a check, so it must not
// equal buf_end. After a throw val may hold part of the string.
void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& val, bool* unknown_escape_logged) {
  val.clear();
  bool logged_here = false;
  // A flag passed in by the caller limits the log to one line across many strings; with null the
  // limit holds for this call alone.
  bool& logged = unknown_escape_logged ? *unknown_escape_logged : logged_here;
  // Outside text may hold any number of them: one line says it happened.
  auto unknown_escape = [&logged](char c) {
    if (logged) return;
    logged = true;
    LOG_PRINT_L0("Unknown escape sequence :\"\\" << c << "\"");
  };
  bool escape_mode = false;
  std::string::const_iterator it = star_end_string;
  ++it;
  for (; it != buf_end; ++it) {
    if (escape_mode) {
      // Cleared before the switch, so an escape covers exactly one character and an escaped quote
      // or backslash cannot end the string or start another escape.
      escape_mode = false;
      switch (*it) {
        case '"': val.push_back('"'); break;
        case '\'': val.push_back('\''); break;
        case '/': val.push_back('/'); break;
        case '\\': val.push_back('\\'); break;
        case 'b': val.push_back('\b'); break;
        case 'f': val.push_back('\f'); break;
        case 'n': val.push_back('\n'); break;
        case 'r': val.push_back('\r'); break;
        case 't': val.push_back('\t'); break;
        case 'v': val.push_back('\v'); break;
        case 'u': {
          long unit = escape_code_unit(it, buf_end);
          if (unit < 0) {
            val.push_back('u');
            unknown_escape('u');
            break;
          }
          it += 4;  // on the last hex digit
          long code_point = unit;
          if (is_high_surrogate(unit)) {
            // Only a low surrogate escape right after completes the character.
            long next = -1;
            // From the last hex digit, the second escape fills it[1] to it[6], hence more than 6
            // characters must remain before any is read.
            if (buf_end - it > 6 && it[1] == '\\' && it[2] == 'u') next = escape_code_unit(it + 2, buf_end);
            if (is_low_surrogate(next)) {
              // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
              code_point = 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00);
              // Moves to the last digit of the second escape. When the pair does not match, this
              // step is left out and the following escape is decoded on its own.
              it += 6;
            } else {
              code_point = replacement_character;
            }
          } else if (is_low_surrogate(unit)) {
            code_point = replacement_character;
          }
          append_utf8(val, code_point);
          break;
        }
        default:
          // The backslash is dropped and the character kept, so \q gives "q".
          val.push_back(*it);
          unknown_escape(*it);
          break;
      }
    } else if (*it == '"') {
      star_end_string = it;
      return;
    } else if (*it == '\\') {
      escape_mode = true;
    } else {
      // A run of plain bytes goes in with one append, so a string without escapes is taken in
      // one piece; the loop steps past the run's last byte.
      std::string::const_iterator run_end = it + 1;
      while (run_end != buf_end && *run_end != '"' && *run_end != '\\') ++run_end;
      val.append(&*it, static_cast<size_t>(run_end - it));
      it = run_end - 1;
    }
  }
  CHECK_AND_ASSERT_THROW_MES(false, "Failed to match string in json entry: "
                                        << serialization::quoted_input(star_end_string, buf_end));
}

// Exponent letters and signs past the first character are taken only once a dot has been seen.
// "-1.5e3," gives "-1.5e3" with both flags set and the iterator on the 3.
void match_number2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& val, bool& is_float_val, bool& is_signed_val) {
  val.clear();
  is_float_val = false;
  for (std::string::const_iterator it = star_end_string; it != buf_end; ++it) {
    char c = *it;
    if (is_digit(c) || (it == star_end_string && c == '-') || (!val.empty() && c == '.') ||
        (is_float_val && (c == 'e' || c == 'E' || c == '-' || c == '+'))) {
      // Only ever set to true here, unlike is_float_val, so the caller must initialise
      // is_signed_val.
      if (val.empty() && c == '-') is_signed_val = true;
      if (c == '.') is_float_val = true;
      val.push_back(c);
    } else {
      CHECK_AND_ASSERT_THROW_MES(!val.empty(), "wrong number in json entry: "
                                                   << serialization::quoted_input(star_end_string, buf_end));
      // val is not empty here, so `it` is past the start and stepping back is valid.
      star_end_string = --it;
      return;
    }
  }
  CHECK_AND_ASSERT_THROW_MES(false, "wrong number in json entry: "
                                        << serialization::quoted_input(star_end_string, buf_end));
}

// Takes ASCII letters only and does not judge the word: "true," gives "true" with the iterator on
// the 'e'.
void match_word2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                 std::string& val) {
  val.clear();
  for (std::string::const_iterator it = star_end_string; it != buf_end; ++it) {
    if (!is_letter(*it)) {
      CHECK_AND_ASSERT_THROW_MES(!val.empty(), "failed to match word number in json entry: "
                                                   << serialization::quoted_input(star_end_string, buf_end));
      star_end_string = --it;
      return;
    }
    val.push_back(*it);
  }
  CHECK_AND_ASSERT_THROW_MES(false, "failed to match word number in json entry: "
                                        << serialization::quoted_input(star_end_string, buf_end));
}

}  // namespace parse
}  // namespace misc_utils
}  // namespace keel
