// Hex text to bytes and back, for tables of exact binary forms.
#pragma once

#include <string>

namespace storage_tests {

// Hex digits with optional blanks between them ("01 11 0a").
inline std::string from_hex(const std::string& hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  std::string bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Upper-case hex digits, a blank between bytes.
inline std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex.push_back(' ');
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

// The 9-byte header of the binary form.
inline const std::string& header_hex() {
  static const std::string hex = "01 11 01 01 01 01 02 01 01";
  return hex;
}

}  // namespace storage_tests
