/*
 * Times two chain rules, the test of a hash against a difficulty and the computation of the next
 * difficulty, on seeded input prepared before the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "dravenholt_core/difficulty.h"

namespace {

// The miner tests every hash it computes; most are refused after the first multiplication.
void rules_check_hash(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::vector<crypto::hash> hashes(1024);
  for (auto& h : hashes)
    for (auto& b : h.data) b = static_cast<unsigned char>(rng());
  const dravenholt::difficulty_type difficulty = static_cast<dravenholt::difficulty_type>(state.range(0));
  size_t i = 0;
  // The mask wraps the index because 1024 is a power of two: round 1024 takes hash 0 again.
  for (auto _ : state) benchmark::DoNotOptimize(dravenholt::check_hash(hashes[i++ & 1023], difficulty));
}
BENCHMARK(rules_check_hash)->Arg(1)->Arg(1000000)->Arg(INT64_MAX);

void rules_next_difficulty(benchmark::State& state) {
  std::vector<uint64_t> timestamps;
  std::vector<dravenholt::difficulty_type> cumulative;
  std::mt19937_64 rng(2);
  for (uint64_t i = 0; i < 735; ++i) {
    // The jitter of 0 to 199 exceeds the spacing of 120, so a timestamp can precede its neighbour
    // by up to 79.
    timestamps.push_back(1000000 + i * 120 + rng() % 200);
    cumulative.push_back(i * 50000);
  }
  for (auto _ : state) benchmark::DoNotOptimize(dravenholt::next_difficulty(timestamps, cumulative));
}
BENCHMARK(rules_next_difficulty);

}  // namespace
