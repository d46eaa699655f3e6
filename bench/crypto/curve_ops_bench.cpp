// Scalar multiplications of our curve code side by side with libsodium's, in one run.
// On a shared machine compare medians of interleaved repetitions:
//   crypto_bench --benchmark_filter=base --benchmark_repetitions=15
//                --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <random>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_simd.h"

using namespace crypto;

namespace {

typedef std::array<unsigned char, 32> bytes32;

// Reduced scalars, distinct per iteration so nothing is cached between runs.
struct inputs {
  std::array<bytes32, 64> scalars;
  std::array<bytes32, 64> points;  // in the prime-order subgroup, as libsodium requires
  inputs() {
    if (sodium_init() < 0) std::abort();
    std::mt19937_64 g(42);
    for (size_t i = 0; i < scalars.size(); ++i) {
      unsigned char wide[64];
      for (auto& b : wide) b = static_cast<unsigned char>(g());
      sc_reduce(wide);
      std::memcpy(scalars[i].data(), wide, 32);
      for (auto& b : wide) b = static_cast<unsigned char>(g());
      sc_reduce(wide);
      ge_p3 p;
      ge_scalarmult_base(&p, wide);
      ge_p3_tobytes(points[i].data(), &p);
    }
  }
};

const inputs& data() {
  static const inputs d;
  return d;
}

typedef void (*fixed_base_mult)(ge_p3*, const unsigned char*);
typedef void (*variable_base_mult)(ge_p2*, const unsigned char*, const ge_p3*);

template <fixed_base_mult mult>
void fixed_base(benchmark::State& state) {
  const auto& d = data();
  size_t i = 0;
  bytes32 out;
  for (auto _ : state) {
    ge_p3 p;
    mult(&p, d.scalars[i++ & 63].data());
    ge_p3_tobytes(out.data(), &p);
    benchmark::DoNotOptimize(out);
  }
}

// With check_subgroup the input is also refused outside the prime-order subgroup, as
// libsodium's variable-base call does: the like-for-like figure.
template <variable_base_mult mult, bool check_subgroup>
void variable_base(benchmark::State& state) {
  const auto& d = data();
  size_t i = 0;
  bytes32 out;
  for (auto _ : state) {
    ge_p3 p;
    ge_p2 r;
    const size_t k = i++ & 63;
    if (ge_frombytes_vartime(&p, d.points[k].data()) != 0 ||
        (check_subgroup && !ge_in_prime_subgroup_vartime(&p)))
      state.SkipWithError("decode");
    mult(&r, d.scalars[k].data(), &p);
    ge_tobytes(out.data(), &r);
    benchmark::DoNotOptimize(out);
  }
}

void fixed_base_ours(benchmark::State& state) { fixed_base<ge_scalarmult_base>(state); }
void variable_base_ours(benchmark::State& state) { variable_base<ge_scalarmult, false>(state); }
void variable_base_ours_checked(benchmark::State& state) { variable_base<ge_scalarmult, true>(state); }
// The portable bodies, which machines without AVX2 run.
void fixed_base_portable(benchmark::State& state) { fixed_base<ge_scalarmult_base_portable>(state); }
void variable_base_portable(benchmark::State& state) { variable_base<ge_scalarmult_portable, false>(state); }

void fixed_base_libsodium(benchmark::State& state) {
  const auto& d = data();
  size_t i = 0;
  bytes32 out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crypto_scalarmult_ed25519_base_noclamp(out.data(), d.scalars[i++ & 63].data()));
    benchmark::DoNotOptimize(out);
  }
}

void variable_base_libsodium(benchmark::State& state) {
  const auto& d = data();
  size_t i = 0;
  bytes32 out;
  for (auto _ : state) {
    const size_t k = i++ & 63;
    benchmark::DoNotOptimize(
        crypto_scalarmult_ed25519_noclamp(out.data(), d.scalars[k].data(), d.points[k].data()));
    benchmark::DoNotOptimize(out);
  }
}

// The routines the signatures spend their time in, for reference.
void double_scalarmult_base_ours(benchmark::State& state) {
  const auto& d = data();
  size_t i = 0;
  for (auto _ : state) {
    ge_p3 p;
    ge_p2 r;
    const size_t k = i++ & 63;
    ge_frombytes_vartime(&p, d.points[k].data());
    ge_double_scalarmult_base_vartime(&r, d.scalars[k].data(), &p, d.scalars[(k + 1) & 63].data());
    benchmark::DoNotOptimize(r);
  }
}

void hash_to_point_ours(benchmark::State& state) {
  const auto& d = data();
  size_t i = 0;
  for (auto _ : state) {
    ge_p2 r;
    ge_p1p1 m;
    ge_fromfe_frombytes_vartime(&r, d.scalars[i++ & 63].data());
    ge_mul8(&m, &r);
    benchmark::DoNotOptimize(m);
  }
}

}  // namespace

BENCHMARK(fixed_base_ours);
BENCHMARK(fixed_base_libsodium);
BENCHMARK(variable_base_ours);
BENCHMARK(variable_base_libsodium);
BENCHMARK(variable_base_ours_checked);
BENCHMARK(fixed_base_portable);
BENCHMARK(variable_base_portable);
BENCHMARK(double_scalarmult_base_ours);
BENCHMARK(hash_to_point_ours);
