// The stop-signal hook: SIGINT and SIGTERM run one stored action.
//
// The handler itself only records the signal; a dispatcher thread then runs the action, once per
// signal and one run at a time, so the action may lock, allocate and log freely.
#pragma once

#include <functional>
#include <mutex>

namespace tools {

class signal_handler {
public:
  // Stores the action (replacing an earlier one) and hooks SIGINT and SIGTERM. True on success.
  template <typename T>
  static bool install(T action) {
    {
      std::lock_guard<std::mutex> guard(lock());
      m_handler = std::function<void()>(std::move(action));
    }
    return hook_signals();
  }

  // The function hooked to the signals: records the signal for the dispatcher. Async-signal-safe.
  static void posix_handler(int signal);
  // Runs the stored action under the handler's lock (on the dispatcher thread).
  static void handle_signal();

private:
  static bool hook_signals();
  static std::mutex& lock();
  static std::function<void()> m_handler;
};

}  // namespace tools
