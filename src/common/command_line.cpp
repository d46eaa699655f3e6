/*
 * Defines the shared help, version and data-dir options that other code registers and reads;
 * data-dir defaults to empty.
 */
#include "common/command_line.h"

namespace command_line {

const arg_descriptor<bool> arg_help = {"help", "Produce help message", false, false};
const arg_descriptor<bool> arg_version = {"version", "Output version information", false, false};
const arg_descriptor<std::string> arg_data_dir = {"data-dir", "Specify data directory", "", false};

}  // namespace command_line
