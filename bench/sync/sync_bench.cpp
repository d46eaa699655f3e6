// Taking in a chain of 300 blocks: through the protocol handler's download (chain entry, batches
// of 200, intake with the miner paused) from a peer over an in-memory link, against the same
// blocks handed to the core one by one. Both pay the proof of work; the difference is the
// protocol's own cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sync/core_link.h"

namespace {

using namespace sync_test;

constexpr int CHAIN_BLOCKS = 300;

// The source node, mined once for all runs.
test_node& source() {
  static std::unique_ptr<test_node> node = [] {
    auto n = std::make_unique<test_node>();
    for (int i = 0; i < CHAIN_BLOCKS; ++i)
      if (!n->mine()) throw std::runtime_error("mining failed");
    return n;
  }();
  return *node;
}

void BM_import_through_the_core(benchmark::State& state) {
  test_node& from = source();
  std::vector<blobdata> blobs;
  for (uint64_t h = 1; h <= CHAIN_BLOCKS; ++h) {
    block b;
    from.c.get_block_by_hash(from.c.get_block_id_by_height(h), b);
    blobs.push_back(block_to_blob(b));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto to = std::make_unique<test_node>();
    state.ResumeTiming();
    for (const blobdata& blob : blobs) {
      block_verification_context bvc;
      to->c.handle_incoming_block(blob, bvc, false);
    }
    if (to->c.get_current_blockchain_height() != CHAIN_BLOCKS + 1) state.SkipWithError("not all blocks taken");
    state.PauseTiming();
    to.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * CHAIN_BLOCKS);
}
BENCHMARK(BM_import_through_the_core)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_download_through_the_protocol(benchmark::State& state) {
  test_node& from = source();
  for (auto _ : state) {
    state.PauseTiming();
    auto to = std::make_unique<test_node>();
    state.ResumeTiming();
    {
      core_link link(from, *to);
      link.handshake();
      link.pump();
    }
    if (to->c.get_current_blockchain_height() != CHAIN_BLOCKS + 1) state.SkipWithError("not all blocks taken");
    state.PauseTiming();
    to.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * CHAIN_BLOCKS);
}
BENCHMARK(BM_download_through_the_protocol)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
