// The start script "daemon.sh" through which the node is opened in a terminal window.
#pragma once

#include <string>

#include "app/launcher.h"

namespace gui {

// The text between single quotes, each single quote written as '\'' : the shell takes it as
// one word, unchanged, whatever it holds.
std::string shell_quote(const std::string& text);

// "#!/bin/sh", then one line that execs the node on the data folder with its log file.
std::string daemon_script_text(const std::string& node_program, const std::string& data_dir,
                               const std::string& log_path);

// Writes the script to "daemon.sh" in the data folder through a temporary file renamed over
// it, mode 0700. False when it could not be written.
bool write_daemon_script(const std::string& data_dir, const std::string& text);

// Writes the script for the node program and opens it in a terminal window with the data
// folder as working folder. False when either step failed.
bool start_node(const std::string& data_dir, const std::string& node_program, i_launcher& launcher);

}  // namespace gui
