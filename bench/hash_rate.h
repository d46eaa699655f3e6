// Hash-rate measuring shared by the miner benchmarks: a rate in wall and CPU time, the slow
// hash in a plain loop as the yardstick, and the counters every miner benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#include "crypto/hash.h"

namespace bench {

struct rates {
  double wall = 0;  // hashes per second
  double cpu = 0;   // hashes per second of CPU time

  void keep_best(const rates& r) {
    wall = std::max(wall, r.wall);
    cpu = std::max(cpu, r.cpu);
  }
};

inline double cpu_seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// cn_slow_hash of one blob over and over for the window, on a thread of its own like a mining
// thread, with a scratchpad as fresh as theirs.
inline rates slow_hash_loop_rate(const void* data, size_t size, std::chrono::steady_clock::duration window) {
  rates r;
  std::thread([&] {
    crypto::hash h;
    crypto::cn_slow_hash(data, size, h);  // the scratchpad
    size_t hashes = 0;
    const double cpu_begin = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + window;
    auto now = begin;
    while (now < end) {
      crypto::cn_slow_hash(data, size, h);
      benchmark::DoNotOptimize(h);
      ++hashes;
      now = std::chrono::steady_clock::now();
    }
    r.wall = static_cast<double>(hashes) / std::chrono::duration<double>(now - begin).count();
    r.cpu = static_cast<double>(hashes) / (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_begin);
  }).join();
  return r;
}

// The loop, the miner on one thread and on `threads` threads (best of the rounds each).
inline void report_rates(benchmark::State& state, unsigned threads, const rates& loop, const rates& one,
                         const rates& all) {
  state.counters["threads"] = threads;
  state.counters["loop_hps"] = loop.wall;
  state.counters["miner_1_hps"] = one.wall;
  state.counters["miner_N_hps"] = all.wall;
  state.counters["scaling"] = ratio(all.wall, threads * one.wall);
  state.counters["miner_vs_loop"] = ratio(one.wall, loop.wall);
  state.counters["scaling_cpu"] = ratio(all.cpu, one.cpu);  // already per thread
  state.counters["miner_vs_loop_cpu"] = ratio(one.cpu, loop.cpu);
}

}  // namespace bench
