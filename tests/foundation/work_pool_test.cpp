/*
 * Runs a pool of worker threads through submission, stopping, resizing and destruction, and checks
 * how each job's result is settled: with its value, with the exception it threw, or with
 * job_dropped. Tests that need a job to be running first wait for a flag it sets, since a job
 * still queued would be dropped instead. Results are read through one helper with a time limit, so
 * a result left unsettled ends the run instead of hanging it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/work_pool.h"
#include "foundation/eventually.h"

namespace {

using tools::work_pool;

// A gate that jobs wait at until the test opens it.
struct gate {
  std::mutex lock;
  std::condition_variable opened_cv;
  bool opened = false;
  void open() {
    {
      std::lock_guard<std::mutex> guard(lock);
      opened = true;
    }
    opened_cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate is checked before sleeping, so a job that arrives after open() passes straight
    // through.
    opened_cv.wait(guard, [this] { return opened; });
  }
};

// The result's value, waiting at most a minute: a result that is never settled fails the test
// and ends the program, as the thread left waiting in get() can never be joined.
int get_within_a_minute(work_pool::result<int>& r) {
  std::future<int> value = std::async(std::launch::async, [&r] { return r.get(); });
  if (value.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "a job's result was not settled within a minute";
    std::abort();
  }
  // An exception from r.get() is stored by the async call and thrown again here; is_dropped and
  // the throwing job's test rely on that.
  return value.get();
}

// A result with a value gives false; an exception other than job_dropped passes on to the caller.
bool is_dropped(work_pool::result<int>& r) {
  try {
    get_within_a_minute(r);
  } catch (const work_pool::job_dropped&) {
    return true;
  }
  return false;
}

TEST(work_pool, results_come_in_submission_order_from_jobs_that_run_at_once_and_end_in_any_order) {
  work_pool pool(4);
  std::mutex lock;
  int running = 0, most_running = 0;
  std::set<std::thread::id> threads;
  std::vector<work_pool::result<int>> results;
  // Job 0 sleeps 40 ms and job 7 only 5 ms, so reading the results by index shows that they follow
  // submission, not completion.
  for (int i = 0; i < 8; ++i)
    results.push_back(pool.submit([&, i] {
      {
        std::lock_guard<std::mutex> guard(lock);
        most_running = std::max(most_running, ++running);
        threads.insert(std::this_thread::get_id());
      }
      // The first jobs take longest, so they end last.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - i)));
      std::lock_guard<std::mutex> guard(lock);
      --running;
      return i * i;
    }));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(i * i, get_within_a_minute(results[i])) << i;
  EXPECT_GT(most_running, 1);
  EXPECT_LE(most_running, 4);
  // One worker may take several jobs, so four is only an upper limit here.
  EXPECT_LE(threads.size(), 4u);
  EXPECT_EQ(0u, threads.count(std::this_thread::get_id()));
}

TEST(work_pool, stop_lets_the_running_job_end_drops_the_queued_ones_and_joins) {
  work_pool pool(1);
  gate g;
  std::atomic<bool> started{false};
  std::atomic<int> queued_runs{0};
  work_pool::result<int> running = pool.submit([&] {
    started = true;
    g.wait();
    return 7;
  });
  std::vector<work_pool::result<int>> queued;
  // The only worker is held at the gate, so these three stay in the queue.
  for (int i = 0; i < 3; ++i) queued.push_back(pool.submit([&] { return ++queued_runs; }));
  // Without this wait, stop() could find the first job still queued and drop it too.
  if (!eventually([&] { return started.load(); })) {
    // FAIL returns from the test, and a closed gate would keep the pool's destructor waiting for
    // the job.
    g.open();
    FAIL() << "the first job never started";
  }

  std::atomic<bool> stop_returned{false};
  // stop() blocks until the running job ends, and that job needs this thread to open the gate, so
  // stop() gets a thread of its own.
  std::thread stopper([&] {
    pool.stop();
    stop_returned = true;
  });
  // The queued jobs are dropped at once, while the running one still holds the stop.
  for (work_pool::result<int>& f : queued) EXPECT_TRUE(is_dropped(f));
  EXPECT_FALSE(stop_returned.load());
  g.open();
  stopper.join();
  EXPECT_TRUE(pool.stopped());
  EXPECT_EQ(7, get_within_a_minute(running));
  EXPECT_EQ(0, queued_runs.load());

  // A job after the stop is dropped the same way, and a second stop returns.
  work_pool::result<int> late = pool.submit([&] { return ++queued_runs; });
  EXPECT_TRUE(is_dropped(late));
  pool.stop();
  EXPECT_EQ(0, queued_runs.load());
}

TEST(work_pool, a_job_that_throws_reaches_only_its_result) {
  work_pool pool(1);
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void.
  work_pool::result<int> failing = pool.submit([]() -> int { throw std::runtime_error("no memory for the scratchpad"); });
  // With one worker, this job runs only if the pool survives the exception before it.
  work_pool::result<int> next = pool.submit([] { return 3; });
  try {
    get_within_a_minute(failing);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("no memory for the scratchpad", e.what());
  }
  // Reading the result uses it up, even when the read throws.
  EXPECT_FALSE(failing.valid());
  EXPECT_EQ(3, get_within_a_minute(next));
}

TEST(work_pool, size_is_the_hardware_threads_by_default_and_fixed_once_started) {
  work_pool by_default;
  // hardware_concurrency() may return 0 when the count is unknown; the pool then still has one
  // thread.
  EXPECT_EQ(std::max(1u, std::thread::hardware_concurrency()), by_default.size());
  EXPECT_TRUE(by_default.set_size(3));
  EXPECT_EQ(3u, by_default.size());
  work_pool::result<int> one = by_default.submit([] { return 1; });
  EXPECT_EQ(1, get_within_a_minute(one));
  EXPECT_FALSE(by_default.set_size(5));
  EXPECT_EQ(3u, by_default.size());
}

TEST(work_pool, the_destructor_waits_for_the_running_job) {
  std::atomic<bool> done{false};
  std::atomic<bool> started{false};
  {
    work_pool pool(2);
    pool.submit([&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      done = true;
      return 0;
    });
    // The block must not end before the job has started, or the destructor would not meet a
    // running job.
    EXPECT_TRUE(eventually([&] { return started.load(); }));
  }
  EXPECT_TRUE(done.load());
}

}  // namespace
