// A fixed set of worker threads that run queued jobs first come, first served: work that reads
// only its own input, such as the proof-of-work hashes of a downloaded batch of blocks.
//
// The threads start with the first job, so a pool nobody uses costs nothing. stop() (and the
// destructor) lets the running jobs finish, drops the queued ones and joins the threads; a
// dropped job, and any job submitted after the stop, never runs and its result says so. A job's
// exception reaches its result only; the worker goes on with the next job. Any thread may call
// any member, except stop() from a job. No lock is held while a job runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tools {

class work_pool {
public:
  // What result::get throws for a job the stop dropped.
  struct job_dropped : std::runtime_error {
    job_dropped() : std::runtime_error("the work pool stopped before the job ran") {}
  };

private:
  template <class t_value>
  struct outcome {
    std::mutex lock;
    std::condition_variable settled_cv;
    enum { pending, done, failed, dropped } state = pending;
    std::optional<t_value> value;
    std::exception_ptr error;

    template <class t_set>
    void settle(t_set set) {
      {
        std::lock_guard<std::mutex> guard(lock);
        set();
      }
      settled_cv.notify_all();
    }
  };

public:
  // The result of one job, for one get(). An exception is handed over under the outcome's lock
  // and freed by the thread that reads it, never by the worker.
  template <class t_value>
  class result {
  public:
    result() = default;
    // False for a default-constructed result and after get().
    bool valid() const { return m_outcome != nullptr; }
    // Only on a valid result. Waits for the job: its value, its exception rethrown, or job_dropped.
    t_value get() {
      std::shared_ptr<outcome<t_value>> o = std::move(m_outcome);
      std::unique_lock<std::mutex> guard(o->lock);
      o->settled_cv.wait(guard, [&] { return o->state != outcome<t_value>::pending; });
      if (o->state == outcome<t_value>::dropped) throw job_dropped();
      if (o->state == outcome<t_value>::failed) {
        std::exception_ptr error = std::move(o->error);
        guard.unlock();
        std::rethrow_exception(error);
      }
      return std::move(*o->value);
    }

  private:
    friend class work_pool;
    explicit result(std::shared_ptr<outcome<t_value>> o) : m_outcome(std::move(o)) {}
    std::shared_ptr<outcome<t_value>> m_outcome;
  };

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

  // The job returns a value (not void). Throws only when no thread can be started.
  template <class t_job>
  result<std::invoke_result_t<t_job>> submit(t_job job) {
    typedef std::invoke_result_t<t_job> value_type;
    static_assert(!std::is_void<value_type>::value, "a job returns a value");
    auto o = std::make_shared<outcome<value_type>>();
    post(std::make_shared<runner<t_job, value_type>>(std::move(job), o));
    return result<value_type>(o);
  }

  // Idempotent. Returns once every thread has ended.
  void stop();
  bool stopped() const;

private:
  struct queued_job {
    virtual ~queued_job() = default;
    virtual void run() = 0;
  };
  // Settles its outcome with the job's value or exception, or as dropped when it goes unrun.
  template <class t_job, class t_value>
  struct runner : queued_job {
    runner(t_job&& j, std::shared_ptr<outcome<t_value>> o) : job(std::move(j)), out(std::move(o)) {}
    ~runner() override {
      if (!ran) out->settle([this] { out->state = outcome<t_value>::dropped; });
    }
    void run() override {
      ran = true;
      std::optional<t_value> value;
      std::exception_ptr error;
      try {
        value.emplace(job());
      } catch (...) {
        error = std::current_exception();
      }
      out->settle([&] {
        if (error) {
          out->error = std::move(error);
          out->state = outcome<t_value>::failed;
        } else {
          out->value = std::move(value);
          out->state = outcome<t_value>::done;
        }
      });
    }
    t_job job;
    std::shared_ptr<outcome<t_value>> out;
    bool ran = false;
  };

  static size_t threads_for(size_t requested);
  // Queues the job, starting the threads if need be; after the stop the job is dropped.
  void post(std::shared_ptr<queued_job> job);
  void run();

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<queued_job>> m_queue;
  std::vector<std::thread> m_threads;
  size_t m_size;
  bool m_stopped = false;
  std::mutex m_join_lock;  // one stop joins, a second one waits for it
};

}  // namespace tools
