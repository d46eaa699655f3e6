// Running a shell command whose output is copied to standard output.
#pragma once

#include <string>

namespace keel {
namespace misc_utils {

// Prints "# " and the command, runs it through the shell, copies what it prints to standard
// output and waits for it. Always 0. Only for commands the program itself composes.
int call_sys_cmd(const std::string& cmd);

}  // namespace misc_utils
}  // namespace keel
