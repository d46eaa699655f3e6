// Outside bytes into the HTTP connection handler. The first byte sets the size of the blocks the
// rest arrives in. Every input must end in answered requests, a wait for more, or an error
// answer that closes; and the blocks must not matter: fed whole, the same bytes must give the
// same requests and the same answers.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/http_test_handler.h"
#include "net/http_protocol_handler.h"

namespace {

using keel::net_utils::connection_context_base;
using keel::net_utils::http::http_handler_config;
using keel::net_utils::http::http_request_info;
using keel::net_utils::http::http_response_info;

using http_test::recording_endpoint;

// Answers with the method and target; a target with "throw" throws, one with "fail" fails.
class fuzz_handler : public keel::net_utils::http::simple_http_connection_handler<connection_context_base> {
public:
  explicit fuzz_handler(http_handler_config& config) : simple_http_connection_handler(&endpoint, config) {}

  bool handle_request(const http_request_info& q, http_response_info& r) override {
    std::string seen = q.m_method_text + " " + q.m_uri + " " + std::to_string(q.m_version_major) + "." +
                       std::to_string(q.m_version_minor) + " " + q.m_header_text + q.m_header.m_connection + "|" +
                       q.m_header.m_content_length + "|" + q.m_body;
    for (const auto& f : q.m_header.m_other_fields) seen += f.first + ":" + f.second + ";";
    requests.push_back(seen);
    if (q.m_uri.find("throw") != std::string::npos) throw std::runtime_error(q.m_uri);
    r.m_status_code = 200;
    r.m_status_text = "OK";
    r.m_body = q.m_method_text + " " + q.m_uri;
    return q.m_uri.find("fail") == std::string::npos;
  }

  bool feed(const uint8_t* data, size_t size, size_t chunk) {
    bool result = true;
    for (size_t pos = 0; pos < size && result; pos += chunk)
      result = handle_recv(data + pos, size - pos < chunk ? size - pos : chunk);
    return result;
  }

  recording_endpoint endpoint;
  std::vector<std::string> requests;
};

std::string without_date(std::string send) {
  const size_t pos = send.find("\r\nLast-Modified: ");
  if (pos != std::string::npos) send.erase(pos, send.find("\r\n", pos + 2) - pos);
  return send;
}

bool is_error_status(int status) {
  return status == 400 || status == 411 || status == 413 || status == 414 || status == 431 || status == 501;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;

  keel::log_space::log_singletone::get_set_log_detalisation_level(true, 0);
  http_handler_config config;
  config.m_max_body_size = 512;
  fuzz_handler whole(config);
  fuzz_handler split(config);
  const bool whole_result = whole.feed(data, size, size ? size : 1);
  const bool split_result = split.feed(data, size, chunk);

  if (whole_result != split_result || whole.requests != split.requests) __builtin_trap();
  if (whole.endpoint.sends.size() != split.endpoint.sends.size()) __builtin_trap();
  for (size_t i = 0; i < whole.endpoint.sends.size(); ++i)
    if (without_date(whole.endpoint.sends[i]) != without_date(split.endpoint.sends[i])) __builtin_trap();

  // Every answer is a header, then at most one body of the length it announced.
  size_t headers = 0;
  int last_status = 0;
  bool last_closes = false;
  const std::vector<std::string>& sends = whole.endpoint.sends;
  for (size_t i = 0; i < sends.size(); ++i) {
    const std::string& s = sends[i];
    if (s.compare(0, 9, "HTTP/1.1 ") != 0 || s.size() < 4 || s.compare(s.size() - 4, 4, "\r\n\r\n") != 0)
      __builtin_trap();
    ++headers;
    last_status = std::stoi(s.substr(9, 3));
    last_closes = s.find("\r\nConnection: close\r\n") != std::string::npos;
    const size_t length_at = s.find("\r\nContent-Length: ");
    if (length_at == std::string::npos) __builtin_trap();
    const uint64_t length = std::stoull(s.substr(length_at + 18));
    if (is_error_status(last_status) && (length != 0 || i + 1 != sends.size())) __builtin_trap();
    if (length != 0 && i + 1 < sends.size() && sends[i + 1].compare(0, 9, "HTTP/1.1 ") != 0) {
      if (sends[i + 1].size() != length) __builtin_trap();
      ++i;
    }
  }
  // Each request the handler saw got one answer; at most one more is an error answer.
  const size_t answered = whole.requests.size();
  const bool error_answer = headers > 0 && is_error_status(last_status) && headers == answered + 1;
  if (headers != answered && !error_answer) __builtin_trap();
  // The connection closes after an answer that says so, and only then.
  if (!whole_result && (headers == 0 || !last_closes)) __builtin_trap();
  if (whole_result && (error_answer || last_closes)) __builtin_trap();
  return 0;
}
