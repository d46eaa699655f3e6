// dravenholtd: builds the node's objects, starts them in order, serves until SIGINT, SIGTERM or
// the console's "exit", and stops them in order. The exit status is 0 only when everything
// started and everything was stored at the end.
#include <exception>
#include <iostream>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/program_options/variables_map.hpp>

#include "call_befor_die.h"
#include "common/command_line.h"
#include "common/signal_handler.h"
#include "daemon/daemon_commands_handler.h"
#include "daemon/daemon_options.h"
#include "dravenholt_core/checkpoints.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_protocol/dravenholt_protocol_handler.h"
#include "log_stream.h"
#include "misc_log.h"
#include "p2p/net_node.h"
#include "rpc/core_rpc_server.h"
#include "string_tools.h"

namespace {

namespace po = boost::program_options;
using namespace dravenholt;

typedef t_dravenholt_protocol_handler<core> protocol_handler_t;
typedef p2p::node_server<protocol_handler_t> node_server_t;

// Splits the configured path into folder and name: /var/log/node.log gives /var/log and node.log,
// while a bare node.log goes to the default log folder. An empty option falls back to the default
// log file.
void add_log_file(const po::variables_map& vm) {
  const std::string configured = command_line::get_arg(vm, daemon_args::arg_log_file);
  const boost::filesystem::path path(configured.empty() ? keel::log_space::log_singletone::get_default_log_file()
                                                        : configured);
  const std::string folder =
      path.has_parent_path() ? path.parent_path().string() : keel::log_space::log_singletone::get_default_log_folder();
  keel::log_space::log_singletone::add_logger(keel::log_space::file_stream_type, path.filename().string().c_str(),
                                              folder.c_str(), 4);
}

int run_node(int argc, char* argv[]) {
  daemon_args::option_groups groups;
  daemon_args::init_options(groups);
  po::variables_map vm;
  // Help ends with status 1, just as a parse error does.
  switch (daemon_args::parse_options(argc, argv, groups, vm, std::cout, std::cerr)) {
    case daemon_args::parse_result::help:
    case daemon_args::parse_result::error:
      return 1;
    case daemon_args::parse_result::run:
      break;
  }

  add_log_file(vm);
  LOG_PRINT_L0(daemon_args::version_line());
  // True ends the program with status 0 before any node object is built.
  if (daemon_args::command_line_preprocessor(vm, std::cout)) return 0;
  LOG_PRINT_L0("Module folder: " << argv[0]);

  checkpoints checkpoint_table;
  if (!add_network_checkpoints(checkpoint_table)) {
    LOG_ERROR("Failed to initialize checkpoints");
    return 1;
  }

  // The core and the protocol handler refer to each other, so the core starts with a null protocol
  // and the pointers are set once both exist.
  core ccore(nullptr);
  ccore.set_checkpoints(std::move(checkpoint_table));
  protocol_handler_t cprotocol(ccore);
  node_server_t p2psrv(cprotocol);
  core_rpc_server rpc_server(ccore, p2psrv);
  cprotocol.attach_endpoint(&p2psrv);
  ccore.set_dravenholt_protocol(&cprotocol);
  daemon_cmmands_handler dch(p2psrv);
  // Whatever happens from here on, no pointer into these objects outlives them.
  keel::misc_utils::auto_scope_leave_caller unwire = keel::misc_utils::create_scope_leave_handler([&] {
    // The stop action holds references to dch and p2psrv. Replacing it takes the lock under which
    // actions run, so this waits for a running one, and later signals run an empty action.
    tools::signal_handler::install([] {});
    dch.stop_handling();
    ccore.set_dravenholt_protocol(nullptr);
    cprotocol.attach_endpoint(nullptr);
  });

  LOG_PRINT_L0("Initializing p2p server...");
  // An early return from here on runs unwire before the objects are destroyed, because it is
  // declared after them.
  if (!p2psrv.init(vm)) {
    LOG_ERROR("Failed to initialize p2p server.");
    return 1;
  }
  LOG_PRINT_L0("P2p server initialized OK");

  LOG_PRINT_L0("Initializing dravenholt protocol...");
  cprotocol.init(vm);
  LOG_PRINT_L0("Dravenholt protocol initialized OK");

  LOG_PRINT_L0("Initializing core rpc server...");
  if (!rpc_server.init(vm)) {
    LOG_ERROR("Failed to initialize core rpc server.");
    return 1;
  }
  LOG_PRINT_GREEN("Core rpc server initialized OK on port: " << rpc_server.get_binded_port(), 0);

  LOG_PRINT_L0("Initializing core...");
  if (!ccore.init(vm)) {
    LOG_ERROR("Failed to initialize core");
    return 1;
  }
  LOG_PRINT_L0("Core initialized OK");

  // From here on every path, an exception included, stops and stores everything.
  bool stored = true;
  bool stopped = false;
  auto shut_down = [&] {
    if (stopped) return;
    // Set before the steps, so a step that throws cannot lead to a second run.
    stopped = true;
    LOG_PRINT_L0("Stopping core rpc server...");
    // The RPC server is built on the core and the P2P server, so it is told to stop first, with a
    // bounded wait.
    rpc_server.send_stop_signal();
    rpc_server.timed_wait_server_stop(5000);
    LOG_PRINT_L0("Deinitializing core...");
    // A failed store is only noted, so the remaining parts still shut down.
    if (!ccore.deinit()) stored = false;
    LOG_PRINT_L0("Deinitializing rpc server ...");
    rpc_server.deinit();
    LOG_PRINT_L0("Deinitializing dravenholt_protocol...");
    cprotocol.deinit();
    LOG_PRINT_L0("Deinitializing p2p...");
    // The P2P server was stopped (and its connections closed) before run returned.
    if (!p2psrv.deinit()) stored = false;
    ccore.set_dravenholt_protocol(nullptr);
    cprotocol.attach_endpoint(nullptr);
  };
  // Declared after unwire, so at scope exit it runs first. Exceptions are caught because this may
  // run during unwinding, where an escaping one would end the process; they count as a failed
  // store.
  keel::misc_utils::auto_scope_leave_caller shut_down_guard = keel::misc_utils::create_scope_leave_handler([&] {
    try {
      shut_down();
    } catch (...) {
      stored = false;
    }
  });

  if (!command_line::get_arg(vm, daemon_args::arg_console)) dch.start_handling();

  LOG_PRINT_L0("Starting core rpc server...");
  // This must return once the server is started, since the P2P loop below needs this thread. A
  // failed start leaves through shut_down_guard, so the core is still stored.
  if (!rpc_server.run(2, false)) {
    LOG_ERROR("Failed to start core rpc server.");
    return 1;
  }
  LOG_PRINT_L0("Core rpc server started ok");

  // The action runs on the signal dispatcher's thread and only asks the P2P loop below to end; the
  // shutdown itself stays on this thread.
  tools::signal_handler::install([&dch, &p2psrv] {
    dch.stop_handling();
    p2psrv.send_stop_signal();
  });

  LOG_PRINT_L0("Starting p2p net loop...");
  p2psrv.run();
  LOG_PRINT_L0("p2p net loop stopped");

  // Shuts down now rather than at scope exit, because the checks below need the final value of
  // stored.
  shut_down_guard.reset();
  if (ccore.get_blockchain_storage().is_damaged()) {
    LOG_ERROR("The blockchain is damaged; the node stopped without trusting it");
    return 1;
  }
  if (!stored) {
    LOG_ERROR("The node stopped, but not everything could be stored");
    return 1;
  }
  LOG_PRINT_L0("Node stopped.");
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  keel::string_tools::set_module_name_and_folder(argv[0]);
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, 0);
  // The console logger comes first because the log file's path is known only after the options are
  // parsed.
  keel::log_space::log_singletone::add_logger(keel::log_space::console_stream_type, nullptr, nullptr, 4);
  LOG_PRINT_L0("Starting...");
  // Catching here means run_node's guards have run before the error is logged; both handlers fall
  // through to status 1.
  try {
    return run_node(argc, argv);
  } catch (const std::exception& e) {
    LOG_ERROR("Exception at [main], what=" << e.what());
  } catch (...) {
    LOG_ERROR("Exception at [main], generic exception \"...\"");
  }
  return 1;
}
