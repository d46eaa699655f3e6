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
// other bytes below 0x20; every other byte unchanged, bytes of 0x80 and above included, so the
// reader gets every byte back. With valid_utf8, for text that leaves the process: DEL is \u007f
// too, well-formed UTF-8 sequences stay as they are and every other byte of 0x80 and above
// becomes U+FFFD, so the result is valid UTF-8.
std::string transform_to_escape_sequence(const std::string& src, bool valid_utf8 = false);
// The same text appended to out, without a string of its own.
void append_escape_sequence(std::string& out, const std::string& src, bool valid_utf8 = false);
// True when the escapes leave every byte of src as it is.
bool needs_no_escape(const std::string& src, bool valid_utf8 = false);

// A double-quoted string, the position on its opening quote; escapes are replaced. \uXXXX gives
// its character in UTF-8; a high and a low surrogate escape in a row give the one character they
// make, any other surrogate escape U+FFFD. \' and \v are accepted. Any other escape gives its
// character without the backslash (\u without four hex digits: the letter u) and writes one log
// line, "Unknown escape sequence :" and the escape in quotes, for the first such escape only:
// with a flag, only while *unknown_escape_logged is false, which it then sets, so one flag per
// document gives one line per document; without, one line per string at most.
void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& val, bool* unknown_escape_logged = nullptr);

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
