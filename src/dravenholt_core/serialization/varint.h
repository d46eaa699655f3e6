// Varints: unsigned integers in groups of 7 bits, least significant group first, bit 7 set on
// every byte but the last.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>

namespace tools {

// Writes value in its shortest form through an output iterator of bytes.
template <class OutputIt, class T>
void write_varint(OutputIt&& dest, T value) {
  static_assert(std::is_unsigned<T>::value, "unsigned integers only");
  while (value >= 0x80) {
    *dest = static_cast<char>((value & 0x7f) | 0x80);
    ++dest;
    value >>= 7;
  }
  *dest = static_cast<char>(value);
  ++dest;
}

// The varint bytes of value.
inline std::string get_varint_data(uint64_t value) {
  std::string out;
  write_varint(std::back_inserter(out), value);
  return out;
}

constexpr int varint_overflow = -1;
constexpr int varint_non_canonical = -2;

// Reads one varint from [first, last) into value, which must hold at most `bits` bits.
// Returns the count of bytes consumed (>= 1 for a whole varint), the count consumed so far when
// the input ends inside the varint (0 at once at the end), varint_overflow when a byte would
// carry the value past `bits` bits, or varint_non_canonical for a zero byte after the first
// (a needless continuation). value holds what was gathered when reading stopped; callers that
// need a whole canonical varint must check both the result and where the input stopped.
template <int bits, class InputIt, class T>
int read_varint(InputIt first, InputIt last, T& value) {
  static_assert(std::is_unsigned<T>::value, "unsigned integers only");
  static_assert(bits > 0 && bits <= std::numeric_limits<T>::digits, "target too narrow");
  value = 0;
  int read = 0;
  for (int shift = 0;; shift += 7) {
    if (first == last) return read;
    const unsigned char byte = static_cast<unsigned char>(*first);
    ++first;
    ++read;
    if (shift + 7 >= bits && byte >= (1u << (bits - shift))) return varint_overflow;
    if (byte == 0 && shift != 0) return varint_non_canonical;
    value |= static_cast<T>(static_cast<T>(byte & 0x7f) << shift);
    if ((byte & 0x80) == 0) return read;
  }
}

}  // namespace tools
