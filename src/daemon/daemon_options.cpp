/*
 * Defines the node's start-up options and turns the command line and the configuration file into
 * one variables_map. init_options must fill the groups first, because parse_options parses against
 * them. parse_options stores the command line, uses it to find the configuration file and then
 * adds that file's values. command_line_preprocessor comes last: it reads the finished map,
 * answers the version switches and sets the logger's global level.
 */
#include "daemon/daemon_options.h"

#include <exception>

#include <boost/filesystem.hpp>
#include <boost/program_options/parsers.hpp>

#include "common/util.h"
#include "common/version.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_core/miner.h"
#include "misc_log.h"
#include "p2p/p2p_config.h"
#include "p2p/net_node.h"
#include "rpc/core_rpc_server.h"

namespace daemon_args {

namespace po = boost::program_options;

// A const at namespace scope is private to its source file unless declared extern first, so the
// header's declarations are what make these five visible elsewhere.
const command_line::arg_descriptor<bool> arg_os_version = {"os-version", "", false, false};
const command_line::arg_descriptor<std::string> arg_config_file = {"config-file", "Specify configuration file",
                                                                   "dravenholt.conf", false};
const command_line::arg_descriptor<std::string> arg_log_file = {"log-file", "", "", false};
const command_line::arg_descriptor<int> arg_log_level = {"log-level", "", 0, false};
// The switch is negative: a true value means the console is off.
const command_line::arg_descriptor<bool> arg_console = {"no-console", "Disable daemon console commands", false,
                                                        false};

std::string version_line() { return DRAVENHOLT_PRODUCT_NAME " v" DRAVENHOLT_VERSION; }

void init_options(option_groups& groups) {
  command_line::add_arg(groups.command_line_only, command_line::arg_help);
  command_line::add_arg(groups.command_line_only, command_line::arg_version);
  command_line::add_arg(groups.command_line_only, arg_os_version);
  command_line::add_arg(groups.command_line_only, command_line::arg_data_dir, tools::get_default_data_dir());
  command_line::add_arg(groups.command_line_only, arg_config_file);

  command_line::add_arg(groups.settings, arg_log_file);
  command_line::add_arg(groups.settings, arg_log_level);
  command_line::add_arg(groups.settings, arg_console);
  dravenholt::core::init_options(groups.settings);
  dravenholt::core_rpc_server::init_options(groups.settings);
  p2p::init_p2p_options(groups.settings);
  dravenholt::miner::init_options(groups.settings);

  // add() copies the group it is given, so both groups must be complete by now; an option added to
  // them later would be missing from the command line parse and the help text.
  groups.all.add(groups.command_line_only);
  groups.all.add(groups.settings);
}

std::string config_file_path(const po::variables_map& vm) {
  const boost::filesystem::path config(command_line::get_arg(vm, arg_config_file));
  // With data folder "/data/node", "my.conf" becomes "/data/node/my.conf". "./my.conf" has a
  // parent path, so it is used as it is, relative to the working directory.
  if (config.has_parent_path()) return config.string();
  return (boost::filesystem::path(command_line::get_arg(vm, command_line::arg_data_dir)) / config).string();
}

parse_result parse_options(int argc, const char* const argv[], option_groups& groups, po::variables_map& vm,
                           std::ostream& out, std::ostream& err) {
  try {
    // Stored first because the first explicit value wins: with "--log-level 2" here and
    // log-level=1 in the file, 2 stays. A value that is only a default still gives way to the
    // file.
    po::store(po::parse_command_line(argc, argv, groups.all), vm);
    // Answered before the configuration file is read, so a broken file can't keep the help text
    // from showing.
    if (command_line::get_arg(vm, command_line::arg_help)) {
      out << version_line() << "\n\n" << groups.all << std::endl;
      return parse_result::help;
    }
    const std::string config = config_file_path(vm);
    boost::system::error_code ec;
    // The error_code form reports failure without throwing, and a path that can't be examined is
    // treated like a missing file. The final false forbids unknown entries, so a command-line-only
    // option such as "config-file" inside the file is a parse error.
    if (boost::filesystem::exists(config, ec) && !ec)
      po::store(po::parse_config_file<char>(config.c_str(), groups.settings, false), vm);
    // Runs after both sources are stored, since it checks required options and hands out final
    // values.
    po::notify(vm);
    return parse_result::run;
  } catch (const std::exception& e) {
    err << "Failed to parse arguments: " << e.what() << std::endl << groups.all << std::endl;
  } catch (...) {
    err << "Failed to parse arguments: unknown exception" << std::endl << groups.all << std::endl;
  }
  return parse_result::error;
}

bool command_line_preprocessor(const po::variables_map& vm, std::ostream& out) {
  // Remembered instead of returning at once, so that giving both switches prints the version and
  // the OS line.
  bool exit = false;
  if (command_line::get_arg(vm, command_line::arg_version)) {
    out << version_line() << std::endl;
    exit = true;
  }
  if (command_line::get_arg(vm, arg_os_version)) {
    out << "OS: " << tools::get_os_version_string() << std::endl;
    return true;
  }
  if (exit) return true;

  const int new_log_level = command_line::get_arg(vm, arg_log_level);
  // Accepts -1 to 4. Any other value leaves the current level alone, and start-up goes on.
  if (new_log_level < -1 || new_log_level > 4) {
    LOG_PRINT_L0("Wrong log level value: ");
  } else if (new_log_level != keel::log_space::log_singletone::get_set_log_detalisation_level()) {
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, new_log_level);
    LOG_PRINT_L0("LOG_LEVEL set to " << new_log_level);
  }
  return false;
}

}  // namespace daemon_args
