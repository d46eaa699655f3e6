// The node program's options: their groups and order, the parse of the command line and the
// configuration file, and the options that end start-up early ("version", "os-version").
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"

namespace daemon_args {

extern const command_line::arg_descriptor<bool> arg_os_version;
extern const command_line::arg_descriptor<std::string> arg_config_file;
extern const command_line::arg_descriptor<std::string> arg_log_file;
extern const command_line::arg_descriptor<int> arg_log_level;
extern const command_line::arg_descriptor<bool> arg_console;

// "dravenholt v" and the version text.
std::string version_line();

struct option_groups {
  // Only the command line sets these.
  boost::program_options::options_description command_line_only{"Command line options"};
  // The command line and the configuration file set these.
  boost::program_options::options_description settings{"Command line options and settings options"};
  // Both, for the command line and the help text.
  boost::program_options::options_description all{"Allowed options"};
};

// Registers every option of the node in its group and order; the data folder's default comes
// from HOME.
void init_options(option_groups& groups);

enum class parse_result { run, help, error };

// Parses the command line, then the configuration file (when something exists at its path),
// which fills only what the command line did not give. "help" prints the help text to out;
// a parse error prints the reason and the option list to err.
parse_result parse_options(int argc, const char* const argv[], option_groups& groups,
                           boost::program_options::variables_map& vm, std::ostream& out, std::ostream& err);

// Where the configuration file is looked for: a bare file name inside the data folder, any other
// path as it is.
std::string config_file_path(const boost::program_options::variables_map& vm);

// Acts on "version" and "os-version" (true: the process ends with status 0) and applies
// "log-level".
bool command_line_preprocessor(const boost::program_options::variables_map& vm, std::ostream& out);

}  // namespace daemon_args
