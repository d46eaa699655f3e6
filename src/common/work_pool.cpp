/*
 * Queues jobs and runs them on worker threads that the first post starts. m_lock guards the queue,
 * the thread list, the size and the stop flag, and a worker holds it only while waiting for or
 * taking a job. After stop sets the flag, workers finish the job in hand and leave.
 */
#include "common/work_pool.h"

#include <algorithm>

namespace tools {

size_t work_pool::threads_for(size_t requested) {
  if (requested != 0) return requested;
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

work_pool::work_pool(size_t threads) : m_size(threads_for(threads)) {}

work_pool::~work_pool() { stop(); }

size_t work_pool::size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_size;
}

bool work_pool::set_size(size_t threads) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_threads.empty()) return false;
  m_size = threads_for(threads);
  return true;
}

bool work_pool::stopped() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_stopped;
}

void work_pool::post(std::shared_ptr<queued_job> job) {
  std::unique_lock<std::mutex> guard(m_lock);
  // Dropped with the lock released: destroying an unrun job settles its result as dropped.
  if (m_stopped) {
    guard.unlock();
    job.reset();
    return;
  }
  m_queue.push_back(std::move(job));
  if (m_threads.empty()) {
    m_threads.reserve(m_size);
    for (size_t i = 0; i < m_size; ++i) m_threads.emplace_back([this] { run(); });
  }
  guard.unlock();
  m_wake.notify_one();
}

void work_pool::run() {
  for (;;) {
    std::shared_ptr<queued_job> job;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_wake.wait(guard, [this] { return m_stopped || !m_queue.empty(); });
      // Tested before the queue is touched, so a stop wins over jobs still waiting.
      if (m_stopped) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    job->run();  // keeps the job's exception for its result
  }
}

void work_pool::stop() {
  std::lock_guard<std::mutex> join_guard(m_join_lock);
  std::deque<std::shared_ptr<queued_job>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
    // Swapped out so that the joins and the jobs' destructors, which settle results, run without
    // m_lock; workers need that lock to see the flag and end.
    dropped.swap(m_queue);
    threads.swap(m_threads);
  }
  m_wake.notify_all();
  dropped.clear();
  for (std::thread& t : threads) t.join();
}

}  // namespace tools
