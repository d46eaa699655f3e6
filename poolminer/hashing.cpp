/*
 * Runs the loop of one hashing thread. Under current_work_lock a pass gets or checks the shared
 * job and copies it into the thread's own work if it differs; the lock is released before the long
 * scan, so the threads hash in parallel. The measured rate goes into thread_rates and sizes the
 * next scan, and a found share goes to the work-I/O queue. In HTTP mode the thread itself asks for
 * work and waits for the answer on its slot's queue; in stratum mode it waits for current_work to
 * be filled.
 */
#include "poolminer/hashing.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "poolminer/cryptonight.h"
#include "poolminer/log.h"
#include "poolminer/workio.h"

namespace poolminer {

namespace {

constexpr int64_t LONGPOLL_WORK_SECONDS = 45;
constexpr double STRATUM_SCAN_SECONDS = 60;
constexpr double LONGPOLL_SCAN_SECONDS = 60;

void bind_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Stratum mode before the first job: waits until there is one. False when the miner is to stop
// or the work-I/O thread has ended meanwhile.
bool wait_first_job(miner_state& m, std::unique_lock<std::mutex>& lock) {
  // The wait is cut into 200 ms pieces so that a cleared miner_run or a frozen queue is noticed
  // even if nobody signals the condition.
  while (m.current_work.blob_size == 0) {
    if (!miner_run || m.workio_slot.queue.frozen()) return false;
    m.current_work_cond.wait_for(lock, std::chrono::milliseconds(200));
  }
  return true;
}

void log_benchmark_total(miner_state& m) {
  double total = 0;
  {
    std::lock_guard<std::mutex> lock(m.rate_lock);
    for (double r : m.thread_rates) {
      // A rate of 0 means that thread has no measurement yet; a total without it would be too low,
      // so none is logged.
      if (r == 0) return;
      total += r;
    }
  }
  miner_log(LOG_PRIO_INFO, "Total: %s H/s", format_total_rate(total).c_str());
}

}  // namespace

// For index 1 of 4 the range is 0x3FFFFFFF, so the slice runs from 0x3FFFFFFF to 0x7FFFFFDE. The
// gap of 32 takes up the nonce that a scan hashes past its limit, before the next slice begins.
// thread_count must not be 0.
nonce_slice slice_of(int index, int thread_count) {
  const uint32_t range = 0xFFFFFFFFu / static_cast<uint32_t>(thread_count);
  const uint32_t i = static_cast<uint32_t>(index);
  return {range * i, range * (i + 1) - 32};
}

int64_t scan_budget(double seconds, double rate) {
  const int64_t budget = static_cast<int64_t>(seconds * rate);
  return budget <= 0 ? 64 : budget;
}

uint32_t scan_max_nonce(uint32_t nonce, int64_t budget, uint32_t end) {
  // The sum is formed in 64 bits because it can pass 32: nonce 0xFFFFFF00 with a budget of 750
  // would otherwise wrap to a small number.
  const int64_t max = static_cast<int64_t>(nonce) + budget;
  return max > static_cast<int64_t>(end) ? end : static_cast<uint32_t>(max);
}

MinerWork benchmark_work(uint32_t now) {
  MinerWork w;
  std::memset(w.data, 0x55, 76);
  w.data[68] = static_cast<uint8_t>(now >> 24);
  w.data[69] = static_cast<uint8_t>(now >> 16);
  w.data[70] = static_cast<uint8_t>(now >> 8);
  w.data[71] = static_cast<uint8_t>(now);
  w.blob_size = 76;
  return w;
}

std::string format_total_rate(double rate) {
  char text[64];
  std::snprintf(text, sizeof(text), rate < 1e6 ? "%.2f" : "%.0f", rate);
  return text;
}

void miner_thread(miner_state& m, miner_slot& slot) {
  const settings& s = m.opts;
  const int i = slot.index;
  const nonce_slice slice = slice_of(i, s.thread_count);
  std::atomic<uint64_t>& restart = m.restart_flags[i].value;

  if (!s.benchmark) setpriority(PRIO_PROCESS, 0, m.hashing_nice);
  // Threads are bound only when they spread evenly: 8 threads on 4 processors give two each, while
  // 6 stay unbound.
  if (s.processor_count > 1 && s.thread_count % s.processor_count == 0 && !s.quiet) {
    miner_log(LOG_PRIO_INFO, "Binding thread %d to cpu %d", i, i % s.processor_count);
    bind_to_cpu(i % s.processor_count);
  }

  MinerWork work;
  while (miner_run) {
    std::unique_lock<std::mutex> lock(m.current_work_lock);
    bool skip_scan = false;
    if (!s.stratum_active) {
      const bool keep = s.longpoll_active && std::time(nullptr) - m.current_work_time < LONGPOLL_WORK_SECONDS &&
                        work_nonce(work.data) < slice.end;
      if (!keep) {
        MinerWork fresh;
        if (s.benchmark) {
          fresh = benchmark_work(static_cast<uint32_t>(std::time(nullptr)));
        } else {
          // The lock stays held over the wait, so only one thread at a time asks for work.
          auto request = std::make_unique<WorkRequest>();
          request->kind = GET_WORK;
          request->requester = &slot;
          std::unique_ptr<MinerWork> answer;
          if (m.workio_slot.queue.push(request)) answer = slot.queue.pop();
          if (!answer) {
            miner_log(LOG_PRIO_ERROR, "work retrieval failed, exiting mining thread %d", i);
            break;
          }
          fresh = *answer;
        }
        // stratum_active is read again because json_rpc_call can turn it on while this thread
        // waits for its answer. The job is then stored with time 0 and the pass ends without
        // scanning it.
        m.replace_current_work(fresh, s.stratum_active ? 0 : static_cast<int64_t>(std::time(nullptr)));
        skip_scan = s.stratum_active;
      }
    }
    if (!skip_scan && s.stratum_active) {
      if (!wait_first_job(m, lock)) break;
      if (work_nonce(work.data) >= slice.end && same_job(work, m.current_work))
        take_stratum_job(m, m.current_work_time);
    }
    if (skip_scan || m.current_work.blob_size == 0) {
      lock.unlock();
      continue;
    }
    // A changed job starts at the beginning of this thread's slice; the same job goes on one past
    // the last nonce tried, so no nonce is repeated.
    if (!same_job(work, m.current_work)) {
      work = m.current_work;
      set_work_nonce(work.data, slice.start);
    } else {
      set_work_nonce(work.data, work_nonce(work.data) + 1);
    }
    const int64_t work_time = m.current_work_time;
    lock.unlock();
    if (m.workio_slot.queue.frozen()) break;

    // A flag left set would end the coming scan after its first hash.
    restart.store(0, std::memory_order_relaxed);

    double rate;
    {
      std::lock_guard<std::mutex> rate_lock(m.rate_lock);
      rate = m.thread_rates[i];
    }
    double seconds = STRATUM_SCAN_SECONDS;
    // Over HTTP the scan gets the time the job has left: fetched at 1000 with a scantime of 5, at
    // 1002 it has 3 seconds, which at 12.5 H/s is a budget of 37 hashes.
    if (!s.stratum_active)
      seconds = static_cast<double>(work_time + (s.longpoll_active ? LONGPOLL_SCAN_SECONDS : s.scantime) -
                                    static_cast<int64_t>(std::time(nullptr)));
    const uint32_t nonce = work_nonce(work.data);
    const uint32_t max_nonce = scan_max_nonce(nonce, scan_budget(seconds, rate), slice.end);

    uint64_t hashes_done = 0;
    const auto begin = std::chrono::steady_clock::now();
    const int found = cryptonight_scan(restart, work.data, work.blob_size, work.target, max_nonce, hashes_done);
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    if (elapsed.count() > 0) {
      rate = static_cast<double>(hashes_done) / (static_cast<double>(elapsed.count()) / 1e6);
      std::lock_guard<std::mutex> rate_lock(m.rate_lock);
      m.thread_rates[i] = rate;
    }
    if (!s.quiet)
      miner_log(LOG_PRIO_INFO, "thread %d: %lu hashes, %.2f H/s", i, static_cast<unsigned long>(hashes_done), rate);
    if (s.benchmark && i == s.thread_count - 1) log_benchmark_total(m);

    if (found && !s.benchmark) {
      auto request = std::make_unique<WorkRequest>();
      request->kind = SUBMIT_WORK;
      request->requester = &slot;
      // The share is a copy with the winning nonce in its blob, so this thread can go on changing
      // its own work.
      request->work = std::make_unique<MinerWork>(work);
      if (!m.workio_slot.queue.push(request)) break;
    }
  }
  slot.queue.freeze();
}

}  // namespace poolminer
