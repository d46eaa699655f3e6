// Typed calls to the node's RPC over the HTTP client: the request record goes out as one body
// (binary document or JSON text), and a 200 answer's body is read into the response record.
//
// True only when the node answered 200 and the whole answer loaded into the response; any value
// that does not convert, or a blob of the wrong size, fails the call. Absent keys leave their
// fields as the caller made them, so pass a fresh response. The transport's lock is held from
// the request to the end of the reading, so no other request on it can replace the answer.
// Nothing is thrown.
#pragma once

#include <mutex>
#include <string>

#include "misc_log.h"
#include "net/http_client.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_template_helper.h"

namespace keel {
namespace net_utils {

namespace detail {

// Sends body to url and checks the answer's code; the answer stays valid while the caller holds
// the transport's lock.
template <class t_transport>
bool invoke_and_check_code(const std::string& url, const std::string& body, t_transport& transport,
                           unsigned int timeout, const std::string& method,
                           const http::http_response_info*& response) {
  response = nullptr;
  if (!http::invoke_on_url(url, transport, timeout, &response, method, body)) {
    LOG_PRINT_L1("Failed to invoke http request to  " << url);
    return false;
  }
  if (!response || response->m_status_code == 0) {
    LOG_PRINT_L1("Failed to invoke http request to  " << url << ", internal error (null response ptr)");
    return false;
  }
  if (response->m_status_code != 200) {
    LOG_PRINT_L1("Failed to invoke http request to  " << url << ", wrong response code: "
                                                      << response->m_status_code);
    return false;
  }
  return true;
}

}  // namespace detail

template <class t_request, class t_response, class t_transport>
bool invoke_http_json_remote_command2(const std::string& url, const t_request& out_struct, t_response& result_struct,
                                      t_transport& transport, unsigned int timeout = 5000,
                                      const std::string& method = "GET") {
  std::string body;
  serialization::store_t_to_json(out_struct, body, 0, true);
  std::lock_guard<std::recursive_mutex> guard(transport.get_lock());
  const http::http_response_info* response = nullptr;
  if (!detail::invoke_and_check_code(url, body, transport, timeout, method, response)) return false;
  serialization::portable_storage document;
  if (!document.load_from_json(response->m_body)) return false;
  return result_struct.load(document);
}

template <class t_request, class t_response, class t_transport>
bool invoke_http_bin_remote_command2(const std::string& url, const t_request& out_struct, t_response& result_struct,
                                     t_transport& transport, unsigned int timeout = 5000,
                                     const std::string& method = "GET") {
  std::string body;
  {
    serialization::portable_storage document;
    out_struct.store(document);
    if (!document.store_to_binary(body)) return false;
  }
  std::lock_guard<std::recursive_mutex> guard(transport.get_lock());
  const http::http_response_info* response = nullptr;
  if (!detail::invoke_and_check_code(url, body, transport, timeout, method, response)) return false;
  serialization::portable_storage document;
  if (!document.load_from_binary(response->m_body)) return false;
  return result_struct.load(document);
}

}  // namespace net_utils
}  // namespace keel
