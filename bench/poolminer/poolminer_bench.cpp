// The pool miner's hash rate: its nonce scan on one thread and on every hardware thread, against
// the node's cn_slow_hash called in a plain loop. Reported as counters:
//   scaling       = rate on N threads / (N x rate on one thread)   (aim: 0.85 or more, idle host)
//   miner_vs_loop = rate of the scan on one thread / rate of the loop   (aim: 1.0 or more)
// The *_cpu forms count hashes per second of CPU time the hashing threads got, which leaves out
// the time they waited for a processor on a busy host (though not what others do to the caches).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "hash_rate.h"
#include "poolminer/cryptonight.h"
#include "poolminer/state.h"
#include "poolminer/work.h"

namespace {

using namespace std::chrono_literals;

constexpr auto window = 3s;
// Each rate is the best of its rounds, the loop and the scans taken in turns: on a shared host
// that is the closest to what the host gives when nothing else runs.
constexpr int rounds = 3;

using bench::rates;

double thread_cpu_seconds() { return bench::cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

poolminer::MinerWork bench_job() {
  poolminer::MinerWork w;
  for (size_t i = 0; i < 76; ++i) w.data[i] = static_cast<uint8_t>(i * 13 + 5);
  w.blob_size = 76;  // a block hashing blob's usual size
  return w;          // target 0: no share ends a scan
}

// The miner's scan on `threads` threads, each on its own slice, stopped by the restart flags
// at the end of the window as a new job would stop it. Wall rates add up over the threads;
// the CPU form is the mean per thread.
rates scan_rate(unsigned threads) {
  std::vector<poolminer::restart_flag> flags(threads);
  std::vector<uint64_t> hashes(threads, 0);
  std::vector<double> cpu(threads, 0), wall(threads, 0);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      poolminer::MinerWork w = bench_job();
      poolminer::set_work_nonce(w.data, t * (0xFFFFFFFFu / threads));
      const double cpu_begin = thread_cpu_seconds();
      const auto begin = std::chrono::steady_clock::now();
      poolminer::cryptonight_scan(flags[t].value, w.data, w.blob_size, w.target, 0xFFFFFFFF, hashes[t]);
      wall[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      cpu[t] = thread_cpu_seconds() - cpu_begin;
    });
  }
  std::this_thread::sleep_for(window);
  for (auto& f : flags) f.value = 1;
  for (auto& w : workers) w.join();
  rates r;
  for (unsigned t = 0; t < threads; ++t) {
    r.wall += static_cast<double>(hashes[t]) / wall[t];
    r.cpu += static_cast<double>(hashes[t]) / cpu[t] / threads;
  }
  return r;
}

rates loop_rate() {
  const poolminer::MinerWork w = bench_job();
  return bench::slow_hash_loop_rate(w.data, w.blob_size, window);
}

void poolminer_hash_rate(benchmark::State& state) {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  rates loop, one, all;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      loop.keep_best(loop_rate());
      one.keep_best(scan_rate(1));
      all.keep_best(scan_rate(n));
    }
  }
  bench::report_rates(state, n, loop, one, all);
}
BENCHMARK(poolminer_hash_rate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
