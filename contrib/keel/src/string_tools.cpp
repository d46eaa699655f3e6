/*
 * Converts between text and integers, bytes, file names and IPv4 addresses. The helpers work on
 * their arguments alone, apart from the module name and folder: these are two process-wide
 * strings, empty until the setter has split a path, and the getters return references to them. The
 * parsers report bad input through a false result.
 */
#include "string_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>

namespace keel {
namespace string_tools {

namespace {
std::string g_module_name;
std::string g_module_folder;

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool set_module_name_and_folder(const std::string& path) {
  // A '/' is looked for only in a path without a backslash. "/a/b" gives the folder "/a" and the
  // name "b"; with no separator at all, both stored strings stay as they were.
  size_t pos = path.find_last_of('\\');
  if (pos == std::string::npos) pos = path.find_last_of('/');
  if (pos == std::string::npos) return false;
  g_module_name = path.substr(pos + 1);
  g_module_folder = path.substr(0, pos);
  return true;
}

const std::string& get_current_module_name() { return g_module_name; }
const std::string& get_current_module_folder() { return g_module_folder; }

std::string num_to_string_fast(int64_t value) {
  // Work on the magnitude as unsigned, so the smallest value has no overflow.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The longest result has 19 digits and a sign, 20 characters. Digits come out lowest first, so
  // they are written backwards from the end of the buffer.
  char buf[21];
  char* end = buf + sizeof(buf);
  char* p = end;
  // The test comes after the first digit so that zero gives "0" and not an empty string.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--p = '-';
  return std::string(p, end);
}

std::string buff_to_hex_nodelimer(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 0x0f];
  }
  return out;
}

// On a false result, out still holds the bytes decoded before the bad digit.
bool parse_hexstr_to_binbuff(const std::string& hex, std::string& out) {
  out.clear();
  out.reserve((hex.size() + 1) / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    if (high < 0) return false;
    // An odd last digit becomes a byte of its own: "abc" gives the bytes 0xab and 0x0c.
    if (i + 1 == hex.size()) {
      out.push_back(static_cast<char>(high));
      break;
    }
    const int low = hex_digit_value(hex[i + 1]);
    if (low < 0) return false;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

// Changes the caller's string in place and returns that same string; text of nothing but spaces
// ends up empty.
std::string& trim(std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  text.erase(0, begin);
  size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  text.erase(end);
  return text;
}

std::string cut_off_extension(const std::string& name) {
  // The last dot decides: "a.tar.gz" is cut to "a.tar", and its extension below is "gz".
  const size_t pos = name.rfind('.');
  return pos == std::string::npos ? name : name.substr(0, pos);
}

std::string get_extension(const std::string& name) {
  const size_t pos = name.rfind('.');
  return pos == std::string::npos ? std::string() : name.substr(pos + 1);
}

// The result reads like strcmp's: false means equal apart from case, true means different.
bool compare_no_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return true;
  }
  return false;
}

std::string get_ip_string_from_int32(uint32_t ip) {
  in_addr address;
  // The address is in network byte order, as it lies in memory, so no byte swap is done here.
  address.s_addr = ip;
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &address, text, sizeof(text))) return "[failed]";
  return text;
}

// ip and port are written only after both parts have passed, so a false result leaves them
// untouched.
bool parse_peer_from_string(uint32_t& ip, uint32_t& port, const std::string& addres) {
  const size_t colon = addres.find(':');
  if (colon == std::string::npos) return false;
  // inet_addr's no-address result is also the broadcast address, which is never a peer.
  const in_addr_t address = ::inet_addr(addres.substr(0, colon).c_str());
  if (address == INADDR_NONE) return false;
  uint32_t parsed_port = 0;
  // A port beyond 65535 or 0 cannot be connected to.
  if (!get_xtype_from_string(parsed_port, addres.substr(colon + 1)) || parsed_port == 0 || parsed_port > 65535)
    return false;
  ip = address;
  port = parsed_port;
  return true;
}

}  // namespace string_tools
}  // namespace keel
