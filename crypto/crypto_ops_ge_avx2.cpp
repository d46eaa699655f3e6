// Four-lane AVX2 bodies of the two constant-time multiplications and of the variable-time
// double multiplication.
//
// The point being built is one vector of four field elements (X, Y, Z, T), limb i of each in
// a 64-bit lane of v[i]; an addition or a doubling is then two four-way products with lane
// shuffles around them, instead of seven or eight scalar products. The formulas, their order
// and the digit schedules are those of the portable bodies, so the results are the same field
// values. The constant-time bodies choose table entries with masks over all eight
// candidates, and no branch or address depends on a digit; the double multiplication indexes
// its tables by digit, as it sees public scalars only.
#include "crypto/crypto_ops_simd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define AVX2_FUNCTION __attribute__((target("avx2")))

namespace crypto {
namespace simd {

namespace {

// Four field elements, lane l of v[i] holding limb i of element l (a value that fits 32 bits).
struct alignas(32) fe4 {
  __m256i v[10];
};

// The immediate of a lane permutation: lane 0 takes source lane a, lane 1 b, and so on. A macro,
// since unoptimised builds need a literal constant there.
#define LANES(a, b, c, d) ((a) | (b) << 2 | (c) << 4 | (d) << 6)

AVX2_FUNCTION inline __m256i lane_signs(int a, int b, int c, int d) {
  return _mm256_set_epi64x(-int64_t(d < 0), -int64_t(c < 0), -int64_t(b < 0), -int64_t(a < 0));
}

// (x ^ m) - m negates the lanes where m is all ones.
AVX2_FUNCTION inline __m256i negate_lanes(__m256i x, __m256i m) {
  return _mm256_sub_epi64(_mm256_xor_si256(x, m), m);
}

// Rounding carry of b bits from a into n; AVX2 has no 64-bit arithmetic shift, so the value
// is lifted by 2^62 (every column stays below 2^61 in magnitude) and the lift removed after.
template <int b>
AVX2_FUNCTION inline void carry(__m256i& a, __m256i& n) {
  const __m256i lift = _mm256_set1_epi64x((int64_t(1) << 62) + (int64_t(1) << (b - 1)));
  const __m256i unlift = _mm256_set1_epi64x(int64_t(1) << (62 - b));
  const __m256i c = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(a, lift), b), unlift);
  n = _mm256_add_epi64(n, c);
  a = _mm256_sub_epi64(a, _mm256_slli_epi64(c, b));
}

// The carry chain of fe_mul, lane by lane, into h.
AVX2_FUNCTION inline void carry_store(fe4& h, __m256i acc[10]) {
  carry<26>(acc[0], acc[1]);
  carry<26>(acc[4], acc[5]);
  carry<25>(acc[1], acc[2]);
  carry<25>(acc[5], acc[6]);
  carry<26>(acc[2], acc[3]);
  carry<26>(acc[6], acc[7]);
  carry<25>(acc[3], acc[4]);
  carry<25>(acc[7], acc[8]);
  carry<26>(acc[4], acc[5]);
  carry<26>(acc[8], acc[9]);
  {
    __m256i c = _mm256_setzero_si256();
    carry<25>(acc[9], c);
    // 19 c = 16 c + 2 c + c, exact in 64 bits
    const __m256i c19 =
        _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(c, 4), _mm256_slli_epi64(c, 1)), c);
    acc[0] = _mm256_add_epi64(acc[0], c19);
  }
  carry<26>(acc[0], acc[1]);
  for (int k = 0; k < 10; ++k) h.v[k] = acc[k];
}

// h = f * g lane by lane: the scalar product of fe_mul in each lane. 19 * g must fit in
// 32 bits (the multiplier reads the low half of each lane), so g's limbs may be at most
// three carried elements in magnitude; f's at most 2^30.
AVX2_FUNCTION void fe4_mul(fe4& h, const fe4& f, const fe4& g) {
  alignas(32) __m256i G[10], G19[10];
  const __m256i nineteen = _mm256_set1_epi64x(19);
  for (int j = 0; j < 10; ++j) {
    G[j] = g.v[j];
    G19[j] = _mm256_mul_epi32(g.v[j], nineteen);
  }
  __m256i acc[10];
  for (int k = 0; k < 10; ++k) acc[k] = _mm256_setzero_si256();
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    const __m256i fi = f.v[i];
    const __m256i fi2 = _mm256_add_epi64(fi, fi);
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      const __m256i a = ((i & 1) && (j & 1)) ? fi2 : fi;
      const __m256i b = (i + j >= 10) ? G19[j] : G[j];
      const int k = (i + j) % 10;
      acc[k] = _mm256_add_epi64(acc[k], _mm256_mul_epi32(a, b));
    }
  }
  carry_store(h, acc);
}

// h = f^2 lane by lane, with the 55 distinct products of fe_sq; lanes set in `twice` are
// doubled before the carries (so that 2 Z^2 comes out carried). f's limbs at most three
// carried elements in magnitude.
AVX2_FUNCTION void fe4_sq(fe4& h, const fe4& f, __m256i twice) {
  alignas(32) __m256i F[10], F2[10], F19[10], F38[10];
  for (int i = 0; i < 10; ++i) {
    F[i] = f.v[i];
    F2[i] = _mm256_add_epi64(f.v[i], f.v[i]);
    // 19 f and 38 f by shifts and adds, exact in 64 bits
    F19[i] = _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(f.v[i], 4), F2[i]), f.v[i]);
    F38[i] = _mm256_add_epi64(F19[i], F19[i]);
  }
  __m256i acc[10];
  for (int k = 0; k < 10; ++k) acc[k] = _mm256_setzero_si256();
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = i; j < 10; ++j) {
      // factor (i != j ? 2 : 1) * (i, j odd ? 2 : 1) * (i + j >= 10 ? 19 : 1), split so that
      // each operand fits in 32 bits
      const int factor = (i != j ? 2 : 1) * ((i & 1) && (j & 1) ? 2 : 1) * (i + j >= 10 ? 19 : 1);
      __m256i a, b;
      switch (factor) {
        case 1: a = F[i]; b = F[j]; break;
        case 2: a = F2[i]; b = F[j]; break;
        case 4: a = F2[i]; b = F2[j]; break;
        case 19: a = F[i]; b = F19[j]; break;
        case 38: a = F2[i]; b = F19[j]; break;
        default: a = F2[i]; b = F38[j]; break;  // 76, j odd
      }
      const int k = (i + j) % 10;
      acc[k] = _mm256_add_epi64(acc[k], _mm256_mul_epi32(a, b));
    }
  }
  for (int k = 0; k < 10; ++k) acc[k] = _mm256_add_epi64(acc[k], _mm256_and_si256(acc[k], twice));
  carry_store(h, acc);
}

// Points in these bodies are either (X, Y, Z, T) or, as addends, the cached lanes
// (Y-X, Y+X, 2dT, 2Z); an affine table point is the cached form with Z = 1.
typedef int32_t cached_lanes[10][4];

// t = entry |b| of an eight-entry table (entry m holding (m+1) Q), negated when b < 0; the
// neutral point for b = 0. Constant time: every entry is read and combined under masks.
// Limbs come in pairs: one 32-byte load holds limbs 2k and 2k+1 as eight 32-bit values.
AVX2_FUNCTION void select(fe4& t, const cached_lanes table[8], int b) {
  const unsigned int bnegative = static_cast<uint32_t>(b) >> 31;
  const unsigned int babs = static_cast<unsigned int>(b - ((-static_cast<int>(bnegative) & b) * 2));
  __m256i r[5];
  r[0] = _mm256_set_epi32(0, 0, 0, 0, 2, 0, 1, 1);  // the neutral point: (1, 1, 0, 2)
  for (int k = 1; k < 5; ++k) r[k] = _mm256_setzero_si256();
  for (unsigned int m = 0; m < 8; ++m) {
    uint32_t eq = (babs ^ (m + 1)) & 0xff;
    eq = (eq - 1) >> 31;  // 1 when babs == m + 1
    const __m256i mask = _mm256_set1_epi32(-static_cast<int32_t>(eq));
    const int32_t* e = &table[m][0][0];
    for (int k = 0; k < 5; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 8 * k));
      r[k] = _mm256_xor_si256(r[k], _mm256_and_si256(mask, _mm256_xor_si256(r[k], x)));
    }
  }
  // -Q: Y-X and Y+X swap, 2dT changes sign.
  const __m256i nmask = _mm256_set1_epi32(-static_cast<int32_t>(bnegative));
  const __m256i signs = _mm256_set_epi32(1, -1, 1, 1, 1, -1, 1, 1);
  for (int k = 0; k < 5; ++k) {
    const __m256i minus = _mm256_sign_epi32(_mm256_shuffle_epi32(r[k], 0xe1), signs);
    r[k] = _mm256_xor_si256(r[k], _mm256_and_si256(nmask, _mm256_xor_si256(r[k], minus)));
    t.v[2 * k] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(r[k]));
    t.v[2 * k + 1] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(r[k], 1));
  }
}

// (Y - X, Y + X, T, Z) of p = (X, Y, Z, T).
AVX2_FUNCTION void sum_diff(fe4& l, const fe4& p) {
  const __m256i keep01 = _mm256_set_epi64x(0, 0, -1, -1);
  const __m256i n0 = lane_signs(-1, 1, 1, 1);
  for (int i = 0; i < 10; ++i) {
    const __m256i a = _mm256_permute4x64_epi64(p.v[i], LANES(1, 1, 3, 2));
    const __m256i b = _mm256_and_si256(_mm256_permute4x64_epi64(p.v[i], LANES(0, 0, 0, 0)), keep01);
    l.v[i] = _mm256_add_epi64(a, negate_lanes(b, n0));
  }
}

// p = p + q for p = (X, Y, Z, T) and q in cached lanes; the result again as (X, Y, Z, T).
// The products of ge_add and ge_madd: A = (Y-X)(Y2-X2), B = (Y+X)(Y2+X2), C = T 2dT2,
// D = Z 2Z2; then (X, Y, Z, T) = (E F, H G, G F, E H) with E = B-A, H = B+A, G = D+C, F = D-C.
AVX2_FUNCTION void add(fe4& p, const fe4& q) {
  fe4 l, r, u, v;
  sum_diff(l, p);
  fe4_mul(r, l, q);  // (A, B, C, D)
  const __m256i nu = lane_signs(-1, 1, 1, -1), nv = lane_signs(-1, 1, -1, 1);
  for (int i = 0; i < 10; ++i) {
    // u = (E, H, G, E) = (B - A, B + A, D + C, B - A); v = (F, G, F, H) = (D - C, D + C, D - C, B + A)
    const __m256i x = r.v[i];
    u.v[i] = _mm256_add_epi64(_mm256_permute4x64_epi64(x, LANES(1, 1, 3, 1)),
                              negate_lanes(_mm256_permute4x64_epi64(x, LANES(0, 0, 2, 0)), nu));
    v.v[i] = _mm256_add_epi64(_mm256_permute4x64_epi64(x, LANES(3, 3, 3, 1)),
                              negate_lanes(_mm256_permute4x64_epi64(x, LANES(2, 2, 2, 0)), nv));
  }
  fe4_mul(p, u, v);
}

// The cached lanes of p = (X, Y, Z, T), as 32-bit limbs.
AVX2_FUNCTION void to_cached(cached_lanes out, const fe4& p) {
  fe4 l, k, c;
  sum_diff(l, p);
  for (int i = 0; i < 10; ++i)  // times (1, 1, 2d, 2)
    k.v[i] = _mm256_set_epi64x(i == 0 ? 2 : 0, fe_d2[i], i == 0 ? 1 : 0, i == 0 ? 1 : 0);
  fe4_mul(c, l, k);
  alignas(32) int64_t t[4];
  for (int i = 0; i < 10; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), c.v[i]);
    for (int j = 0; j < 4; ++j) out[i][j] = static_cast<int32_t>(t[j]);
  }
}

// p = 2p, (X, Y, Z, T) to (X, Y, Z, T); the T of the input is not read.
AVX2_FUNCTION void dbl(fe4& p) {
  fe4 s, q, u, v;
  const __m256i lane3 = _mm256_set_epi64x(-1, 0, 0, 0);
  for (int i = 0; i < 10; ++i) {
    // (X, Y, Z, X + Y)
    const __m256i a = _mm256_permute4x64_epi64(p.v[i], LANES(0, 1, 2, 0));
    const __m256i b = _mm256_and_si256(_mm256_permute4x64_epi64(p.v[i], LANES(0, 0, 0, 1)), lane3);
    s.v[i] = _mm256_add_epi64(a, b);
  }
  fe4_sq(q, s, _mm256_set_epi64x(0, -1, 0, 0));  // (A, B, C, S) = (X^2, Y^2, 2 Z^2, (X + Y)^2)
  // As ge_p2_dbl: E = S - A - B, H = A + B, G = B - A, F = C - G;
  // u = (E, H, G, E), v = (F, G, F, H).
  const __m256i u2 = lane_signs(-1, 1, -1, -1), u3 = lane_signs(-1, 1, 1, -1);
  const __m256i v2 = lane_signs(-1, -1, -1, 1);
  const __m256i keep_u3 = _mm256_set_epi64x(-1, 0, 0, -1), keep_v3 = _mm256_set_epi64x(0, -1, 0, -1);
  for (int i = 0; i < 10; ++i) {
    const __m256i x = q.v[i];
    const __m256i ut1 = _mm256_permute4x64_epi64(x, LANES(3, 0, 1, 3));  // S, A, B, S
    const __m256i ut2 = _mm256_permute4x64_epi64(x, LANES(0, 1, 0, 0));  // A, B, A, A
    const __m256i ut3 = _mm256_and_si256(_mm256_permute4x64_epi64(x, LANES(1, 1, 1, 1)), keep_u3);
    u.v[i] = _mm256_add_epi64(_mm256_add_epi64(ut1, negate_lanes(ut2, u2)), negate_lanes(ut3, u3));
    const __m256i vt1 = _mm256_permute4x64_epi64(x, LANES(2, 1, 2, 0));  // C, B, C, A
    const __m256i vt2 = _mm256_permute4x64_epi64(x, LANES(1, 0, 1, 1));  // B, A, B, B
    const __m256i vt3 = _mm256_and_si256(_mm256_permute4x64_epi64(x, LANES(0, 0, 0, 0)), keep_v3);
    v.v[i] = _mm256_add_epi64(_mm256_add_epi64(vt1, negate_lanes(vt2, v2)), vt3);
  }
  fe4_mul(p, u, v);
}

AVX2_FUNCTION void load_p3(fe4& p, const ge_p3* a) {
  for (int i = 0; i < 10; ++i) p.v[i] = _mm256_set_epi64x(a->T[i], a->Z[i], a->Y[i], a->X[i]);
}

AVX2_FUNCTION void neutral(fe4& p) {
  for (int i = 0; i < 10; ++i) p.v[i] = _mm256_setzero_si256();
  p.v[0] = _mm256_set_epi64x(0, 1, 1, 0);  // X = 0, Y = 1, Z = 1, T = 0
}

// t = e, or -e when negate; for the variable-time bodies, which pick entries by index.
AVX2_FUNCTION void load_entry(fe4& t, const cached_lanes& e, bool negate) {
  const __m256i signs = _mm256_set_epi32(1, -1, 1, 1, 1, -1, 1, 1);
  for (int k = 0; k < 5; ++k) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&e[2 * k][0]));
    if (negate) x = _mm256_sign_epi32(_mm256_shuffle_epi32(x, 0xe1), signs);
    t.v[2 * k] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(x));
    t.v[2 * k + 1] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(x, 1));
  }
}

AVX2_FUNCTION void store(int64_t out[10][4], const fe4& p) {
  for (int i = 0; i < 10; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[i]), p.v[i]);
}

}  // namespace

bool have_avx2() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

AVX2_FUNCTION void ge_scalarmult_base_avx2(ge_p3* h, const signed char e[64]) {
  fe4 p, q;
  neutral(p);
  for (int i = 1; i < 64; i += 2) {
    select(q, ge_base_lanes[i / 2], e[i]);
    add(p, q);
  }
  dbl(p);
  dbl(p);
  dbl(p);
  dbl(p);
  for (int i = 0; i < 64; i += 2) {
    select(q, ge_base_lanes[i / 2], e[i]);
    add(p, q);
  }
  int64_t out[10][4];
  store(out, p);
  for (int i = 0; i < 10; ++i) {
    h->X[i] = static_cast<int32_t>(out[i][0]);
    h->Y[i] = static_cast<int32_t>(out[i][1]);
    h->Z[i] = static_cast<int32_t>(out[i][2]);
    h->T[i] = static_cast<int32_t>(out[i][3]);
  }
}

AVX2_FUNCTION void ge_scalarmult_avx2(ge_p2* r, const signed char e[64], const ge_p3* A) {
  // P, 2P, ..., 8P in cached lanes, as ge_scalarmult's table.
  alignas(32) cached_lanes table[8];
  fe4 a, p, q;
  load_p3(a, A);
  to_cached(table[0], a);
  for (int i = 1; i < 8; ++i) {
    p = a;
    select(q, table, i);  // entry i-1
    add(p, q);
    to_cached(table[i], p);
  }
  neutral(p);
  for (int i = 63; i >= 0; --i) {
    dbl(p);
    dbl(p);
    dbl(p);
    dbl(p);
    select(q, table, e[i]);
    add(p, q);
  }
  int64_t out[10][4];
  store(out, p);
  for (int i = 0; i < 10; ++i) {
    r->X[i] = static_cast<int32_t>(out[i][0]);
    r->Y[i] = static_cast<int32_t>(out[i][1]);
    r->Z[i] = static_cast<int32_t>(out[i][2]);
  }
}

AVX2_FUNCTION void ge_double_scalarmult_avx2(ge_p2* r, const signed char aslide[256], const ge_p3* A,
                                            const signed char bslide[256],
                                            const int32_t qtable[8][10][4]) {
  // A, 3A, ..., 15A in cached lanes, as ge_dsm_precomp.
  alignas(32) cached_lanes atable[8];
  fe4 a, a2, p, q;
  load_p3(a, A);
  to_cached(atable[0], a);
  a2 = a;
  dbl(a2);
  for (int i = 1; i < 8; ++i) {
    p = a2;
    load_entry(q, atable[i - 1], false);
    add(p, q);
    to_cached(atable[i], p);
  }
  neutral(p);
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) --i;
  for (; i >= 0; --i) {
    dbl(p);
    if (aslide[i]) {
      load_entry(q, atable[(aslide[i] < 0 ? -aslide[i] : aslide[i]) / 2], aslide[i] < 0);
      add(p, q);
    }
    if (bslide[i]) {
      load_entry(q, qtable[(bslide[i] < 0 ? -bslide[i] : bslide[i]) / 2], bslide[i] < 0);
      add(p, q);
    }
  }
  int64_t out[10][4];
  store(out, p);
  for (int k = 0; k < 10; ++k) {
    r->X[k] = static_cast<int32_t>(out[k][0]);
    r->Y[k] = static_cast<int32_t>(out[k][1]);
    r->Z[k] = static_cast<int32_t>(out[k][2]);
  }
}

}  // namespace simd
}  // namespace crypto

#else

namespace crypto {
namespace simd {

bool have_avx2() { return false; }

void ge_scalarmult_base_avx2(ge_p3* h, const signed char*) { ge_p3_0(h); }

void ge_scalarmult_avx2(ge_p2* r, const signed char*, const ge_p3*) { ge_p2_0(r); }

void ge_double_scalarmult_avx2(ge_p2* r, const signed char*, const ge_p3*, const signed char*,
                               const int32_t[8][10][4]) {
  ge_p2_0(r);
}

}  // namespace simd
}  // namespace crypto

#endif
