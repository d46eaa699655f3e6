// Internal to the curve code: the four-lane vector bodies of the multiplications, chosen at
// run time, and the portable bodies they stand in for (exposed so that the tests can hold both
// to the same results on any machine).
//
// A vector body computes the same field values as the portable one, with the same formulas
// in the same order; only the limbs of intermediate results may differ.
#pragma once

#include <cstdint>

#include "crypto/crypto_ops.h"

namespace crypto {

// ge_base in the lane order of the vector bodies: for row r, entry j, limb i, the four
// lanes are the limbs of y-x, y+x, 2dxy and 2 (the cached form of an affine point).
extern const int32_t ge_base_lanes[32][8][10][4];

namespace simd {

// True when the processor and the operating system support AVX2. Cached after the first call.
bool have_avx2();

// h = sum e[i] 16^i B for signed digits, odd digits first, as ge_scalarmult_base does.
// Only callable when have_avx2().
void ge_scalarmult_base_avx2(ge_p3* h, const signed char e[64]);
// r = sum e[i] 16^i A for signed digits, top digit first, as ge_scalarmult does.
void ge_scalarmult_avx2(ge_p2* r, const signed char e[64], const ge_p3* A);
// r = sum over i of (aslide[i] A + bslide[i] Q) 2^i, for sliding-window digits (0 or odd,
// -15 .. 15), with qtable[m] = (2m+1) Q in cached lanes (Y-X, Y+X, 2dT, 2Z). Variable time.
void ge_double_scalarmult_avx2(ge_p2* r, const signed char aslide[256], const ge_p3* A,
                               const signed char bslide[256], const int32_t qtable[8][10][4]);

}  // namespace simd

void ge_scalarmult_base_portable(ge_p3* h, const unsigned char* a);
void ge_scalarmult_portable(ge_p2* r, const unsigned char* a, const ge_p3* A);
void ge_double_scalarmult_base_vartime_portable(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                                const unsigned char* b);
void ge_double_scalarmult_precomp_vartime_portable(ge_p2* r, const unsigned char* a,
                                                   const ge_p3* A, const unsigned char* b,
                                                   const ge_dsmp Bi);
int ge_in_prime_subgroup_vartime_portable(const ge_p3* p);

}  // namespace crypto
