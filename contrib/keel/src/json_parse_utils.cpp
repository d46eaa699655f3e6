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

// The byte of a \u00XX escape below \u0020 that starts at `it` (on the 'u'), or -1.
int control_escape_value(std::string::const_iterator it, std::string::const_iterator end) {
  int value = 0;
  for (int i = 0; i != 4; ++i) {
    ++it;
    if (it == end) return -1;
    int digit = hex_value(*it);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value < 0x20 ? value : -1;
}

}  // namespace

std::string transform_to_escape_sequence(const std::string& src) {
  static const char hex_digits[] = "0123456789abcdef";
  std::string res;
  res.reserve(src.size());
  for (char c : src) {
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
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          // No short escape in JSON (vertical tab included): standard readers need \u00XX.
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

void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& val) {
  val.clear();
  bool escape_mode = false;
  std::string::const_iterator it = star_end_string;
  ++it;
  for (; it != buf_end; ++it) {
    if (escape_mode) {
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
          int control = control_escape_value(it, buf_end);
          if (control >= 0) {
            val.push_back(static_cast<char>(control));
            it += 4;
            break;
          }
          val.push_back('u');
          LOG_PRINT_L0("Unknown escape sequence :\"\\u\"");
          break;
        }
        default:
          val.push_back(*it);
          LOG_PRINT_L0("Unknown escape sequence :\"\\" << *it << "\"");
          break;
      }
    } else if (*it == '"') {
      star_end_string = it;
      return;
    } else if (*it == '\\') {
      escape_mode = true;
    } else {
      val.push_back(*it);
    }
  }
  CHECK_AND_ASSERT_THROW_MES(false, "Failed to match string in json entry: "
                                        << serialization::quoted_input(star_end_string, buf_end));
}

void match_number2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& val, bool& is_float_val, bool& is_signed_val) {
  val.clear();
  is_float_val = false;
  for (std::string::const_iterator it = star_end_string; it != buf_end; ++it) {
    char c = *it;
    if (is_digit(c) || (it == star_end_string && c == '-') || (!val.empty() && c == '.') ||
        (is_float_val && (c == 'e' || c == 'E' || c == '-' || c == '+'))) {
      if (val.empty() && c == '-') is_signed_val = true;
      if (c == '.') is_float_val = true;
      val.push_back(c);
    } else {
      CHECK_AND_ASSERT_THROW_MES(!val.empty(), "wrong number in json entry: "
                                                   << serialization::quoted_input(star_end_string, buf_end));
      star_end_string = --it;
      return;
    }
  }
  CHECK_AND_ASSERT_THROW_MES(false, "wrong number in json entry: "
                                        << serialization::quoted_input(star_end_string, buf_end));
}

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
