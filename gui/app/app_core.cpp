/*
 * Joins the data folder, the hook folder, the miner child and the launcher, and turns exceptions
 * from the helpers into plain results. The constructor settles both folders, and later calls only
 * read them. A miner start builds the pool URL and argument list before it forks, a node start
 * goes through a script in the data folder, and a test command is taken from the hook folder.
 */
#include "app/app_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/daemon_script.h"
#include "app/data_folder.h"
#include "app/miner_control.h"
#include "file_io_utils.h"

namespace gui {

app_core::app_core(const std::string& application_support, const std::string& executable_name)
    : m_data_dir(data_folder(application_support, executable_name)) {
  ensure_folder(m_data_dir);
  if (const char* hook = std::getenv(test_hook_variable); hook && *hook) m_hook_dir = hook;
}

bool app_core::keys_file_exists() const noexcept { return file_exists(in_folder(m_data_dir, keys_file_name)); }

bool app_core::redirect_stderr(std::function<void(std::string)> handler) noexcept {
  // Both ends close on exec: programs started later get only standard error itself.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  try {
    // Made before standard error is redirected, so a throw here leaves that descriptor untouched.
    m_reader = std::make_unique<pipe_reader>(fds[0], std::move(handler));
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  // The writing end stays open for the process's lifetime, as standard error and as fds[1].
  ::dup2(fds[1], STDERR_FILENO);
  return true;
}

bool app_core::start_miner(const std::string& address, long thread_choice) noexcept {
  try {
    if (m_miner.start(miner_arguments(address, pool_url(miner_pool()), thread_choice))) return true;
    // start returned false, so errno still holds the reason fork gave.
    std::fprintf(stderr, "Could not start the miner: %s\n", std::strerror(errno));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not start the miner: %s\n", e.what());
  }
  return false;
}

void app_core::stop_miner() noexcept { m_miner.stop(); }

bool app_core::start_node(const std::string& node_program) noexcept {
  try {
    // The prefix is needed because the member of the same name hides the free function.
    return gui::start_node(m_data_dir, node_program, m_launcher);
  } catch (...) {
    return false;
  }
}

std::optional<test_command> app_core::take_test_command() noexcept {
  if (m_hook_dir.empty()) return std::nullopt;
  try {
    const std::string path = in_folder(m_hook_dir, test_command_file);
    std::string line;
    // A file that loads is unlinked before parsing, so text that does not parse is not left to be
    // read again.
    if (!keel::file_io_utils::load_file_to_string(path, line)) return std::nullopt;
    ::unlink(path.c_str());
    return parse_test_command(line);
  } catch (...) {
    return std::nullopt;
  }
}

bool app_core::write_file(const std::string& path, const std::string& text) noexcept {
  try {
    return keel::file_io_utils::save_string_to_file(path, text);
  } catch (...) {
    return false;
  }
}

}  // namespace gui
