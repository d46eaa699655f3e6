// Synchronising a chain over loopback: a fresh node dials a peer that holds the chain and
// downloads it through the P2P node and the synchronisation protocol, against the same blocks
// handed to a fresh core one by one. Both pay the proof of work; the ratio is the cost of the
// network path. DRAVENHOLT_BENCH_BLOCKS sets the chain length (2000 by default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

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

void BM_import_through_the_core(benchmark::State& state) {
  full_node& from = source();
  std::vector<blobdata> blobs;
  for (uint64_t h = 1; h < from.c.get_current_blockchain_height(); ++h) {
    block b;
    from.c.get_block_by_hash(from.c.get_block_id_by_height(h), b);
    blobs.push_back(block_to_blob(b));
  }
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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blobs.size()));
}
BENCHMARK(BM_import_through_the_core)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_sync_over_loopback(benchmark::State& state) {
  full_node& from = source();
  const uint64_t target = from.c.get_current_blockchain_height();
  for (auto _ : state) {
    state.PauseTiming();
    auto to = std::make_unique<full_node>(std::vector<std::string>{"--add-priority-node=" + from.address()});
    state.ResumeTiming();
    to->p2p_node.connections_maker();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (to->c.get_current_blockchain_height() < target && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (to->c.get_current_blockchain_height() != target) state.SkipWithError("the chain did not arrive");
    state.PauseTiming();
    to.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (target - 1)));
}
BENCHMARK(BM_sync_over_loopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
