/*
 * Builds a one-command shell script for the node, saves it as an executable file in the data
 * folder and asks the launcher to show it in a terminal.
 */
#include "app/daemon_script.h"

#include <sys/stat.h>

#include "app/data_folder.h"
#include "file_io_utils.h"

namespace gui {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string daemon_script_text(const std::string& node_program, const std::string& data_dir,
                               const std::string& log_path) {
  // With exec the node replaces the shell, so no shell stays behind as its parent.
  return "#!/bin/sh\nexec " + shell_quote(node_program) + " --data-dir " + shell_quote(data_dir) + " --log-file " +
         shell_quote(log_path) + "\n";
}

bool write_daemon_script(const std::string& data_dir, const std::string& text) {
  const std::string path = in_folder(data_dir, daemon_script_name);
  if (!keel::file_io_utils::save_string_to_file(path, text, 0700, false)) return false;
  // The umask may have taken bits away at creation.
  return ::chmod(path.c_str(), 0700) == 0;
}

bool start_node(const std::string& data_dir, const std::string& node_program, i_launcher& launcher) {
  const std::string text = daemon_script_text(node_program, data_dir, in_folder(data_dir, daemon_log_name));
  if (!write_daemon_script(data_dir, text)) return false;
  return launcher.launch(terminal_request(this_platform(), daemon_script_name, data_dir, found_in_path));
}

}  // namespace gui
