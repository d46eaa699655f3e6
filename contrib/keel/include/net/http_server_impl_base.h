// The base of an HTTP server object: owns one TCP server of HTTP connections and makes itself
// the target of every request they parse. The derived class supplies handle_http_request.
//
// t_child is the derived server class; t_connection_context the connections' context type.
// Stopping goes through the TCP server (send_stop_signal, timed_wait_server_stop); sockets and
// threads are released by the destructor.
#pragma once

#include <cstddef>
#include <string>

#include "misc_log.h"
#include "net/abstract_tcp_server2.h"
#include "net/http_server_handler.h"
#include "net/net_utils_base.h"

namespace keel {

template <class t_child, class t_connection_context = net_utils::connection_context_base>
class http_server_impl_base : public net_utils::http::i_http_server_handler<t_connection_context> {
public:
  typedef net_utils::boosted_tcp_server<net_utils::http::http_custom_handler<t_connection_context>> net_server;

  http_server_impl_base() = default;
  http_server_impl_base(const http_server_impl_base&) = delete;
  http_server_impl_base& operator=(const http_server_impl_base&) = delete;

  // Points the connections at this object and binds. False, with "Failed to bind server", when
  // the port text is not a number or the address and port cannot be bound.
  bool init(const std::string& bind_port, const std::string& bind_ip) {
    net_utils::http::custum_handler_config<t_connection_context>& config = m_net_server.get_config_object();
    config.m_phandler = this;
    config.m_root_folder.clear();
    LOG_PRINT_L0("Binding on " << bind_ip << ":" << bind_port);
    if (!m_net_server.init_server(bind_port, bind_ip)) {
      LOG_ERROR("Failed to bind server");
      return false;
    }
    return true;
  }

  // Starts the workers; with wait, returns only after the server has been stopped. Always true:
  // a failure to start is logged.
  bool run(size_t threads_count, bool wait = true) {
    LOG_PRINT_L0("Run net_service loop( " << threads_count << " threads)...");
    if (!m_net_server.run_server(threads_count, wait)) LOG_ERROR("Failed to run net tcp server!");
    if (wait) LOG_PRINT_L0("net_service loop stopped.");
    return true;
  }

  bool deinit() { return true; }
  bool send_stop_signal() {
    m_net_server.send_stop_signal();
    return true;
  }
  bool timed_wait_server_stop(uint64_t wait_ms) { return m_net_server.timed_wait_server_stop(wait_ms); }
  uint32_t get_binded_port() const { return m_net_server.get_bound_port(); }

protected:
  net_server m_net_server;
};

}  // namespace keel
