/*
 * Decodes base64 text by gathering four 6-bit values into 24 bits and cutting those into three
 * bytes. The reverse lookup table is built once, on first use, from the alphabet.
 */
#include "string_encoding.h"

#include <array>

namespace keel {
namespace string_encoding {

namespace {
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::array<int, 256>& decode_table() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t;
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  return table;
}
}  // namespace

std::string base64_decode(const std::string& text) {
  const auto& table = decode_table();
  std::string out;
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    const int value = table[static_cast<unsigned char>(c)];
    // Decoding ends at the first character outside the alphabet and keeps the bytes decoded so
    // far.
    if (value < 0) break;  // '=' is outside the table too
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  // Two leftover characters carry 12 bits, of which the low 4 are dropped; three carry 18 and drop
  // 2, so "TWE=" gives "Ma".
  if (count == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  return out;
}

}  // namespace string_encoding
}  // namespace keel
