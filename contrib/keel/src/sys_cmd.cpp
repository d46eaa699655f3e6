/*
 * Echoes a shell command to standard output, runs it, and copies its output there until the
 * command's end of the pipe closes.
 */
#include "sys_cmd.h"

#include <cstdio>
#include <iostream>

namespace keel {
namespace misc_utils {

int call_sys_cmd(const std::string& cmd) {
  std::cout << "# " << cmd << std::endl;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return 0;
  char buffer[1000];
  while (fgets(buffer, sizeof(buffer), pipe)) std::cout << buffer;
  std::cout.flush();
  pclose(pipe);
  return 0;
}

}  // namespace misc_utils
}  // namespace keel
