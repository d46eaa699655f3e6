#include "app/miner_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "poolminer/poolminer_main.h"
#include "poolminer/state.h"

namespace gui {

miner_process::miner_process() : miner_process(poolminer::poolminer_main) {}

miner_process::miner_process(entry_fn entry) : m_entry(std::move(entry)) {}

miner_process::~miner_process() {
  stop();
  for (auto& t : m_reapers)
    if (t.joinable()) t.join();
}

bool miner_process::start(const std::vector<std::string>& args) {
  // The vector is made before the fork: the child of a process with other threads should
  // allocate as little as it can before the miner starts.
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::lock_guard<std::mutex> lock(m_mutex);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    poolminer::miner_run = 1;
    int rc = 1;
    try {
      rc = m_entry(static_cast<int>(words.size()), argv.data());
    } catch (...) {
    }
    // No exit handlers of the application run in its copy.
    ::_exit(rc);
  }
  m_pid = child;
  m_reapers.emplace_back([this, child] { reap(child); });
  return true;
}

void miner_process::stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

pid_t miner_process::pid() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pid;
}

void miner_process::reap(pid_t child) {
  // Wait for the end without reaping, so that a stop until the id is cleared still signals
  // this child (a zombie at worst) and never a stranger that inherited the id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pid == child) m_pid = 0;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace gui
