// Random outputs for a wallet's rings: what one request of ten amounts costs the node, the
// chain lock held throughout.
#include <benchmark/benchmark.h>

#include "chain/chain_fixture.h"

namespace {

using namespace chain_test;

// A chain of 301 blocks: 1500 outputs of RING_AMOUNT, of which the 1205 of blocks 1 to 241 are
// deep enough to be handed out.
struct mixing_chain {
  mixing_chain() { f.grow(300); }
  chain_fixture f;
};

mixing_chain& shared() {
  static mixing_chain c;
  return c;
}

// Ten amounts of 100 outputs each. The fixture mints one amount only, so the request names
// RING_AMOUNT ten times; each repeat is drawn on its own, as a distinct amount would be.
void chain_random_outs_10_amounts_100_outs(benchmark::State& state) {
  const test_chain& chain = shared().f.m_chain;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request req;
  req.amounts.assign(10, RING_AMOUNT);
  req.outs_count = 100;
  for (auto _ : state) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response res;
    if (!chain.get_random_outs_for_amounts(req, res) || res.outs.size() != 10 || res.outs.back().outs.size() != 100)
      state.SkipWithError("request failed");
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(chain_random_outs_10_amounts_100_outs)->Unit(benchmark::kMicrosecond);

}  // namespace
