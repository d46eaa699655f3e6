// CryptoNight speed on one thread, on both paths, beside the memory-latency floor of its main loop.
//
// BM_cn_main_loop_floor does only what the main loop cannot avoid: per iteration a 16-byte load
// and store at an address taken from the running value, then a second 16-byte load and store at
// an address taken from the first load. No AES, no multiply. Compare a path's time per hash
// with it: the slow hash can never beat it on this machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "crypto/hash.h"
#include "crypto/slow_hash.h"

namespace {

const std::string k_input = "Dravenholt block hashing blob, 76 bytes or so, with a nonce at byte 39.....";

// Hashes with the nonce bytes changed each time, as a miner would.
template <void (*hash_fn)(const void*, size_t, crypto::hash&)>
void run_hashes(benchmark::State& state) {
  std::string blob = k_input;
  crypto::hash out;
  hash_fn(blob.data(), blob.size(), out);  // the thread's scratchpad exists before timing
  const size_t before = crypto::get_slow_hash_scratchpad_stats().allocations;
  uint32_t nonce = 0;
  for (auto _ : state) {
    ++nonce;
    std::memcpy(&blob[39], &nonce, sizeof(nonce));
    hash_fn(blob.data(), blob.size(), out);
    benchmark::DoNotOptimize(out);
  }
  const size_t allocations = crypto::get_slow_hash_scratchpad_stats().allocations - before;
  state.counters["hashes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs/hash"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void BM_cn_slow_hash_aesni(benchmark::State& state) {
  if (!crypto::check_aes_hw()) {
    state.SkipWithError("no AES instructions on this processor");
    return;
  }
  run_hashes<crypto::cn_slow_hash_aesni>(state);
}
BENCHMARK(BM_cn_slow_hash_aesni)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cn_slow_hash_soft(benchmark::State& state) { run_hashes<crypto::cn_slow_hash_soft>(state); }
BENCHMARK(BM_cn_slow_hash_soft)->Unit(benchmark::kMillisecond)->UseRealTime();

// The public entry point, whichever path the processor picks.
void BM_cn_slow_hash(benchmark::State& state) { run_hashes<crypto::cn_slow_hash>(state); }
BENCHMARK(BM_cn_slow_hash)->Unit(benchmark::kMillisecond)->UseRealTime();

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

void BM_cn_main_loop_floor(benchmark::State& state) {
  crypto::hash out;
  crypto::cn_slow_hash(k_input.data(), k_input.size(), out);  // leaves the pad full of hash data
  uint8_t* pad = crypto::slow_hash_scratchpad();              // the same 2 MiB buffer the hash uses
  uint64_t a0 = load64(out.data), a1 = load64(out.data + 8);
  uint64_t b0 = load64(out.data + 16), b1 = load64(out.data + 24);
  for (auto _ : state) {
    for (size_t i = 0; i < crypto::CN_ITERATIONS; ++i) {
      uint8_t* pj = pad + (a0 & crypto::CN_BLOCK_MASK);
      const uint64_t x0 = load64(pj) ^ a0;  // stands in for the AES round with key a
      const uint64_t x1 = load64(pj + 8) ^ a1;
      store64(pj, x0 ^ b0);
      store64(pj + 8, x1 ^ b1);
      b0 = x0;
      b1 = x1;
      uint8_t* pk = pad + (x0 & crypto::CN_BLOCK_MASK);
      const uint64_t y0 = load64(pk);
      const uint64_t y1 = load64(pk + 8);
      a0 += x1;  // stands in for the product added to a
      a1 += x0;
      store64(pk, a0);
      store64(pk + 8, a1);
      a0 ^= y0;
      a1 ^= y1;
    }
    benchmark::DoNotOptimize(a0);
    benchmark::DoNotOptimize(a1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_cn_main_loop_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Taking the thread's scratchpad after the first hash: no allocation, only a thread-local read.
void BM_slow_hash_scratchpad(benchmark::State& state) {
  benchmark::DoNotOptimize(crypto::slow_hash_scratchpad());
  const size_t before = crypto::get_slow_hash_scratchpad_stats().allocations;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::slow_hash_scratchpad());
  const size_t allocations = crypto::get_slow_hash_scratchpad_stats().allocations - before;
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_slow_hash_scratchpad);

}  // namespace
