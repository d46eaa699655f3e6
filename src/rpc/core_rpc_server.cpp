/*
 * Binds the RPC server to its command-line settings and answers HTTP requests through the handler
 * map. Start-up reads the options first, because the base server is then started with the stored
 * address and port. The file also supplies checks on the state of the core and on whether a
 * request appears to come from a web page. That last check compares the Host header with the same
 * stored bind address.
 */
#include "rpc/core_rpc_server.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "common/command_line.h"
#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

// The default is loopback, so other machines can reach the server only after this option is
// changed.
const command_line::arg_descriptor<std::string> arg_rpc_bind_ip = {"rpc-bind-ip", "", "127.0.0.1", false};
const command_line::arg_descriptor<std::string> arg_rpc_bind_port = {"rpc-bind-port", "", std::to_string(dravenholt::RPC_DEFAULT_PORT), false};
const command_line::arg_descriptor<uint64_t> arg_rpc_request_head_timeout = {
    "rpc-request-head-timeout-ms", "Time a client has to send a whole request head",
    keel::net_utils::http::default_request_head_timeout_ms, false};
const command_line::arg_descriptor<uint64_t> arg_rpc_keep_alive_timeout = {
    "rpc-keep-alive-timeout-ms", "Time a connection may wait for its next request",
    keel::net_utils::http::default_keep_alive_timeout_ms, false};

// The host part of a Host header value: without its port, and without the brackets of an
// IPv6 literal.
std::string host_name_of(const std::string& host_field) {
  std::string host = host_field;
  keel::string_tools::trim(host);
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  const size_t colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

bool is_ipv4_literal(const std::string& text) {
  boost::system::error_code error;
  boost::asio::ip::make_address_v4(text, error);
  return !error;
}

}  // namespace

core_rpc_server::core_rpc_server(core& cr, p2p_node& p2p) : m_core(cr), m_p2p(p2p) {}

void core_rpc_server::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_rpc_bind_ip);
  command_line::add_arg(desc, arg_rpc_bind_port);
  command_line::add_arg(desc, arg_rpc_request_head_timeout);
  command_line::add_arg(desc, arg_rpc_keep_alive_timeout);
}

bool core_rpc_server::handle_command_line(const boost::program_options::variables_map& vm) {
  m_bind_ip = command_line::get_arg(vm, arg_rpc_bind_ip);
  m_port = command_line::get_arg(vm, arg_rpc_bind_port);
  // A reference, so the timeouts land in the server's own configuration. init calls this before
  // the base class init.
  keel::net_utils::http::custum_handler_config<connection_context>& config = m_net_server.get_config_object();
  config.m_request_head_timeout_ms = command_line::get_arg(vm, arg_rpc_request_head_timeout);
  config.m_keep_alive_timeout_ms = command_line::get_arg(vm, arg_rpc_keep_alive_timeout);
  return true;
}

bool core_rpc_server::init(const boost::program_options::variables_map& vm) {
  m_net_server.set_thread_name_prefix("RPC");
  if (!handle_command_line(vm)) return false;
  return http_server_impl_base<core_rpc_server>::init(m_port, m_bind_ip);
}

// Returns true when the core is not storing the blockchain, so true means that work may proceed.
bool core_rpc_server::check_core_busy() { return !m_core.get_blockchain_storage().is_storing_blockchain(); }

// Needs both a synchronised node and a core that is not storing; the storage check is skipped
// while the node is still synchronising.
bool core_rpc_server::check_core_ready() {
  if (!m_p2p.get_payload_object().is_synced()) return false;
  return check_core_busy();
}

bool core_rpc_server::handle_http_request(const keel::net_utils::http::http_request_info& query_info,
                                          keel::net_utils::http::http_response_info& response,
                                          connection_context& context) {
  LOG_PRINT_L2("HTTP [" << keel::string_tools::get_ip_string_from_int32(context.m_remote_ip) << "] "
                        << query_info.m_method_text << " " << query_info.m_uri);
  // Success is set before the handler runs, so a status the handler writes stands if the map
  // returns true. When the map returns false, 404 replaces it. The function itself returns true in
  // both cases.
  response.m_status_code = 200;
  response.m_status_text = "Ok";
  if (!handle_http_request_map(query_info, response, context)) {
    response.m_status_code = 404;
    response.m_status_text = "Not found";
  }
  return true;
}

bool core_rpc_server::is_request_from_page(const keel::net_utils::http::http_request_info& query_info) const {
  for (const auto& field : query_info.m_header.m_other_fields)
    if (boost::algorithm::iequals(field.first, "Origin")) return true;
  if (query_info.m_header.m_host.empty()) return false;  // browsers always send one
  const std::string host = host_name_of(query_info.m_header.m_host);
  if (boost::algorithm::iequals(host, "localhost") || host == m_bind_ip) return false;
  // Behind a wildcard binding any address of the machine is ours; a name is what rebinding uses.
  if (m_bind_ip == "0.0.0.0" && is_ipv4_literal(host)) return false;
  return true;
}

}  // namespace dravenholt
