/*
 * Repeats a check on a global-queue task and posts each answer to the main queue. Task and poller
 * share one loop_state; its mutex guards both flags, and its condition variable carries the stop
 * request one way and the report of the end the other.
 */
#include "app/node_poller.h"

#include <condition_variable>
#include <mutex>

#include "app/dispatch.h"

namespace gui {

struct node_poller::loop_state {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool ended = false;
};

bool node_poller::start(check_fn check, answer_fn on_answer, std::chrono::milliseconds interval) {
  if (m_loop) return false;
  auto loop = std::make_shared<loop_state>();
  m_loop = loop;
  post_global([loop, check = std::move(check), on_answer = std::move(on_answer), interval] {
    std::unique_lock<std::mutex> lock(loop->mutex);
    while (!loop->stop) {
      lock.unlock();
      bool answers = false;
      try {
        // A check that throws counts as no answer, because answers stays false.
        answers = check();
      } catch (...) {
      }
      post_main([on_answer, answers] { on_answer(answers); });
      lock.lock();
      // The predicate lets a stop request cut the interval short.
      loop->changed.wait_for(lock, interval, [&] { return loop->stop; });
    }
    loop->ended = true;
    loop->changed.notify_all();
  });
  return true;
}

bool node_poller::running() const { return m_loop != nullptr; }

node_poller::~node_poller() {
  if (!m_loop) return;
  std::unique_lock<std::mutex> lock(m_loop->mutex);
  m_loop->stop = true;
  m_loop->changed.notify_all();
  m_loop->changed.wait(lock, [&] { return m_loop->ended; });
}

}  // namespace gui
