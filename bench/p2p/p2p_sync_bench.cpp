// Synchronising a chain over loopback: a fresh node dials a peer that holds the chain and
// downloads it through the P2P node and the synchronisation protocol, with 1, 2, 4, 8 and one
// per hardware thread verifier threads hashing its batches, against the same blocks handed to a
// fresh core one by one on one thread, and beside the hashes alone on the same numbers of
// threads. vs_import is a rate over that import's rate.
// DRAVENHOLT_BENCH_BLOCKS sets the chain length (2000 by default).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/work_pool.h"
#include "p2p/full_node.h"

namespace {

using namespace p2p_full_nodes;

size_t chain_blocks() {
  const char* text = std::getenv("DRAVENHOLT_BENCH_BLOCKS");
  return text ? static_cast<size_t>(std::strtoul(text, nullptr, 10)) : 2000;
}

// The peer holding the chain, mined once for all runs.
full_node& source() {
  static std::unique_ptr<full_node> node = [] {
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, 0);
    auto n = std::make_unique<full_node>();
    n->mine(chain_blocks());
    return n;
  }();
  return *node;
}

// Blocks per second of the one-thread import, for the syncs' ratio (it runs first).
double g_import_rate = 0;

void BM_import_through_the_core(benchmark::State& state) {
  full_node& from = source();
  std::vector<blobdata> blobs;
  for (uint64_t h = 1; h < from.c.get_current_blockchain_height(); ++h) {
    block b;
    from.c.get_block_by_hash(from.c.get_block_id_by_height(h), b);
    blobs.push_back(block_to_blob(b));
  }
  // Only the import itself: the node's start and end take a few milliseconds against minutes.
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    state.PauseTiming();
    auto to = std::make_unique<full_node>();
    state.ResumeTiming();
    for (const blobdata& blob : blobs) {
      block_verification_context bvc;
      to->c.handle_incoming_block(blob, bvc, false);
    }
    if (to->c.get_current_blockchain_height() != from.c.get_current_blockchain_height())
      state.SkipWithError("not all blocks taken");
    state.PauseTiming();
    to.reset();
    state.ResumeTiming();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  g_import_rate = static_cast<double>(state.iterations() * blobs.size()) / seconds;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blobs.size()));
}
BENCHMARK(BM_import_through_the_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The proofs of work alone on a pool of Arg threads: the most the verifier threads can give,
// bound by the cores and by the 2 MiB scratchpad each hash roams in the shared cache.
void BM_hashes_on_the_pool(benchmark::State& state) {
  full_node& from = source();
  std::vector<block> blocks;
  for (uint64_t h = 1; h < from.c.get_current_blockchain_height(); ++h) {
    blocks.emplace_back();
    from.c.get_block_by_hash(from.c.get_block_id_by_height(h), blocks.back());
  }
  // The processor time of a hash on its own thread: unlike the wall-clock rate it does not grow
  // when other programs take the cores, only when the hashes slow each other (cache, memory).
  std::atomic<int64_t> thread_ns{0};
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    tools::work_pool pool(static_cast<size_t>(state.range(0)));
    std::vector<tools::work_pool::result<crypto::hash>> hashes;
    for (size_t i = 0; i < blocks.size(); ++i)
      hashes.push_back(pool.submit([&blocks, &thread_ns, i] {
        const int64_t before = thread_cpu_ns();
        const crypto::hash h = get_block_longhash(blocks[i], i + 1);
        thread_ns += thread_cpu_ns() - before;
        return h;
      }));
    for (auto& h : hashes) benchmark::DoNotOptimize(h.get());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  state.counters["threads"] = static_cast<double>(state.range(0));
  state.counters["cpu_ms_per_hash"] =
      static_cast<double>(thread_ns.load()) / 1e6 / static_cast<double>(state.iterations() * blocks.size());
  if (g_import_rate > 0)
    state.counters["vs_import"] = static_cast<double>(state.iterations() * blocks.size()) / seconds / g_import_rate;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks.size()));
}

// 1, 2, 4, 8 and one per hardware thread.
void thread_counts(benchmark::internal::Benchmark* b) {
  std::set<int> counts = {1, 2, 4, 8, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};
  for (int t : counts) b->Arg(t);
}
BENCHMARK(BM_hashes_on_the_pool)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Arg: the verifier threads of the node that synchronises.
void BM_sync_over_loopback(benchmark::State& state) {
  full_node& from = source();
  const uint64_t target = from.c.get_current_blockchain_height();
  const size_t threads = static_cast<size_t>(state.range(0));
  const auto started = std::chrono::steady_clock::now();
  double paused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto pause_start = std::chrono::steady_clock::now();
    auto to = std::make_unique<full_node>(std::vector<std::string>{"--add-priority-node=" + from.address()});
    if (!to->protocol.set_verifier_threads(threads)) state.SkipWithError("the verifier threads had started");
    paused += std::chrono::duration<double>(std::chrono::steady_clock::now() - pause_start).count();
    state.ResumeTiming();
    to->p2p_node.connections_maker();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (to->c.get_current_blockchain_height() < target && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (to->c.get_current_blockchain_height() != target) state.SkipWithError("the chain did not arrive");
    state.PauseTiming();
    const auto end_start = std::chrono::steady_clock::now();
    to.reset();
    paused += std::chrono::duration<double>(std::chrono::steady_clock::now() - end_start).count();
    state.ResumeTiming();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - paused;
  const double rate = static_cast<double>(state.iterations() * (target - 1)) / seconds;
  state.counters["threads"] = static_cast<double>(threads);
  if (g_import_rate > 0) state.counters["vs_import"] = rate / g_import_rate;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (target - 1)));
}
BENCHMARK(BM_sync_over_loopback)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
