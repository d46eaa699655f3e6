// Token matchers of the JSON reader and the string escaper of the JSON writer.
//
// A matcher is called with the position on the token's first character and leaves it on the
// token's last one. On malformed or cut-off input it writes an error line and throws
// std::runtime_error; the message quotes at most the first 200 bytes of the text from the token on.
#pragma once

#include <string>

namespace keel {
namespace misc_utils {
namespace parse {

// The string's bytes with JSON escapes: the short escapes where JSON has one, \u00XX for the
// other bytes below 0x20; every other byte unchanged, bytes of 0x80 and above included.
std::string transform_to_escape_sequence(const std::string& src);

// A double-quoted string, the position on its opening quote; escapes are replaced. An escape
// \u00XX below \u0020 (what the writer makes) gives that byte; any other unknown escape gives
// its character without the backslash, with a log line.
void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& val);

// A number: digits, a leading '-', '.' after the first character, and after a '.' the
// exponent characters. is_float_val is set for a decimal point; is_signed_val for a leading
// '-' (the caller clears it). The text may not end inside the number.
void match_number2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& val, bool& is_float_val, bool& is_signed_val);

// A run of ASCII letters. The text may not end inside the word.
void match_word2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                 std::string& val);

}  // namespace parse
}  // namespace misc_utils
}  // namespace keel
