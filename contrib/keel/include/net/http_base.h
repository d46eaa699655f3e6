// The records of one HTTP message: the request as the server parses it, the response as a
// handler fills it, and the parts of a request target. They hold raw text as it arrived: no
// trimming, no decoding. The same records serve the RPC client.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

namespace keel {
namespace net_utils {
namespace http {

typedef std::list<std::pair<std::string, std::string>> fields_list;

enum http_method {
  method_get,
  method_post,
  method_put,
  method_head,
  method_other,  // OPTIONS, DELETE, TRACE
  method_unset   // the request line has not been parsed
};

// The header fields of one message. A known field holds the raw value of its last occurrence;
// an absent one is empty. Every other field is kept in arrival order, duplicates included.
struct http_header_info {
  std::string m_connection;
  std::string m_referer;
  std::string m_content_length;
  std::string m_content_type;
  std::string m_transfer_encoding;
  std::string m_content_encoding;
  std::string m_host;
  std::string m_cookie;
  fields_list m_other_fields;

  void clear() {
    m_connection.clear();
    m_referer.clear();
    m_content_length.clear();
    m_content_type.clear();
    m_transfer_encoding.clear();
    m_content_encoding.clear();
    m_host.clear();
    m_cookie.clear();
    m_other_fields.clear();
  }
};

// A request target cut at its first "?" and "#"; nothing is decoded.
struct uri_content {
  std::string m_path;
  std::string m_query;
  std::string m_fragment;
  fields_list m_query_params;  // from m_query, in order, duplicates included
};

struct http_request_info {
  http_method m_method = method_unset;
  std::string m_uri;          // the target as written in the request line
  std::string m_method_text;  // the method word with its letter case
  std::string m_request_line; // the whole line, its line end included
  std::string m_header_text;  // the raw header block, its closing empty line included
  int32_t m_version_major = 0;
  int32_t m_version_minor = 0;
  http_header_info m_header;
  uri_content m_uri_parts;
  uint64_t m_header_size = 0;
  std::string m_body;  // exactly Content-Length bytes
};

struct http_response_info {
  int32_t m_status_code = 0;
  std::string m_status_text;
  fields_list m_extra_fields;  // one header line each, in order
  std::string m_body;
  std::string m_mime_type;     // the Content-Type value
  http_header_info m_header;   // a received response's fields (client side only)
  int32_t m_version_major = 0; // a received response's version (client side only)
  int32_t m_version_minor = 0;
};

// Outside text made fit for one log line: at most max_bytes of it, every byte outside printable
// ASCII (and the backslash) written as an escape, and the length of what was cut off noted.
std::string text_for_log(const std::string& text, size_t max_bytes = 200);

}  // namespace http
}  // namespace net_utils
}  // namespace keel
