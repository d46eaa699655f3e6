// Refresh speed over a chain of one-output coinbase blocks, one output in ten the wallet's, against
// the rate that one key derivation and one one-time key per transaction allow on this machine.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "canned_node.h"
#include "misc_log.h"
#include "wallet/wallet2.h"

namespace {

using namespace dravenholt;
using wallet_bench::canned_node;

constexpr size_t chain_blocks = 3000;
constexpr size_t owned_every = 10;

struct setup {
  setup() {
    // The wallet's log lines would only measure the console.
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, -1);
    owner.generate();
    node = std::make_unique<canned_node>(owner, chain_blocks, owned_every);
  }
  account_base owner;
  std::unique_ptr<canned_node> node;
};

// CPU seconds of the calling thread: on a shared machine steadier than the wall clock, though
// blind to the time the wallet waits for the node.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

setup& the_setup() {
  static setup s;
  return s;
}

// Seconds for one key derivation and one one-time key per transaction of the chain: what a
// refresh would take if a block cost nothing else.
double derivation_pass_seconds() {
  const setup& s = the_setup();
  const account_keys& keys = s.owner.get_keys();
  const auto start = std::chrono::steady_clock::now();
  for (const crypto::public_key& tx_key : s.node->tx_keys()) {
    crypto::key_derivation derivation;
    crypto::public_key out_key;
    benchmark::DoNotOptimize(crypto::generate_key_derivation(tx_key, keys.m_view_secret_key, derivation));
    benchmark::DoNotOptimize(crypto::derive_public_key(derivation, 0, keys.m_account_address.m_spend_public_key, out_key));
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_derivation_bound(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) seconds += derivation_pass_seconds();
  state.counters["blocks_per_s"] = the_setup().node->tx_keys().size() * state.iterations() / seconds;
}
BENCHMARK(BM_derivation_bound)->Unit(benchmark::kMillisecond);

// A whole refresh from the genesis block to the top per iteration. Each iteration also times one
// derivation pass outside the measured time, so that both rates come from the same moments of a
// shared machine; their ratio is the figure that counts.
void BM_refresh(benchmark::State& state) {
  setup& s = the_setup();
  tools::wallet2 wallet;
  wallet.get_account() = s.owner;
  wallet.init(s.node->address(), 24400);
  double refresh_seconds = 0, bound_seconds = 0, refresh_cpu = 0, bound_cpu = 0;
  uint64_t blocks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    wallet.clear();
    const double bound_cpu_start = thread_cpu_seconds();
    bound_seconds += derivation_pass_seconds();
    bound_cpu += thread_cpu_seconds() - bound_cpu_start;
    state.ResumeTiming();
    const double cpu_start = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    uint64_t fetched = 0;
    wallet.refresh(fetched);
    refresh_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    refresh_cpu += thread_cpu_seconds() - cpu_start;
    blocks += fetched;
    if (fetched != s.node->blocks() || wallet.balance() != s.node->owned() * canned_node::coinbase_amount) {
      state.SkipWithError("the refresh did not take in the chain");
      return;
    }
  }
  const double rate = blocks / refresh_seconds;
  const double bound = s.node->tx_keys().size() * state.iterations() / bound_seconds;
  state.counters["blocks_per_s"] = rate;
  state.counters["derivation_bound_blocks_per_s"] = bound;
  state.counters["ratio"] = rate / bound;
  state.counters["cpu_ratio"] = bound_cpu / refresh_cpu;
}
BENCHMARK(BM_refresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
