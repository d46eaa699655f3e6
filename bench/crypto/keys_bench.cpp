// Key, derivation and signature-check costs, beside libsodium's scalar multiplications.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "crypto/crypto.h"

namespace {

using crypto::crypto_ops;

struct key_pair {
  crypto::public_key pub;
  crypto::secret_key sec;
};

// Keys are random and differ between runs. The benchmarks call this ahead of their loops, which
// keeps key generation out of the figures.
key_pair fresh_keys() {
  key_pair k;
  crypto_ops::generate_keys(k.pub, k.sec);
  return k;
}

void BM_secret_key_to_public_key(benchmark::State& state) {
  const key_pair k = fresh_keys();
  crypto::public_key pub;
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_ops::secret_key_to_public_key(k.sec, pub));
    // Nothing here reads pub, so the barrier stands in for a reader and keeps the store to it from
    // being dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_secret_key_to_public_key);

void BM_sodium_scalarmult_ed25519_base_noclamp(benchmark::State& state) {
  // A repeated sodium_init returns 1 and a failed one -1, so each benchmark can call it for itself
  // and test for a negative result.
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const key_pair k = fresh_keys();
  unsigned char pub[32];
  for (auto _ : state) {
    // The noclamp form takes the scalar as it is. Clamping would change its bits and multiply by
    // another number than secret_key_to_public_key does.
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base_noclamp(pub, k.sec.data));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_sodium_scalarmult_ed25519_base_noclamp);

void BM_generate_key_derivation(benchmark::State& state) {
  const key_pair a = fresh_keys();
  const key_pair b = fresh_keys();
  crypto::key_derivation derivation;
  for (auto _ : state) {
    // One pair's public key meets the other pair's secret key, as when two parties derive a shared
    // value.
    benchmark::DoNotOptimize(crypto_ops::generate_key_derivation(a.pub, b.sec, derivation));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_generate_key_derivation);

void BM_sodium_scalarmult_ed25519_noclamp(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const key_pair a = fresh_keys();
  const key_pair b = fresh_keys();
  unsigned char out[32];
  for (auto _ : state) {
    // The call also refuses points outside the prime-order subgroup, and that check is part of the
    // time. A generated public key is a multiple of the base point and passes.
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out, b.sec.data, a.pub.data));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_sodium_scalarmult_ed25519_noclamp);

// The same product as a derivation: the cofactor folded into the scalar, (8*b mod l)*A.
void BM_sodium_scalarmult_ed25519_noclamp_times_eight(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const key_pair a = fresh_keys();
  const key_pair b = fresh_keys();
  // Scalars are little-endian, so the first byte holds the 8 and the rest are zero.
  const unsigned char eight[32] = {8};
  unsigned char scaled[32], out[32];
  for (auto _ : state) {
    // Kept inside the loop so that the scalar product counts towards the cost. Reducing 8*b mod l
    // leaves the result unchanged because the point has order l.
    crypto_core_ed25519_scalar_mul(scaled, b.sec.data, eight);
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out, scaled, a.pub.data));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_sodium_scalarmult_ed25519_noclamp_times_eight);

void BM_check_signature(benchmark::State& state) {
  const key_pair k = fresh_keys();
  crypto::hash message = crypto::cn_fast_hash("message", 7);
  crypto::signature sig;
  crypto_ops::generate_signature(message, k.pub, k.sec, sig);
  for (auto _ : state) {
    bool ok = crypto_ops::check_signature(message, k.pub, sig);
    // A failed check is reported as an error, so the time of an early rejection cannot pass for
    // the cost of a full verification.
    if (!ok) state.SkipWithError("signature does not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_check_signature);

void BM_check_ring_signature(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<key_pair> members;
  std::vector<const crypto::public_key*> keys;
  for (std::size_t i = 0; i < size; ++i) members.push_back(fresh_keys());
  // Pointers are taken in a second loop, once members has its final size: a push_back that
  // reallocates would leave earlier ones dangling.
  for (const auto& m : members) keys.push_back(&m.pub);
  // The signer sits in the middle of the ring: index 0 of 1, 2 of 5, 8 of 16.
  const std::size_t index = size / 2;
  crypto::key_image image;
  // The image must come from the same member whose secret key signs below, or the ring signature
  // would not verify.
  crypto_ops::generate_key_image(members[index].pub, members[index].sec, image);
  crypto::hash message = crypto::cn_fast_hash("prefix", 6);
  std::vector<crypto::signature> sigs(size);
  crypto_ops::generate_ring_signature(message, image, keys.data(), size, members[index].sec, index,
                                      sigs.data());
  for (auto _ : state) {
    bool ok = crypto_ops::check_ring_signature(message, image, keys.data(), size, sigs.data());
    if (!ok) state.SkipWithError("ring signature does not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_check_ring_signature)->Arg(1)->Arg(5)->Arg(16);

}  // namespace
