// A node for the RPC benchmark: a core on a fresh chain in a temporary folder, its protocol
// handler, a P2P node that is bound but not run, and the RPC server on 127.0.0.1 with 2 worker
// threads, as the daemon runs it, or as many as the first argument says. Prints the RPC port on
// one line, then serves until its standard input closes.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "misc_log.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_node_options.h"

int main(int argc, char** argv) {
  using namespace dravenholt;
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, 0);
  const boost::filesystem::path dir =
      boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("dvh-rpc-bench-%%%%-%%%%");
  boost::filesystem::create_directories(dir);
  int code = 1;
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  {
    const boost::program_options::variables_map vm = rpc_tests::node_options(
        {"--data-dir=" + dir.string(), "--p2p-bind-ip=127.0.0.1", "--p2p-bind-port=0", "--rpc-bind-ip=127.0.0.1",
         "--rpc-bind-port=0"});

    core c(nullptr);
    t_dravenholt_protocol_handler<core> handler(c);
    core_rpc_server::p2p_node p2p(handler);
    core_rpc_server rpc(c, p2p);
    c.set_dravenholt_protocol(&handler);
    if (c.init(vm) && p2p.init(vm)) {
      handler.attach_endpoint(&p2p);
      if (rpc.init(vm)) {
        rpc.run(static_cast<size_t>(threads), false);
        std::cout << rpc.get_binded_port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        rpc.send_stop_signal();
        rpc.timed_wait_server_stop(5000);
        code = 0;
      }
      handler.attach_endpoint(nullptr);
    }
    c.set_dravenholt_protocol(nullptr);
  }
  boost::system::error_code ec;
  boost::filesystem::remove_all(dir, ec);
  return code;
}
