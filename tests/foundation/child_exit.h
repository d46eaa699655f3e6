// Waiting in tests for a forked child to end, in bounded time: a child that hangs is killed, so
// the test fails at its own line instead of at the test's time limit.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/time_scale.h"

// Reaps pid into status. False when it had not ended within the limit (longer under the
// sanitizers); it is then killed and reaped, and status tells of the kill.
inline bool child_exited_within(pid_t pid, int& status, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return true;
    if (reaped < 0) return false;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}
