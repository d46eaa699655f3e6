// A fixed set of worker threads that run queued jobs first come, first served: work that reads
// only its own input, such as the proof-of-work hashes of a downloaded batch of blocks.
//
// The threads start with the first job, so a pool nobody uses costs nothing. stop() (and the
// destructor) lets the running jobs finish, drops the queued ones and joins the threads; the
// future of a dropped job, and of any job submitted after the stop, reports
// std::future_errc::broken_promise. A job's exception reaches its future only; the worker goes
// on with the next job. Any thread may call any member, except stop() from a job. No lock is
// held while a job runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tools {

class work_pool {
public:
  // threads 0: one per hardware thread, at least 1.
  explicit work_pool(size_t threads = 0);
  ~work_pool();
  work_pool(const work_pool&) = delete;
  work_pool& operator=(const work_pool&) = delete;

  // The number of threads the pool runs (or will run once a job comes).
  size_t size() const;
  // Changes the number of threads (0 as in the constructor); false, changing nothing, once the
  // threads have started.
  bool set_size(size_t threads);

  template <class t_job>
  std::future<std::invoke_result_t<t_job>> submit(t_job job) {
    typedef std::invoke_result_t<t_job> result_type;
    auto task = std::make_shared<std::packaged_task<result_type()>>(std::move(job));
    std::future<result_type> result = task->get_future();
    post([task] { (*task)(); });
    return result;
  }

  // Idempotent. Returns once every thread has ended.
  void stop();
  bool stopped() const;

private:
  static size_t threads_for(size_t requested);
  // Queues the job, starting the threads if need be; after the stop the job is dropped.
  void post(std::function<void()> job);
  void run();

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  size_t m_size;
  bool m_stopped = false;
  std::mutex m_join_lock;  // one stop joins, a second one waits for it
};

}  // namespace tools
