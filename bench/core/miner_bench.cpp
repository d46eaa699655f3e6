// The built-in miner's hash rate on one thread and on every hardware thread, against the slow
// hash called in a plain loop. Reported as counters:
//   scaling       = rate on N threads / (N x rate on one thread)   (aim: 0.85 or more, idle host)
//   miner_vs_loop = rate of the miner on one thread / rate of the loop   (aim: 0.95 or more)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/miner.h"
#include "misc_log.h"

namespace {

using namespace std::chrono_literals;

constexpr auto warm_up = 500ms;
constexpr auto window = 2s;
// Each rate is the best of its rounds, the one and the loop taken in turns: on a shared host
// that is the closest to what the host gives when nothing else runs.
constexpr int rounds = 3;

dravenholt::block template_block() {
  dravenholt::block b;
  b.major_version = 1;
  b.timestamp = 1425168608;
  b.miner_tx.version = 1;
  dravenholt::txin_gen gen;
  gen.height = 7;
  b.miner_tx.vin.push_back(gen);
  return b;
}

// Templates that no hash meets in practice, so the threads never leave the hash loop.
class unreachable_handler : public dravenholt::i_miner_handler {
public:
  bool handle_block_found(dravenholt::block&) override { return false; }
  bool get_block_template(dravenholt::block& b, const dravenholt::account_public_address&,
                          dravenholt::difficulty_type& diffic, uint64_t& height, const dravenholt::blobdata&) override {
    b = template_block();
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

// Hashes per second the miner reports over the window, after its threads have warmed up.
double miner_rate(unsigned threads) {
  unreachable_handler handler;
  dravenholt::miner m(&handler);
  boost::thread_attributes attrs;
  attrs.set_stack_size(dravenholt::miner::thread_stack_size);
  if (!m.start(new_address(), threads, attrs)) return 0;
  std::this_thread::sleep_for(warm_up);
  m.merge_hr();
  std::this_thread::sleep_for(window);
  m.merge_hr();
  const double rate = static_cast<double>(m.get_speed());
  m.stop();
  return rate;
}

// On a thread of its own, like a mining thread, with a scratchpad as fresh as theirs.
double loop_rate() {
  double rate = 0;
  std::thread([&rate] {
    const dravenholt::blobdata blob = dravenholt::get_block_hashing_blob(template_block());
    crypto::hash h;
    crypto::cn_slow_hash(blob.data(), blob.size(), h);  // the scratchpad
    size_t hashes = 0;
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + window;
    auto now = begin;
    while (now < end) {
      crypto::cn_slow_hash(blob.data(), blob.size(), h);
      benchmark::DoNotOptimize(h);
      ++hashes;
      now = std::chrono::steady_clock::now();
    }
    rate = static_cast<double>(hashes) / std::chrono::duration<double>(now - begin).count();
  }).join();
  return rate;
}

void miner_hash_rate(benchmark::State& state) {
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, -1);
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  double loop = 0, one = 0, all = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      loop = std::max(loop, loop_rate());
      one = std::max(one, miner_rate(1));
      all = std::max(all, miner_rate(n));
    }
  }
  state.counters["threads"] = n;
  state.counters["loop_hps"] = loop;
  state.counters["miner_1_hps"] = one;
  state.counters["miner_N_hps"] = all;
  state.counters["scaling"] = one > 0 ? all / (n * one) : 0;
  state.counters["miner_vs_loop"] = loop > 0 ? one / loop : 0;
}
BENCHMARK(miner_hash_rate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
