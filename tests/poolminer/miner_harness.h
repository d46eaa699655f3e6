// Runs the miner's threads on a miner_state against a fake pool, and stops them all again:
// miner_run cleared, restart flags raised, an empty item for the work-I/O thread, the queued
// shares made stale, and the stratum thread's connection dropped by the pool until that thread
// has ended.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "fake_pool.h"
#include "foundation/bounded_join.h"
#include "foundation/time_scale.h"
#include "poolminer/hashing.h"
#include "poolminer/state.h"
#include "poolminer/workio.h"

namespace poolminer_tests {

class miner_harness {
public:
  explicit miner_harness(int threads = 1) : m_state(std::make_unique<poolminer::miner_state>()) {
    auto& s = m_state->opts;
    s.thread_count = threads;
    s.processor_count = 1;
    s.quiet = true;
    s.retry_pause = 1;
    s.user = "wallet-address";
    s.pass = "x";
    s.userpass = "wallet-address:x";
    s.json_rpc2_mode = true;
    // stop() drops the pool's connection, which the stratum thread notices at once; a busy
    // host may leave the pool without a line for longer than a few seconds.
    m_state->stratum.idle_timeout = 30;
    m_state->hashing_nice = 0;  // a busy host would starve the lowest priority
  }
  ~miner_harness() { stop(); }

  poolminer::miner_state& state() { return *m_state; }

  void start() {
    auto& m = *m_state;
    poolminer::miner_run = 1;
    m.allocate_thread_arrays();
    m.workio_slot.thread = std::thread([&m, this] {
      poolminer::workio_thread(m);
      m_workio_done = true;
    });
    if (m.opts.stratum_allowed) {
      m.stratum_slot.thread = std::thread([&m, this] {
        poolminer::stratum_thread(m);
        m_stratum_done = true;
      });
      if (m.opts.stratum_active) m.stratum_slot.queue.push(std::make_unique<std::string>(*m.opts.url));
    }
    for (auto& slot : m.miner_slots) {
      poolminer::miner_slot* p = slot.get();
      slot->thread = std::thread([&m, p] { poolminer::miner_thread(m, *p); });
    }
    m_started = true;
  }

  // Joins the hashing threads and then the work-I/O thread, as start-up does.
  void join_workers() {
    for (auto& slot : m_state->miner_slots) join_within(slot->thread, "a hashing thread");
    join_within(m_state->workio_slot.thread, "the work thread");
  }

  bool workio_done() const { return m_workio_done; }
  bool stratum_done() const { return m_stratum_done; }

  // pool: the stratum pool whose connection is dropped until the stratum thread ends.
  void stop(fake_stratum_pool* pool = nullptr) {
    if (!m_started) return;
    m_started = false;
    auto& m = *m_state;
    poolminer::miner_run = 0;
    poolminer::restart_all_threads(m);
    m.workio_slot.queue.push(std::unique_ptr<poolminer::WorkRequest>());
    for (auto& slot : m.miner_slots)
      if (slot->thread.joinable()) slot->thread.join();
    // The shares still queued are of no use now. Stale, they are dropped at once; otherwise each
    // costs the work-I/O thread another hash for its submit, a second under ThreadSanitizer,
    // and at the easiest target the hashing threads queue dozens.
    {
      std::lock_guard<std::mutex> lock(m.current_work_lock);
      poolminer::MinerWork gone = m.current_work;
      for (size_t i = 4; i < 36; ++i) gone.data[i] ^= 0xFF;
      m.replace_current_work(gone, m.current_work_time);
    }
    join_workers();
    if (m.stratum_slot.thread.joinable()) {
      if (!m_stratum_done) m.stratum_slot.queue.push(std::unique_ptr<std::string>());
      const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
      while (!m_stratum_done) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the stratum thread still runs a minute after the stop";
          std::abort();  // it cannot be joined, so the program cannot go on
        }
        if (pool) pool->drop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      m.stratum_slot.thread.join();
    }
    poolminer::miner_run = 1;
  }

private:
  std::unique_ptr<poolminer::miner_state> m_state;
  std::atomic<bool> m_workio_done{false};
  std::atomic<bool> m_stratum_done{false};
  bool m_started = false;
};

}  // namespace poolminer_tests
