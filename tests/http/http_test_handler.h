// A handler over a recording endpoint: requests go in as byte blocks, every send is kept.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/http_protocol_handler.h"

namespace http_test {

using keel::net_utils::http::http_request_info;
using keel::net_utils::http::http_response_info;

struct recording_endpoint : keel::net_utils::i_service_endpoint {
  bool do_send(const void* ptr, size_t cb) override {
    sends.emplace_back(static_cast<const char*>(ptr), cb);
    return true;
  }
  bool close() override {
    ++closes;
    return true;
  }
  // The HTTP handler needs none of these.
  bool call_run_once_service_io() override { return false; }
  bool request_callback() override { return false; }
  boost::asio::io_context& get_io_service() override { throw std::logic_error("no I/O service here"); }
  bool add_ref() override { return false; }
  bool release() override { return false; }
  std::vector<std::string> sends;
  int closes = 0;
};

// One answer as it was sent: the header text and whatever was sent behind it.
struct answer {
  int status = 0;
  std::string header;
  std::string body;
  bool has_line(const std::string& line) const { return header.find("\r\n" + line + "\r\n") != std::string::npos; }
};

inline std::vector<answer> answers_of(const recording_endpoint& endpoint) {
  std::vector<answer> out;
  for (const std::string& send : endpoint.sends) {
    if (send.compare(0, 9, "HTTP/1.1 ") == 0) {
      answer a;
      a.header = send;
      a.status = std::stoi(send.substr(9, send.find(' ', 9) - 9));
      out.push_back(a);
    } else if (!out.empty()) {
      out.back().body += send;
    }
  }
  return out;
}

using answer_fn = std::function<bool(const http_request_info&, http_response_info&)>;

// Answers 200 "ok <uri>" by default; records every request it is asked.
class test_handler : public keel::net_utils::http::simple_http_connection_handler<keel::net_utils::connection_context_base> {
public:
  explicit test_handler(keel::net_utils::http::http_handler_config& config)
      : simple_http_connection_handler(&m_endpoint, config) {}

  bool handle_request(const http_request_info& query, http_response_info& response) override {
    requests.push_back(query);
    if (m_answer) return m_answer(query, response);
    response.m_status_code = 200;
    response.m_status_text = "OK";
    response.m_mime_type = "text/plain";
    response.m_body = "ok " + query.m_uri;
    return true;
  }

  // Feeds the bytes in blocks of at most chunk bytes (0: all at once), as a connection does:
  // no block is fed after a call returned false. Returns the last call's result.
  bool feed(const std::string& bytes, size_t chunk = 0) {
    if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
    bool result = true;
    for (size_t pos = 0; pos < bytes.size() && result; pos += chunk)
      result = handle_recv(bytes.data() + pos, std::min(chunk, bytes.size() - pos));
    return result;
  }

  void set_answer(answer_fn fn) { m_answer = std::move(fn); }
  std::vector<answer> answers() const { return answers_of(m_endpoint); }
  const recording_endpoint& endpoint() const { return m_endpoint; }

  std::vector<http_request_info> requests;

private:
  recording_endpoint m_endpoint;  // built after the base, which only keeps its address
  answer_fn m_answer;
};

}  // namespace http_test
