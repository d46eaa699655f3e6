// The built-in miner's hash rate on one thread and on every hardware thread, against the slow
// hash called in a plain loop. Reported as counters:
//   scaling       = rate on N threads / (N x rate on one thread)   (aim: 0.85 or more, idle host)
//   miner_vs_loop = rate of the miner on one thread / rate of the loop   (aim: 0.95 or more)
// The *_cpu forms count hashes per second of CPU time the hashing threads got (scaling_cpu: per
// thread on N threads / on one thread): they leave out the time the threads waited for a
// processor on a busy host, though not what other work does to the caches. The *_median forms
// take each ratio within one round and report the median round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <time.h>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/miner.h"
#include "core/miner_test_support.h"
#include "hash_rate.h"
#include "misc_log.h"

namespace {

using namespace std::chrono_literals;

constexpr auto warm_up = 500ms;
constexpr auto window = 2s;
// The loop, the miner on one thread and on all of them are taken in turns, round after round.
// On a shared host the speed of a core swings within seconds, so each ratio is also taken per
// round (its parts measured next to each other) and reported as the median over the rounds.
constexpr int rounds = 7;


// Templates that no hash meets in practice, so the threads never leave the hash loop.
class unreachable_handler : public dravenholt::i_miner_handler {
public:
  bool handle_block_found(dravenholt::block&) override { return false; }
  bool get_block_template(dravenholt::block& b, const dravenholt::account_public_address&,
                          dravenholt::difficulty_type& diffic, uint64_t& height, const dravenholt::blobdata&) override {
    b = test::template_block({});
    diffic = UINT64_MAX;
    height = 7;
    return true;
  }
};

dravenholt::account_public_address new_address() {
  dravenholt::account_public_address a;
  crypto::secret_key sec;
  crypto::generate_keys(a.m_spend_public_key, sec);
  crypto::generate_keys(a.m_view_public_key, sec);
  return a;
}

using bench::cpu_seconds;
using bench::rates;

// The rate the miner reports over the window, after its threads have warmed up. The process's
// CPU time in the window is the mining threads': the calling thread sleeps.
rates miner_rate(unsigned threads) {
  unreachable_handler handler;
  dravenholt::miner m(&handler);
  boost::thread_attributes attrs;
  attrs.set_stack_size(dravenholt::miner::thread_stack_size);
  if (!m.start(new_address(), threads, attrs)) return {};
  std::this_thread::sleep_for(warm_up);
  m.merge_hr();
  const auto begin = std::chrono::steady_clock::now();
  const double cpu_begin = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  std::this_thread::sleep_for(window);
  m.merge_hr();
  const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_begin;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  rates r;
  r.wall = static_cast<double>(m.get_speed());
  r.cpu = cpu > 0 ? r.wall * wall / cpu : 0;
  m.stop();
  return r;
}

rates loop_rate() {
  const dravenholt::blobdata blob = dravenholt::get_block_hashing_blob(test::template_block({}));
  return bench::slow_hash_loop_rate(blob.data(), blob.size(), window);
}

void miner_hash_rate(benchmark::State& state) {
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, -1);
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  using bench::ratio;
  rates loop, one, all;
  std::vector<double> vs_loop, scaling;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      const rates l = loop_rate(), o = miner_rate(1), a = miner_rate(n);
      vs_loop.push_back(ratio(o.wall, l.wall));
      scaling.push_back(ratio(a.wall, n * o.wall));
      loop.keep_best(l);
      one.keep_best(o);
      all.keep_best(a);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  state.counters["scaling_median"] = median(scaling);
  state.counters["miner_vs_loop_median"] = median(vs_loop);
  bench::report_rates(state, n, loop, one, all);
}
BENCHMARK(miner_hash_rate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
