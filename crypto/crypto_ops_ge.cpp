// Group arithmetic on edwards25519 (-x^2 + y^2 = 1 + d x^2 y^2) in extended coordinates.
//
// Additions and doublings use the a = -1 formulas of Hisil, Wong, Carter and Dawson; their
// result is left in the completed (p1p1) form so that the caller pays only for the
// coordinates it needs next (three products for p2, four for p3).
#include <cstring>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_simd.h"

namespace crypto {

namespace {

// 1 when b == c, for bytes; no branch.
inline unsigned int equal(unsigned int b, unsigned int c) {
  uint32_t x = (b ^ c) & 0xff;
  x -= 1;
  return x >> 31;
}

// 1 when b < 0; no branch.
inline unsigned int negative(int b) {
  return static_cast<unsigned int>(static_cast<uint32_t>(b) >> 31);
}

// t = u when b is 1, over all n limbs of a point form; inlined, as the tables call it often.
inline void limbs_cmov(int32_t* t, const int32_t* u, int n, unsigned int b) {
  const int32_t mask = -static_cast<int32_t>(b);
  for (int i = 0; i < n; ++i) t[i] ^= mask & (t[i] ^ u[i]);
}

inline void precomp_cmov(ge_precomp* t, const ge_precomp* u, unsigned int b) {
  limbs_cmov(t->yplusx, u->yplusx, 10, b);
  limbs_cmov(t->yminusx, u->yminusx, 10, b);
  limbs_cmov(t->xy2d, u->xy2d, 10, b);
}

inline void cached_cmov(ge_cached* t, const ge_cached* u, unsigned int b) {
  limbs_cmov(t->YplusX, u->YplusX, 10, b);
  limbs_cmov(t->YminusX, u->YminusX, 10, b);
  limbs_cmov(t->Z, u->Z, 10, b);
  limbs_cmov(t->T2d, u->T2d, 10, b);
}

// t = b * 256^pos * B from row pos of ge_base, for -8 <= b <= 8. Every entry of the row is
// read and the choice is made by masks, so neither timing nor addresses depend on b.
void select(ge_precomp* t, int pos, int b) {
  const unsigned int bnegative = negative(b);
  const unsigned int babs = static_cast<unsigned int>(b - ((-static_cast<int>(bnegative) & b) * 2));
  ge_precomp_0(t);
  for (int m = 0; m < 8; ++m) precomp_cmov(t, &ge_base[pos][m], equal(babs, m + 1));
  ge_precomp minus;
  fe_copy(minus.yplusx, t->yminusx);
  fe_copy(minus.yminusx, t->yplusx);
  fe_neg(minus.xy2d, t->xy2d);
  precomp_cmov(t, &minus, bnegative);
}

// As select, over a table of (m+1) * P for m = 0 .. 7.
void select_cached(ge_cached* t, const ge_cached table[8], int b) {
  const unsigned int bnegative = negative(b);
  const unsigned int babs = static_cast<unsigned int>(b - ((-static_cast<int>(bnegative) & b) * 2));
  ge_cached_0(t);
  for (int m = 0; m < 8; ++m) cached_cmov(t, &table[m], equal(babs, m + 1));
  ge_cached minus;
  fe_copy(minus.YplusX, t->YminusX);
  fe_copy(minus.YminusX, t->YplusX);
  fe_copy(minus.Z, t->Z);
  fe_neg(minus.T2d, t->T2d);
  cached_cmov(t, &minus, bnegative);
}

// Digits of the sliding window: every entry 0 or odd in -15 .. 15, sum r[i] * 2^i = a mod 2^256.
void slide(signed char r[256], const unsigned char* a) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<signed char>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      const int up = r[i + b] << b;
      if (r[i] + up <= 15) {
        r[i] = static_cast<signed char>(r[i] + up);
        r[i + b] = 0;
      } else if (r[i] - up >= -15) {
        r[i] = static_cast<signed char>(r[i] - up);
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

inline void add_table(ge_p1p1* t, const ge_p3* u, const ge_cached* e) { ge_add(t, u, e); }
inline void sub_table(ge_p1p1* t, const ge_p3* u, const ge_cached* e) { ge_sub(t, u, e); }
inline void add_table(ge_p1p1* t, const ge_p3* u, const ge_precomp* e) { ge_madd(t, u, e); }
inline void sub_table(ge_p1p1* t, const ge_p3* u, const ge_precomp* e) { ge_msub(t, u, e); }

// r = sum over i of (aslide[i] * A + bslide[i] * Q) * 2^i with tables of odd multiples.
template <typename qentry>
void double_scalarmult_slid(ge_p2* r, const signed char aslide[256], const ge_dsmp Ai,
                            const signed char bslide[256], const qentry Qi[8]) {
  ge_p2_0(r);
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) --i;
  ge_p1p1 t;
  ge_p3 u;
  for (; i >= 0; --i) {
    ge_p2_dbl(&t, r);
    if (aslide[i] > 0) {
      ge_p1p1_to_p3(&u, &t);
      ge_add(&t, &u, &Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      ge_p1p1_to_p3(&u, &t);
      ge_sub(&t, &u, &Ai[(-aslide[i]) / 2]);
    }
    if (bslide[i] > 0) {
      ge_p1p1_to_p3(&u, &t);
      add_table(&t, &u, &Qi[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      ge_p1p1_to_p3(&u, &t);
      sub_table(&t, &u, &Qi[(-bslide[i]) / 2]);
    }
    ge_p1p1_to_p2(r, &t);
  }
}

// The group order l, little-endian.
constexpr unsigned char order_l[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

}  // namespace

void ge_p2_0(ge_p2* h) {
  fe_0(h->X);
  fe_1(h->Y);
  fe_1(h->Z);
}

void ge_p3_0(ge_p3* h) {
  fe_0(h->X);
  fe_1(h->Y);
  fe_1(h->Z);
  fe_0(h->T);
}

void ge_precomp_0(ge_precomp* h) {
  fe_1(h->yplusx);
  fe_1(h->yminusx);
  fe_0(h->xy2d);
}

void ge_cached_0(ge_cached* h) {
  fe_1(h->YplusX);
  fe_1(h->YminusX);
  fe_1(h->Z);
  fe_0(h->T2d);
}

void ge_p3_to_p2(ge_p2* r, const ge_p3* p) {
  fe_copy(r->X, p->X);
  fe_copy(r->Y, p->Y);
  fe_copy(r->Z, p->Z);
}

void ge_p3_to_cached(ge_cached* r, const ge_p3* p) {
  fe_add(r->YplusX, p->Y, p->X);
  fe_sub(r->YminusX, p->Y, p->X);
  fe_copy(r->Z, p->Z);
  fe_mul(r->T2d, p->T, fe_d2);
}

void ge_p1p1_to_p2(ge_p2* r, const ge_p1p1* p) {
  fe_mul(r->X, p->X, p->T);
  fe_mul(r->Y, p->Y, p->Z);
  fe_mul(r->Z, p->Z, p->T);
}

void ge_p1p1_to_p3(ge_p3* r, const ge_p1p1* p) {
  fe_mul(r->X, p->X, p->T);
  fe_mul(r->Y, p->Y, p->Z);
  fe_mul(r->Z, p->Z, p->T);
  fe_mul(r->T, p->X, p->Y);
}

void ge_p2_dbl(ge_p1p1* r, const ge_p2* p) {
  // A = X^2, B = Y^2, C = 2 Z^2; x' = E/G, y' = H/F with E = (X+Y)^2 - A - B, G = B - A,
  // H = A + B, F = C - G (the signs of H and F flipped together).
  fe a, b, c, s;
  fe_sq(a, p->X);
  fe_sq(b, p->Y);
  fe_sq2(c, p->Z);
  fe_add(s, p->X, p->Y);
  fe_sq(s, s);
  fe_add(r->Y, b, a);
  fe_sub(r->Z, b, a);
  fe_sub(r->X, s, r->Y);
  fe_sub(r->T, c, r->Z);
}

void ge_p3_dbl(ge_p1p1* r, const ge_p3* p) {
  ge_p2 q;
  ge_p3_to_p2(&q, p);
  ge_p2_dbl(r, &q);
}

void ge_add(ge_p1p1* r, const ge_p3* p, const ge_cached* q) {
  fe a, b, c, d;
  fe_sub(a, p->Y, p->X);
  fe_mul(a, a, q->YminusX);
  fe_add(b, p->Y, p->X);
  fe_mul(b, b, q->YplusX);
  fe_mul(c, p->T, q->T2d);
  fe_add(d, q->Z, q->Z);
  fe_mul(d, p->Z, d);
  fe_sub(r->X, b, a);  // E
  fe_add(r->Y, b, a);  // H
  fe_add(r->Z, d, c);  // G
  fe_sub(r->T, d, c);  // F
}

void ge_sub(ge_p1p1* r, const ge_p3* p, const ge_cached* q) {
  fe a, b, c, d;
  fe_sub(a, p->Y, p->X);
  fe_mul(a, a, q->YplusX);
  fe_add(b, p->Y, p->X);
  fe_mul(b, b, q->YminusX);
  fe_mul(c, p->T, q->T2d);
  fe_add(d, q->Z, q->Z);
  fe_mul(d, p->Z, d);
  fe_sub(r->X, b, a);
  fe_add(r->Y, b, a);
  fe_sub(r->Z, d, c);
  fe_add(r->T, d, c);
}

void ge_madd(ge_p1p1* r, const ge_p3* p, const ge_precomp* q) {
  fe a, b, c, d;
  fe_sub(a, p->Y, p->X);
  fe_mul(a, a, q->yminusx);
  fe_add(b, p->Y, p->X);
  fe_mul(b, b, q->yplusx);
  fe_mul(c, p->T, q->xy2d);
  fe_add(d, p->Z, p->Z);
  fe_sub(r->X, b, a);
  fe_add(r->Y, b, a);
  fe_add(r->Z, d, c);
  fe_sub(r->T, d, c);
}

void ge_msub(ge_p1p1* r, const ge_p3* p, const ge_precomp* q) {
  fe a, b, c, d;
  fe_sub(a, p->Y, p->X);
  fe_mul(a, a, q->yplusx);
  fe_add(b, p->Y, p->X);
  fe_mul(b, b, q->yminusx);
  fe_mul(c, p->T, q->xy2d);
  fe_add(d, p->Z, p->Z);
  fe_sub(r->X, b, a);
  fe_add(r->Y, b, a);
  fe_sub(r->Z, d, c);
  fe_add(r->T, d, c);
}

namespace {
// y in affine form with the sign of x in the top bit, from projective X:Y:Z.
void encode_point(unsigned char* s, const fe X, const fe Y, const fe Z) {
  fe recip, x, y;
  fe_invert(recip, Z);
  fe_mul(x, X, recip);
  fe_mul(y, Y, recip);
  fe_tobytes(s, y);
  s[31] ^= static_cast<unsigned char>(fe_isnegative(x) << 7);
}
}  // namespace

void ge_tobytes(unsigned char* s, const ge_p2* h) { encode_point(s, h->X, h->Y, h->Z); }

void ge_p3_tobytes(unsigned char* s, const ge_p3* h) { encode_point(s, h->X, h->Y, h->Z); }

int ge_frombytes_vartime(ge_p3* h, const unsigned char* s) {
  // y >= p: bytes 4..30 all 0xff, byte 31 (without the sign) 0x7f, word 0 above 2^32 - 20.
  bool high_all_set = (s[31] & 0x7f) == 0x7f;
  for (int i = 4; i < 31 && high_all_set; ++i) high_all_set = s[i] == 0xff;
  if (high_all_set) {
    const uint32_t w0 = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 |
                        uint32_t(s[3]) << 24;
    if (w0 > 0xffffffecu) return -1;
  }

  fe u, v, vxx, check;
  fe_frombytes(h->Y, s);
  fe_1(h->Z);
  fe_sq(u, h->Y);
  fe_mul(v, u, fe_d);
  fe_sub(u, u, h->Z);  // u = y^2 - 1
  fe_add(v, v, h->Z);  // v = d y^2 + 1

  fe_divpowm1(h->X, u, v);

  fe_sq(vxx, h->X);
  fe_mul(vxx, vxx, v);
  fe_sub(check, vxx, u);
  if (fe_isnonzero(check)) {
    fe_add(check, vxx, u);
    if (fe_isnonzero(check)) return -1;
    fe_mul(h->X, h->X, fe_sqrtm1);
  }

  if (fe_isnegative(h->X) != (s[31] >> 7)) {
    if (!fe_isnonzero(h->X)) return -1;
    fe_neg(h->X, h->X);
  }

  fe_mul(h->T, h->X, h->Y);
  return 0;
}

void ge_fromfe_frombytes_vartime(ge_p2* r, const unsigned char* s) {
  fe u, v, w, x, y, z;
  unsigned char sign;

  fe_frombytes(u, s);
  u[0] += 19 * (s[31] >> 7);  // bit 255 counts too: 2^255 = 19 mod p

  fe_sq2(v, u);    // 2 u^2
  fe_1(w);
  fe_add(w, v, w);  // w = 2 u^2 + 1
  fe_sq(x, w);
  fe_mul(y, fe_ma2, v);
  fe_add(x, x, y);  // x = w^2 - 2 A^2 u^2
  fe_divpowm1(r->X, w, x);
  fe_sq(y, r->X);
  fe_mul(x, y, x);  // x' = X^2 * x
  fe_sub(y, w, x);
  fe_copy(z, fe_ma);
  if (fe_isnonzero(y)) {
    fe_add(y, w, x);
    if (fe_isnonzero(y)) {
      fe_mul(x, x, fe_sqrtm1);
      fe_sub(y, w, x);
      if (fe_isnonzero(y)) {
        fe_mul(r->X, r->X, fe_fffb3);
      } else {
        fe_mul(r->X, r->X, fe_fffb4);
      }
      // z stays -A
      sign = 1;
    } else {
      fe_mul(r->X, r->X, fe_fffb1);
      fe_mul(r->X, r->X, u);
      fe_mul(z, z, v);  // -2 A u^2
      sign = 0;
    }
  } else {
    fe_mul(r->X, r->X, fe_fffb2);
    fe_mul(r->X, r->X, u);
    fe_mul(z, z, v);
    sign = 0;
  }
  if (fe_isnegative(r->X) != sign) fe_neg(r->X, r->X);
  fe_add(r->Z, z, w);
  fe_sub(r->Y, z, w);
  fe_mul(r->X, r->X, r->Z);
}

void ge_mul8(ge_p1p1* r, const ge_p2* t) {
  ge_p2 u;
  ge_p2_dbl(r, t);
  ge_p1p1_to_p2(&u, r);
  ge_p2_dbl(r, &u);
  ge_p1p1_to_p2(&u, r);
  ge_p2_dbl(r, &u);
}

namespace {

// The odd multiples of a table in the cached lanes of the vector bodies.
void lanes_of(int32_t out[8][10][4], const ge_precomp table[8]) {
  for (int m = 0; m < 8; ++m)
    for (int i = 0; i < 10; ++i) {
      out[m][i][0] = table[m].yminusx[i];
      out[m][i][1] = table[m].yplusx[i];
      out[m][i][2] = table[m].xy2d[i];
      out[m][i][3] = i == 0 ? 2 : 0;
    }
}

void lanes_of(int32_t out[8][10][4], const ge_cached table[8]) {
  for (int m = 0; m < 8; ++m)
    for (int i = 0; i < 10; ++i) {
      out[m][i][0] = table[m].YminusX[i];
      out[m][i][1] = table[m].YplusX[i];
      out[m][i][2] = table[m].T2d[i];
      out[m][i][3] = 2 * table[m].Z[i];
    }
}

// r = a*A + b*Q from sliding-window digits, on the vector body where there is one.
template <typename qentry>
void double_scalarmult(ge_p2* r, const signed char aslide[256], const ge_p3* A,
                       const signed char bslide[256], const qentry Qi[8], bool portable) {
  if (!portable && simd::have_avx2()) {
    int32_t qlanes[8][10][4];
    lanes_of(qlanes, Qi);
    simd::ge_double_scalarmult_avx2(r, aslide, A, bslide, qlanes);
    return;
  }
  ge_dsmp Ai;
  ge_dsm_precomp(Ai, A);
  double_scalarmult_slid(r, aslide, Ai, bslide, Qi);
}

int in_prime_subgroup(const ge_p3* p, bool portable) {
  signed char lslide[256], zero[256];
  slide(lslide, order_l);
  std::memset(zero, 0, sizeof(zero));
  ge_p2 r;
  double_scalarmult(&r, lslide, p, zero, ge_Bi, portable);
  fe d;
  fe_sub(d, r.Y, r.Z);
  return !fe_isnonzero(r.X) && !fe_isnonzero(d);
}

}  // namespace

int ge_in_prime_subgroup_vartime(const ge_p3* p) { return in_prime_subgroup(p, false); }

int ge_in_prime_subgroup_vartime_portable(const ge_p3* p) { return in_prime_subgroup(p, true); }

namespace {

// Signed radix-16 digits of a: e[i] in -8 .. 7, the last one in 0 .. 8 for a < 2^255.
void base_digits(signed char e[64], const unsigned char* a) {
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<signed char>(a[i] & 15);
    e[2 * i + 1] = static_cast<signed char>((a[i] >> 4) & 15);
  }
  signed char carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<signed char>(e[i] + carry);
    carry = static_cast<signed char>((e[i] + 8) >> 4);
    e[i] = static_cast<signed char>(e[i] - carry * 16);
  }
  e[63] = static_cast<signed char>(e[63] + carry);
}

void scalarmult_base_digits(ge_p3* h, const signed char e[64]) {
  ge_p1p1 r;
  ge_p2 s;
  ge_precomp t;
  ge_p3_0(h);
  for (int i = 1; i < 64; i += 2) {
    select(&t, i / 2, e[i]);
    ge_madd(&r, h, &t);
    ge_p1p1_to_p3(h, &r);
  }

  ge_p3_dbl(&r, h);
  ge_p1p1_to_p2(&s, &r);
  ge_p2_dbl(&r, &s);
  ge_p1p1_to_p2(&s, &r);
  ge_p2_dbl(&r, &s);
  ge_p1p1_to_p2(&s, &r);
  ge_p2_dbl(&r, &s);
  ge_p1p1_to_p3(h, &r);

  for (int i = 0; i < 64; i += 2) {
    select(&t, i / 2, e[i]);
    ge_madd(&r, h, &t);
    ge_p1p1_to_p3(h, &r);
  }
}

}  // namespace

void ge_scalarmult_base(ge_p3* h, const unsigned char* a) {
  signed char e[64];
  base_digits(e, a);
  if (simd::have_avx2()) {
    simd::ge_scalarmult_base_avx2(h, e);
  } else {
    scalarmult_base_digits(h, e);
  }
}

void ge_scalarmult_base_portable(ge_p3* h, const unsigned char* a) {
  signed char e[64];
  base_digits(e, a);
  scalarmult_base_digits(h, e);
}

namespace {

// Signed radix-16 digits of a, e[i] in -8 .. 7 and e[63] in 0 .. 8 for a < 2^255, with the
// carry taken per byte.
void var_digits(signed char e[64], const unsigned char* a) {
  int carry = 0;
  for (int i = 0; i < 31; ++i) {
    carry += a[i];
    const int carry2 = (carry + 8) >> 4;
    e[2 * i] = static_cast<signed char>(carry - (carry2 << 4));
    carry = (carry2 + 8) >> 4;
    e[2 * i + 1] = static_cast<signed char>(carry2 - (carry << 4));
  }
  carry += a[31];
  const int carry2 = (carry + 8) >> 4;
  e[62] = static_cast<signed char>(carry - (carry2 << 4));
  e[63] = static_cast<signed char>(carry2);
}

void scalarmult_digits(ge_p2* r, const signed char e[64], const ge_p3* A) {
  ge_cached table[8];
  ge_p1p1 t;
  ge_p3 u;
  ge_p3_to_cached(&table[0], A);
  for (int i = 1; i < 8; ++i) {
    ge_add(&t, A, &table[i - 1]);
    ge_p1p1_to_p3(&u, &t);
    ge_p3_to_cached(&table[i], &u);
  }

  ge_cached c;
  ge_p2_0(r);
  for (int i = 63; i >= 0; --i) {
    ge_p2_dbl(&t, r);
    ge_p1p1_to_p2(r, &t);
    ge_p2_dbl(&t, r);
    ge_p1p1_to_p2(r, &t);
    ge_p2_dbl(&t, r);
    ge_p1p1_to_p2(r, &t);
    ge_p2_dbl(&t, r);
    ge_p1p1_to_p3(&u, &t);
    select_cached(&c, table, e[i]);
    ge_add(&t, &u, &c);
    ge_p1p1_to_p2(r, &t);
  }
}

}  // namespace

void ge_scalarmult(ge_p2* r, const unsigned char* a, const ge_p3* A) {
  signed char e[64];
  var_digits(e, a);
  if (simd::have_avx2()) {
    simd::ge_scalarmult_avx2(r, e, A);
  } else {
    scalarmult_digits(r, e, A);
  }
}

void ge_scalarmult_portable(ge_p2* r, const unsigned char* a, const ge_p3* A) {
  signed char e[64];
  var_digits(e, a);
  scalarmult_digits(r, e, A);
}

void ge_dsm_precomp(ge_dsmp r, const ge_p3* s) {
  ge_p1p1 t;
  ge_p3 s2, u;
  ge_p3_to_cached(&r[0], s);
  ge_p3_dbl(&t, s);
  ge_p1p1_to_p3(&s2, &t);
  for (int i = 1; i < 8; ++i) {
    ge_add(&t, &s2, &r[i - 1]);
    ge_p1p1_to_p3(&u, &t);
    ge_p3_to_cached(&r[i], &u);
  }
}

void ge_double_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                       const unsigned char* b) {
  signed char aslide[256], bslide[256];
  slide(aslide, a);
  slide(bslide, b);
  double_scalarmult(r, aslide, A, bslide, ge_Bi, false);
}

void ge_double_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                          const unsigned char* b, const ge_dsmp Bi) {
  signed char aslide[256], bslide[256];
  slide(aslide, a);
  slide(bslide, b);
  double_scalarmult(r, aslide, A, bslide, Bi, false);
}

void ge_double_scalarmult_base_vartime_portable(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                                const unsigned char* b) {
  signed char aslide[256], bslide[256];
  slide(aslide, a);
  slide(bslide, b);
  double_scalarmult(r, aslide, A, bslide, ge_Bi, true);
}

void ge_double_scalarmult_precomp_vartime_portable(ge_p2* r, const unsigned char* a,
                                                   const ge_p3* A, const unsigned char* b,
                                                   const ge_dsmp Bi) {
  signed char aslide[256], bslide[256];
  slide(aslide, a);
  slide(bslide, b);
  double_scalarmult(r, aslide, A, bslide, Bi, true);
}

}  // namespace crypto
