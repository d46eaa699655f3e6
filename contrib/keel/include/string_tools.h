// Decimal and hexadecimal conversions, trimming, file-name extensions and the program's own name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace keel {
namespace string_tools {

// Splits argv[0] at its last '\' (or, without one, its last '/') into module folder and name.
// A path with neither separator stores nothing and returns false. Call before other threads start.
bool set_module_name_and_folder(const std::string& path);
const std::string& get_current_module_name();
const std::string& get_current_module_folder();

std::string num_to_string_fast(int64_t value);

// Reads an unsigned decimal number: only the digits 0-9, at least one, within the type's range.
// The output is written only on success.
template <class T>
bool get_xtype_from_string(T& out, const std::string& text) {
  static_assert(std::is_unsigned<T>::value, "unsigned integers only");
  if (text.empty()) return false;
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const T digit = static_cast<T>(c - '0');
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return false;
    value = static_cast<T>(value * 10 + digit);
  }
  out = value;
  return true;
}

// "a.b.c.d:port": the address in network byte order and the port. False, with both outputs
// untouched, for no colon, an address that does not convert (255.255.255.255 included) or a
// port that is not 1 to 65535 in decimal digits.
bool parse_peer_from_string(uint32_t& ip, uint32_t& port, const std::string& addres);

// Two lower-case hex digits per byte, no separators.
std::string buff_to_hex_nodelimer(const std::string& bytes);

template <class T>
std::string pod_to_hex(const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  return buff_to_hex_nodelimer(std::string(reinterpret_cast<const char*>(&value), sizeof(T)));
}

// Reads hex text two digits at a time (a last odd digit is a byte of its own). Only hex digits
// are accepted. On failure returns false and the output holds the bytes read before the bad group.
bool parse_hexstr_to_binbuff(const std::string& hex, std::string& out);

// Reads exactly 2*sizeof(T) hex digits into value; value is untouched on failure.
template <class T>
bool hex_to_pod(const std::string& hex, T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  if (hex.size() != sizeof(T) * 2) return false;
  std::string bytes;
  if (!parse_hexstr_to_binbuff(hex, bytes) || bytes.size() != sizeof(T)) return false;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return true;
}

// Removes leading and trailing white space in place.
std::string& trim(std::string& text);

// The name up to its last '.'; the whole name when it has none.
std::string cut_off_extension(const std::string& name);
// The text after the last '.'; empty when there is none.
std::string get_extension(const std::string& name);

// True when the two texts differ, compared without regard to ASCII case.
bool compare_no_case(const std::string& a, const std::string& b);

// An IPv4 address held with its first octet in the lowest byte, as dotted decimal text.
std::string get_ip_string_from_int32(uint32_t ip);

}  // namespace string_tools
}  // namespace keel
