// The parsed options of a P2P node in a test: the data folder and the P2P options.
#pragma once

#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "p2p/p2p_config.h"

namespace p2p_node_tests {

inline boost::program_options::variables_map node_options(const std::vector<std::string>& args) {
  namespace po = boost::program_options;
  po::options_description desc;
  command_line::add_arg(desc, command_line::arg_data_dir);
  p2p::init_p2p_options(desc);
  po::variables_map vm;
  po::store(po::command_line_parser(args).options(desc).run(), vm);
  po::notify(vm);
  return vm;
}

}  // namespace p2p_node_tests
