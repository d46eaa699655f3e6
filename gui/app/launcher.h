// Starts programs without waiting for them, and knows how to open a script in the platform's
// terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace gui {

struct launch_request {
  std::string program;  // a path, or a name looked up in PATH
  std::vector<std::string> args;
  std::string working_dir;
};

class i_launcher {
public:
  virtual ~i_launcher() = default;
  // Starts the program and returns at once; false when it could not be started.
  virtual bool launch(const launch_request& request) = 0;
};

enum class platform { linux_desktop, macos };

platform this_platform() noexcept;

// How to show a script of the working folder in a new terminal window: on macOS Terminal
// through "/usr/bin/open"; elsewhere x-terminal-emulator, or xterm when the first is not
// installed (program_found says whether a name is found in PATH). The script is named relative
// to the working folder, so a terminal that splits its command at blanks still finds it.
launch_request terminal_request(platform p, const std::string& script_name, const std::string& working_dir,
                                const std::function<bool(const std::string&)>& program_found);

// True when PATH holds an executable of that name.
bool found_in_path(const std::string& name);

// Starts programs as a detached grandchild, so no child is left for the application to reap;
// standard input comes from /dev/null. False when the program could not be executed.
class process_launcher : public i_launcher {
public:
  bool launch(const launch_request& request) override;
};

}  // namespace gui
