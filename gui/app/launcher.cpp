/*
 * Picks the command that shows a script in a terminal and starts programs through a double fork.
 * The first child exits at once and is reaped here, while the grandchild runs the program. A pipe
 * carries the grandchild's error number back, so the parent waits only until exec succeeds or
 * fails.
 */
#include "app/launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace gui {

platform this_platform() noexcept {
#ifdef __APPLE__
  return platform::macos;
#else
  return platform::linux_desktop;
#endif
}

launch_request terminal_request(platform p, const std::string& script_name, const std::string& working_dir,
                                const std::function<bool(const std::string&)>& program_found) {
  if (p == platform::macos) return {"/usr/bin/open", {"-a", "Terminal.app", script_name}, working_dir};
  const std::string local = "./" + script_name;
  if (program_found("x-terminal-emulator")) return {"x-terminal-emulator", {"-e", local}, working_dir};
  return {"xterm", {"-e", local}, working_dir};
}

bool found_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current folder.
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool process_launcher::launch(const launch_request& request) {
  // Everything the children use is made before the fork: the parent may run other threads.
  std::vector<std::string> words;
  words.push_back(request.program);
  words.insert(words.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // The pointers are taken once the word list is complete, since growing it could move the
  // strings.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const char* dir = request.working_dir.empty() ? nullptr : request.working_dir.c_str();

  // The grandchild tells through a close-on-exec pipe whether exec failed.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return false;
  }
  if (child == 0) {
    ::close(status_pipe[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    // The first child leaves at once, which orphans the grandchild, and its exit code reports
    // whether the second fork worked. _exit skips the application's exit handlers in this copy.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
#ifdef __linux__
    // The program gets standard input, output and error only (and, until exec, the status pipe).
    const unsigned status_fd = static_cast<unsigned>(status_pipe[1]);
    // Closes the descriptors on both sides of the status pipe: if it is 7, this closes 3 to 6 and
    // the next call closes 8 upwards. If it is 3, nothing lies below it to close.
    if (status_fd > 3) ::close_range(3, status_fd - 1, 0);
    ::close_range(status_fd + 1, ~0U, 0);
#endif
    int err = 0;
    if (dir && ::chdir(dir) != 0) {
      err = errno;
    } else {
      ::execvp(argv[0], argv.data());
      err = errno;
    }
    // Reached only when chdir or exec failed, because a successful exec does not return.
    ssize_t ignored = ::write(status_pipe[1], &err, sizeof(err));
    (void)ignored;
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int child_status = 0;
  while (::waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(status_pipe[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  // A successful exec closes the pipe's last writing end, so the read gives 0 bytes, while a
  // failure delivers an int. A failed second fork also gives 0 bytes, so the first child's exit
  // code must be checked too.
  return WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0 && n == 0;
}

}  // namespace gui
