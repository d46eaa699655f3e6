// Test-side helpers for the curve tests: a plain schoolbook big integer, independent of the
// limb arithmetic under test, plus hex and random helpers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace curve_test {

// Unsigned 512-bit integer, 16 little-endian 32-bit words.
struct big {
  // Starts at zero, which from_bytes and shr rely on because they only OR bits in.
  std::array<uint32_t, 16> w{};

  static big from_bytes(const unsigned char* s, size_t n) {
    big r;
    // Byte 5, for example, lands in word 1 shifted by 8. n may be at most 64, the size of w.
    for (size_t i = 0; i < n; ++i) r.w[i / 4] |= uint32_t(s[i]) << (8 * (i % 4));
    return r;
  }
  static big from_u64(uint64_t v) {
    big r;
    r.w[0] = static_cast<uint32_t>(v);
    r.w[1] = static_cast<uint32_t>(v >> 32);
    return r;
  }
  void to_bytes(unsigned char* s, size_t n) const {
    // Writes the low n bytes and silently drops the rest, so bytes32 is exact only for values
    // below 2^256.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<unsigned char>(w[i / 4] >> (8 * (i % 4)));
  }
  std::array<unsigned char, 32> bytes32() const {
    std::array<unsigned char, 32> r;
    to_bytes(r.data(), 32);
    return r;
  }
  bool bit(int i) const { return (w[i / 32] >> (i % 32)) & 1; }
};

inline int cmp(const big& a, const big& b) {
  // Goes from the top word down, so the first difference decides.
  for (int i = 15; i >= 0; --i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}
inline bool operator==(const big& a, const big& b) { return cmp(a, b) == 0; }

inline big add(const big& a, const big& b) {
  big r;
  uint64_t c = 0;
  for (int i = 0; i < 16; ++i) {
    // c holds the carry in its upper half. A carry out of word 15 is lost, so sums wrap at 2^512.
    c += uint64_t(a.w[i]) + b.w[i];
    r.w[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  return r;
}
// a - b for a >= b.
inline big sub(const big& a, const big& b) {
  big r;
  int64_t c = 0;
  for (int i = 0; i < 16; ++i) {
    c += int64_t(a.w[i]) - b.w[i];
    r.w[i] = static_cast<uint32_t>(c);
    // The borrow is 0 or -1. For 0 - 1 in a word, 0xffffffff is stored and -1 moves on to the next
    // word.
    c = c < 0 ? -1 : 0;
  }
  return r;
}
inline big mul(const big& a, const big& b) {  // low 512 bits
  big r;
  for (int i = 0; i < 16; ++i) {
    uint64_t c = 0;
    for (int j = 0; i + j < 16; ++j) {
      // Cannot overflow: (2^32 - 1)^2 plus two more terms of 2^32 - 1 is exactly 2^64 - 1.
      c += uint64_t(a.w[i]) * b.w[j] + r.w[i + j];
      r.w[i + j] = static_cast<uint32_t>(c);
      c >>= 32;
    }
  }
  return r;
}
inline big shl1(const big& a) {
  big r;
  for (int i = 15; i > 0; --i) r.w[i] = a.w[i] << 1 | a.w[i - 1] >> 31;
  r.w[0] = a.w[0] << 1;
  return r;
}
inline big shr(const big& a, int n) {
  big r;
  // The bound keeps i + n below 512, so vacated high bits stay zero.
  for (int i = 0; i < 512 - n; ++i)
    if (a.bit(i + n)) r.w[i / 32] |= uint32_t(1) << (i % 32);
  return r;
}
inline big mod(const big& a, const big& m) {
  big r;
  for (int i = 511; i >= 0; --i) {
    // Binary long division from the top bit down. r stays below m, so after doubling and adding a
    // bit it is at most 2m - 1 and one subtraction is enough. For 13 mod 5 the bits 1, 1, 0, 1
    // give r = 1, 3, 6 - 5 = 1, 3. m must be nonzero and no more than 2^511, or the doubling could
    // lose its top bit.
    r = shl1(r);
    r.w[0] |= a.bit(i);
    if (cmp(r, m) >= 0) r = sub(r, m);
  }
  return r;
}
inline big addmod(const big& a, const big& b, const big& m) { return mod(add(a, b), m); }
inline big submod(const big& a, const big& b, const big& m) {
  // Adding m first keeps the subtraction from going negative: 2 - 5 modulo 7 becomes 2 + 7 - 5 =
  // 4.
  return mod(sub(add(mod(a, m), m), mod(b, m)), m);
}
// mul keeps just 512 bits, so the product must fit; factors below 2^256 do.
inline big mulmod(const big& a, const big& b, const big& m) { return mod(mul(a, b), m); }

inline big pow2(int e) {
  big r;
  // e must lie in 0 to 511.
  r.w[e / 32] = uint32_t(1) << (e % 32);
  return r;
}

inline big prime_p() { return sub(pow2(255), big::from_u64(19)); }
inline big order_l() {
  // The low 16 bytes of l, least significant first. The top one is 0x14, so this part is below
  // 2^125.
  const unsigned char c[16] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                               0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14};
  return add(pow2(252), big::from_bytes(c, 16));
}

inline std::string hex(const unsigned char* s, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    r += digits[s[i] >> 4];
    r += digits[s[i] & 15];
  }
  return r;
}
template <size_t n>
std::string hex(const std::array<unsigned char, n>& a) {
  return hex(a.data(), n);
}

inline std::array<unsigned char, 32> from_hex32(const std::string& h) {
  std::array<unsigned char, 32> r{};
  // A short string leaves the remaining bytes zero, and an odd last digit is ignored.
  for (size_t i = 0; i < 32 && 2 * i + 1 < h.size(); ++i)
    r[i] = static_cast<unsigned char>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  return r;
}

// 32 bytes with a repeated byte and a given last byte, e.g. ED FF ... FF 7F.
inline std::array<unsigned char, 32> filled(unsigned char first, unsigned char middle,
                                            unsigned char last) {
  std::array<unsigned char, 32> r;
  r.fill(middle);
  r[0] = first;
  r[31] = last;
  return r;
}

inline std::mt19937_64& rng() {
  // The fixed seed makes runs repeatable. The one generator is shared by all callers, so adding a
  // draw or running tests in another order changes the values later tests see.
  static std::mt19937_64 g(0x6472617665ull);
  return g;
}

inline std::array<unsigned char, 32> random_bytes32() {
  std::array<unsigned char, 32> r;
  for (auto& b : r) b = static_cast<unsigned char>(rng()());
  return r;
}

inline std::array<unsigned char, 32> random_scalar() {  // uniform enough below l
  // The result is always the reduced form, so tests may compare its bytes directly.
  auto r = random_bytes32();
  big v = mod(big::from_bytes(r.data(), 32), order_l());
  return v.bytes32();
}

}  // namespace curve_test
