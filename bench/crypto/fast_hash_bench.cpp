// Throughput of the fast hash (Keccak-256) and the tree hash.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/hash.h"

namespace {

// The size must be at least 1, because the loop writes the first input byte.
void fast_hash(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> input(size);
  for (size_t i = 0; i < size; ++i) input[i] = static_cast<unsigned char>(i * 131);
  crypto::hash out;
  for (auto _ : state) {
    crypto::cn_fast_hash(input.data(), input.size(), out);
    benchmark::DoNotOptimize(out);
    input[0] = out.data[0];  // chain the calls so none can be skipped
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(fast_hash)->Arg(32)->Arg(1024)->Arg(64 * 1024);

void tree_hash(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<crypto::hash> hashes(count);
  // Each leaf is the hash of its own index, which makes the leaves distinct and the same on every
  // run of one platform.
  for (size_t i = 0; i < count; ++i) hashes[i] = crypto::cn_fast_hash(&i, sizeof(i));
  crypto::hash root;
  for (auto _ : state) {
    crypto::tree_hash(hashes.data(), count, root);
    benchmark::DoNotOptimize(root);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
}
// Both counts lie just above a power of two, 8 + 1 and 1024 + 2, so the leaves do not pair up
// evenly all the way to the root.
BENCHMARK(tree_hash)->Arg(9)->Arg(1026);

}  // namespace
