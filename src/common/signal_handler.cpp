#include "common/signal_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "misc_log.h"

namespace tools {

std::function<void()> signal_handler::m_handler;

namespace {
// The self-pipe: the handler writes one byte per signal, the dispatcher reads them.
int g_pipe[2] = {-1, -1};
std::once_flag g_dispatcher_once;
bool g_dispatcher_ok = false;

void dispatch_loop() {
  for (;;) {
    char byte;
    const ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n == 1) {
      signal_handler::handle_signal();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void start_dispatcher() {
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) {
    LOG_ERROR("Failed to create the signal pipe, errno " << errno);
    return;
  }
  // The handler must never block: a full pipe drops the byte instead.
  ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  // Runs for the life of the process; a signal that finds it blocked in read wakes it.
  std::thread(dispatch_loop).detach();
  g_dispatcher_ok = true;
}
}  // namespace

std::mutex& signal_handler::lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: the dispatcher outlives static exit
  return *m;
}

void signal_handler::posix_handler(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe means thousands of pending signals; dropping one more changes nothing.
  ssize_t ignored = ::write(g_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void signal_handler::handle_signal() {
  std::lock_guard<std::mutex> guard(lock());
  if (m_handler) m_handler();
}

bool signal_handler::hook_signals() {
  std::call_once(g_dispatcher_once, start_dispatcher);
  if (!g_dispatcher_ok) return false;
  struct sigaction action = {};
  action.sa_handler = &signal_handler::posix_handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace tools
