// The node's operator console: the command table of the running node and its console thread.
#pragma once

#include <string>
#include <vector>

#include "console_handler.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_protocol/dravenholt_protocol_handler.h"
#include "p2p/net_node.h"

// Reads commands from the input descriptor (standard input by default) on a console thread
// once start_handling is called. The P2P node, and through it the protocol handler and the
// core, must outlive this object: its destruction stops the console and joins the thread, whose
// end may call the P2P node's send_stop_signal. Commands run one at a time on the console
// thread and rely on the locks of the services they call.
class daemon_cmmands_handler {
public:
  typedef p2p::node_server<dravenholt::t_dravenholt_protocol_handler<dravenholt::core>> node_server_t;

  explicit daemon_cmmands_handler(node_server_t& srv, int input_fd = 0);

  // Starts the console thread with no prompt; "exit", "q" or a stop ends it and stops the node.
  bool start_handling();
  // Stops the console's reader: a pending or later read fails and the loop ends.
  void stop_handling();

  // The help banner: product line, "Commands: " and the indented command table.
  std::string get_commands_str();

private:
  typedef std::vector<std::string> args_t;

  bool help(const args_t& args);
  bool print_pl(const args_t& args);
  bool print_cn(const args_t& args);
  bool print_bc(const args_t& args);
  bool print_block(const args_t& args);
  bool print_tx(const args_t& args);
  bool start_mining(const args_t& args);
  bool stop_mining(const args_t& args);
  bool print_pool(const args_t& args);
  bool print_pool_sh(const args_t& args);
  bool show_hr(const args_t& args);
  bool hide_hr(const args_t& args);
  bool save(const args_t& args);
  bool set_log(const args_t& args);
  bool diff(const args_t& args);

  bool print_block_by_height(uint64_t height);
  bool print_block_by_hash(const std::string& arg);
  template <class t_object>
  bool print_as_json(t_object& obj);

  dravenholt::core& node_core() { return m_srv.get_payload_object().node_core(); }

  node_server_t& m_srv;
  keel::srv_console_handlers_binder<node_server_t> m_cmd_binder;
};
