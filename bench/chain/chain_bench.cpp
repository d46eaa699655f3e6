#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "chain/chain_fixture.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"

namespace {

using namespace chain_test;

// A typical transaction: two inputs in rings of five, on a chain of 101 blocks.
struct typical {
  typical() {
    f.grow(100);
    tx = f.spend({10, 150}, 5, 1000000);
    prefix_hash = get_transaction_prefix_hash(tx);
    std::vector<crypto::public_key> keys;
    f.m_chain.get_outs(RING_AMOUNT, keys);
    for (const txin_variant& in : tx.vin) {
      const txin_to_key& key_in = boost::get<txin_to_key>(in);
      std::vector<uint64_t> absolute;
      relative_output_offsets_to_absolute(key_in.key_offsets, absolute);
      rings.emplace_back();
      for (uint64_t g : absolute) rings.back().push_back(keys.at(g));
    }
  }
  // The ring signatures alone, on rings resolved beforehand.
  bool signatures_only() const {
    bool ok = true;
    for (size_t i = 0; i < tx.vin.size(); ++i) {
      std::vector<const crypto::public_key*> ring;
      for (const auto& k : rings[i]) ring.push_back(&k);
      ok &= crypto::crypto_ops::check_ring_signature(prefix_hash, boost::get<txin_to_key>(tx.vin[i]).k_image,
                                                     ring.data(), ring.size(), tx.signatures[i].data());
    }
    return ok;
  }
  // What the pool calls for an arriving transaction: prefix hash, ring resolution, spent-image
  // lookups, signatures and the newest block's id.
  bool chain_check() const {
    uint64_t height = 0;
    crypto::hash id;
    return f.m_chain.check_tx_inputs(tx, height, id);
  }
  chain_fixture f;
  transaction tx;
  crypto::hash prefix_hash;
  std::vector<std::vector<crypto::public_key>> rings;
};

typical& shared() {
  static typical t;
  return t;
}

void chain_check_tx_inputs(benchmark::State& state) {
  typical& t = shared();
  for (auto _ : state)
    if (!t.chain_check()) state.SkipWithError("check failed");
}
BENCHMARK(chain_check_tx_inputs)->Unit(benchmark::kMicrosecond);

void chain_ring_signatures_only(benchmark::State& state) {
  typical& t = shared();
  for (auto _ : state)
    if (!t.signatures_only()) state.SkipWithError("check failed");
}
BENCHMARK(chain_ring_signatures_only)->Unit(benchmark::kMicrosecond);

// Both, interleaved in one run so that machine load hits them alike; the counter is the chain's
// own share on top of the signature checks, in percent.
void chain_bookkeeping_overhead(benchmark::State& state) {
  typical& t = shared();
  using clock = std::chrono::steady_clock;
  clock::duration chain{}, signatures{};
  for (auto _ : state) {
    auto start = clock::now();
    benchmark::DoNotOptimize(t.chain_check());
    auto middle = clock::now();
    benchmark::DoNotOptimize(t.signatures_only());
    chain += middle - start;
    signatures += clock::now() - middle;
  }
  const double c = std::chrono::duration<double>(chain).count();
  const double s = std::chrono::duration<double>(signatures).count();
  state.counters["overhead_pct"] = s > 0 ? (c / s - 1) * 100 : 0;
}
BENCHMARK(chain_bookkeeping_overhead)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
