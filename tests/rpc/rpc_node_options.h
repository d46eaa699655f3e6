// The options of a node with the RPC server, parsed from a command line: for in-process test
// and benchmark nodes.
#pragma once

#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "rpc/core_rpc_server.h"

namespace rpc_tests {

inline boost::program_options::variables_map node_options(const std::vector<std::string>& args) {
  namespace po = boost::program_options;
  using namespace dravenholt;
  po::options_description desc;
  command_line::add_arg(desc, command_line::arg_data_dir);
  core::init_options(desc);
  miner::init_options(desc);
  core_rpc_server::p2p_node::init_options(desc);
  core_rpc_server::init_options(desc);
  po::variables_map vm;
  po::store(po::command_line_parser(args).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

}  // namespace rpc_tests
