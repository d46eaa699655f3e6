// An independent, plain implementation of the ChaCha design for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace wallet_tests {

// A second, plain reading of the ChaCha design: the whole key stream is built block by block as
// a byte string from the sixteen-word matrix, with the double round written out as the column
// and diagonal index lists; then the data is XORed with it.
inline std::string reference_chacha(int rounds, const std::string& data, const std::string& key, const std::string& iv,
                             uint64_t counter) {
  auto word = [](const std::string& s, size_t at) {
    uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(s[at + i]);
    return w;
  };
  const std::string constant = "expand 32-byte k";
  static const int steps[8][4] = {{0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15},
                                  {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13}, {3, 4, 9, 14}};
  std::string stream;
  while (stream.size() < data.size()) {
    std::array<uint32_t, 16> in{};
    for (int i = 0; i < 4; ++i) in[i] = word(constant, 4 * i);
    for (int i = 0; i < 8; ++i) in[4 + i] = word(key, 4 * i);
    in[12] = static_cast<uint32_t>(counter & 0xffffffffu);
    in[13] = static_cast<uint32_t>(counter >> 32);
    in[14] = word(iv, 0);
    in[15] = word(iv, 4);
    std::array<uint32_t, 16> x = in;
    for (int r = 0; r < rounds; r += 2)
      for (const auto& q : steps) {
        uint32_t &a = x[q[0]], &b = x[q[1]], &c = x[q[2]], &d = x[q[3]];
        a += b; d ^= a; d = (d << 16) | (d >> 16);
        c += d; b ^= c; b = (b << 12) | (b >> 20);
        a += b; d ^= a; d = (d << 8) | (d >> 24);
        c += d; b ^= c; b = (b << 7) | (b >> 25);
      }
    for (int i = 0; i < 16; ++i) {
      const uint32_t v = x[i] + in[i];
      for (int k = 0; k < 4; ++k) stream.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    }
    ++counter;
  }
  std::string out = data;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ stream[i]);
  return out;
}

}  // namespace wallet_tests
