/*
 * Carries tasks to the installed main queue or to a growing set of detached worker threads. A
 * delayed post joins the two: a worker sleeps, then posts to the main queue. The posting calls
 * catch standard exceptions and log them, so a caller is not told when a task was lost.
 */
#include "app/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace gui {

namespace {

std::atomic<i_main_queue*> g_main_queue{nullptr};

// Threads are started when no idle one is waiting, and then stay for the process's lifetime,
// as a system's global queue does; a task never waits behind another one.
class global_queue {
public:
  void post(task t) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(t));
    // A notified thread still counts as idle until it takes its task, so the tasks queued earlier
    // are subtracted. With one idle thread and one task pending, a second post sees 1 > 1, which
    // is false, and starts a new thread.
    if (m_idle > m_tasks.size() - 1) {
      m_ready.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

private:
  void work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_ready.wait(lock, [this] { return !m_tasks.empty(); });
      --m_idle;
      task t = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      run_task(t);
      // Destroys the captures while the mutex is free, so a destructor that posts again does not
      // deadlock, and nothing stays alive while the thread idles.
      t = nullptr;
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<task> m_tasks;
  size_t m_idle = 0;
};

// Never destroyed: its threads run until the process ends.
global_queue& the_global_queue() {
  static global_queue* q = new global_queue;
  return *q;
}

}  // namespace

void set_main_queue(i_main_queue* queue) noexcept { g_main_queue = queue; }

void post_main(task t) noexcept {
  try {
    if (i_main_queue* q = g_main_queue.load()) q->post(std::move(t));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not post to the main queue: %s\n", e.what());
  }
}

void post_main_after(std::chrono::nanoseconds delay, task t) noexcept {
  try {
    post_global([delay, t = std::move(t)]() mutable {
      // The sleep holds one worker for the whole delay.
      std::this_thread::sleep_for(delay);
      post_main(std::move(t));
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not post a delayed task: %s\n", e.what());
  }
}

void post_global(task t) noexcept {
  try {
    the_global_queue().post(std::move(t));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not start background work: %s\n", e.what());
  }
}

void run_task(const task& t) noexcept {
  try {
    if (t) t();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unexpected error in a task: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unexpected error in a task\n");
  }
}

}  // namespace gui
