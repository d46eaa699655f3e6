// The miner child: a fork of the application that runs the pool miner with a command line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gui {

class miner_process {
public:
  // The child's entry; the pool miner's by default.
  using entry_fn = std::function<int(int argc, char** argv)>;

  miner_process();
  explicit miner_process(entry_fn entry);

  // Kills a child that still runs and waits until every child has been reaped.
  ~miner_process();

  miner_process(const miner_process&) = delete;
  miner_process& operator=(const miner_process&) = delete;

  // Forks; the child sets miner_run to 1, runs the entry with the arguments and ends with its
  // result, never returning into the application. False, with errno, when the fork failed:
  // then no child exists. Call only while no child runs.
  bool start(const std::vector<std::string>& args);

  // Sends SIGKILL to the child, unless it has been reaped already: a reaped child's id may
  // name another process by now, so no signal is sent then.
  void stop();

  // The child's process id; 0 once it has been reaped (or before the first start).
  pid_t pid() const;

private:
  void reap(pid_t child);

  entry_fn m_entry;
  mutable std::mutex m_mutex;
  pid_t m_pid = 0;
  std::vector<std::thread> m_reapers;
};

}  // namespace gui
