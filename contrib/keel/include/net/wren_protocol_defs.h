// Wren: the framed request/response protocol of the P2P port. Every message is a 33-byte header
// followed by an opaque body (a portable-storage document in this program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keel {
namespace wren {

// Bytes 01 21 01 01 01 01 01 01 on the wire.
constexpr uint64_t WREN_SIGNATURE = 0x0101010101012101ull;
constexpr uint32_t WREN_PROTOCOL_VERSION = 1;
constexpr uint32_t WREN_PACKET_REQUEST = 1;
constexpr uint32_t WREN_PACKET_RESPONSE = 2;

// Largest packet a configuration accepts unless its owner sets another limit.
constexpr uint64_t WREN_DEFAULT_MAX_PACKET_SIZE = 100000000;
// Largest packet accepted on a connection before its owner marks the handshake complete. A
// portable-storage body can take many times its size in memory once parsed, so a peer that has
// not introduced itself gets far less room; a handshake with a full peer list fits easily.
constexpr uint64_t WREN_DEFAULT_MAX_PACKET_SIZE_BEFORE_HANDSHAKE = 256 * 1024;
// Invoke time-out of a configuration whose owner sets none.
constexpr uint64_t WREN_DEFAULT_INVOKE_TIMEOUT_MS = 120000;

// The header, little-endian and packed: it is sent and received byte for byte as declared.
#pragma pack(push, 1)
struct wren_header {
  uint64_t m_signature;
  uint64_t m_body_size;
  uint8_t m_expects_response;  // a byte from the wire: any non-zero value asks for an answer
  uint32_t m_command;
  int32_t m_return_code;
  uint32_t m_flags;
  uint32_t m_protocol_version;
};
#pragma pack(pop)

static_assert(sizeof(wren_header) == 33, "the wren header is 33 bytes on the wire");

// This layout is only valid on little-endian hosts, which is all the program targets.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wren headers are little-endian");

inline wren_header make_request_header(int command, size_t body_size, bool expects_response) {
  wren_header header;
  std::memset(&header, 0, sizeof(header));
  header.m_signature = WREN_SIGNATURE;
  header.m_body_size = body_size;
  header.m_expects_response = expects_response ? 1 : 0;
  header.m_command = static_cast<uint32_t>(command);
  header.m_return_code = 0;
  header.m_flags = WREN_PACKET_REQUEST;
  header.m_protocol_version = WREN_PROTOCOL_VERSION;
  return header;
}

// Result codes of wren operations. Non-negative values mean what the operation says; callers of
// an invoke count only values above 0 as success.
constexpr int WREN_OK = 0;
constexpr int WREN_ERROR_CONNECTION = -1;
constexpr int WREN_ERROR_CONNECTION_NOT_FOUND = -2;
constexpr int WREN_ERROR_CONNECTION_DESTROYED = -3;
constexpr int WREN_ERROR_CONNECTION_TIMEDOUT = -4;
constexpr int WREN_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL = -5;
constexpr int WREN_ERROR_CONNECTION_HANDLER_NOT_DEFINED = -6;
constexpr int WREN_ERROR_FORMAT = -7;

// The name log lines print for a code; "unknown code" outside -7..0.
inline const char* get_return_code_name(int code) {
  static const char* const names[] = {
      "WREN_ERROR_FORMAT",
      "WREN_ERROR_CONNECTION_HANDLER_NOT_DEFINED",
      "WREN_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL",
      "WREN_ERROR_CONNECTION_TIMEDOUT",
      "WREN_ERROR_CONNECTION_DESTROYED",
      "WREN_ERROR_CONNECTION_NOT_FOUND",
      "WREN_ERROR_CONNECTION",
      "WREN_OK",
  };
  if (code < WREN_ERROR_FORMAT || code > WREN_OK) return "unknown code";
  return names[code - WREN_ERROR_FORMAT];
}

}  // namespace wren
}  // namespace keel
