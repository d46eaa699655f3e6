// The bridge from the HTTP connection handler to one long-lived server object: every request a
// connection parses goes to the i_http_server_handler named in the server's configuration,
// together with the connection's context.
//
// http_custom_handler is the protocol handler of boosted_tcp_server (abstract_tcp_server2.h) for
// HTTP connections. Its configuration extends the HTTP handler's, so the parser's limits (the
// body cap) and the file server's folder stay settings of the same object.
#pragma once

#include "misc_log.h"
#include "net/http_base.h"
#include "net/http_protocol_handler.h"
#include "net/net_utils_base.h"

namespace keel {
namespace net_utils {
namespace http {

// What a server object implements. One object serves all connections of its TCP server, whose
// worker threads may call handle_http_request at the same time for different connections (calls
// for one connection never overlap), so it must be safe for concurrent calls.
template <class t_connection_context>
struct i_http_server_handler {
  virtual ~i_http_server_handler() = default;
  // Answers one request. The response comes preset to 200 "OK", type "text/plain", no body;
  // whatever the object leaves in it is sent, also when it returns false. False is a failed
  // request: after one with a Content-Length the connection closes behind the answer.
  virtual bool handle_http_request(const http_request_info& query_info, http_response_info& response,
                                   t_connection_context& conn_context) = 0;
  virtual bool init_server_thread() { return true; }
  virtual bool deinit_server_thread() { return true; }
};

// One per TCP server, shared by reference by all its connections. Starts with no folder, no
// server object and the default body cap; set it before the server starts, afterwards it is
// only read (the folder under m_folder_lock).
template <class t_connection_context>
struct custum_handler_config : public http_handler_config {
  i_http_server_handler<t_connection_context>* m_phandler = nullptr;  // not owned
};

template <class t_connection_context = connection_context_base>
class http_custom_handler : public simple_http_connection_handler<t_connection_context> {
public:
  typedef t_connection_context connection_context;
  typedef custum_handler_config<t_connection_context> config_type;

  // All three must outlive the handler; the connection owns the context.
  http_custom_handler(i_service_endpoint* endpoint, config_type& config, t_connection_context& context)
      : simple_http_connection_handler<t_connection_context>(endpoint, config), m_config(config), m_context(context) {}

  bool thread_init() override {
    if (!m_config.m_phandler) {
      LOG_ERROR("m_config.m_phandler is NULL!!!!");
      return false;
    }
    return m_config.m_phandler->init_server_thread();
  }
  bool thread_deinit() override {
    if (!m_config.m_phandler) {
      LOG_ERROR("m_config.m_phandler is NULL!!!!");
      return false;
    }
    return m_config.m_phandler->deinit_server_thread();
  }

  // The TCP server's hooks: an HTTP connection starts its clock at its start, asks for no
  // callbacks and keeps nothing to release.
  void register_connection() { this->start_clock(); }
  void handle_queued_callback() {}
  void release_protocol() {}

protected:
  bool handle_request(const http_request_info& query, http_response_info& response) override {
    if (!m_config.m_phandler) {
      LOG_ERROR("m_config.m_phandler is NULL!!!!");
      // A status line with code 0 would not be HTTP: the failure is answered as one of ours.
      response.m_status_code = 500;
      response.m_status_text = "Internal Server Error";
      return false;
    }
    set_text(response.m_mime_type, "text/plain", 10);
    response.m_status_code = 200;
    set_text(response.m_status_text, "OK", 2);
    response.m_body.clear();
    return m_config.m_phandler->handle_http_request(query, response, m_context);
  }

private:
  config_type& m_config;
  t_connection_context& m_context;
};

}  // namespace http
}  // namespace net_utils
}  // namespace keel
