// Arithmetic of edwards25519: the field GF(2^255 - 19), the group of curve points and the
// scalars modulo the prime group order l = 2^252 + 27742317777372353535851937790883648493.
//
// All routines are free functions over caller-owned structures; nothing keeps state, nothing
// allocates, nothing logs, so any number of threads may call them at once. Results go through
// the first argument. Outputs may alias inputs for the field routines and the scalar routines.
//
// Secret scalars may go only through ge_scalarmult_base and ge_scalarmult: their running time
// and memory accesses do not depend on the scalar. Routines ending in _vartime, and the
// hash-to-point map, run in time that depends on their inputs and must see public data only.
//
// Multiplications take 32-byte little-endian scalars below 2^255 (byte 31 at most 127); every
// scalar this system passes is reduced below l. sc_add, sc_sub and sc_mulsub take reduced
// scalars. Inputs outside these bounds are outside the contract.
#pragma once

#include <cstdint>

namespace crypto {

// A field element: ten signed limbs, value sum f[i] * 2^ceil(25.5 i) mod p. Even limbs hold
// 26 bits and odd limbs 25 when carried; sums of a few carried elements are fine as inputs
// to fe_mul / fe_sq. Not canonical: only fe_tobytes gives the unique form.
typedef int32_t fe[10];

// x = X/Z, y = Y/Z.
struct ge_p2 {
  fe X, Y, Z;
};
// As ge_p2, with X*Y = Z*T.
struct ge_p3 {
  fe X, Y, Z, T;
};
// x = X/Z, y = Y/T: the result of an addition or doubling.
struct ge_p1p1 {
  fe X, Y, Z, T;
};
// An affine point ready for mixed addition: y+x, y-x, 2*d*x*y.
struct ge_precomp {
  fe yplusx, yminusx, xy2d;
};
// A p3 point ready for addition: Y+X, Y-X, Z, 2*d*T.
struct ge_cached {
  fe YplusX, YminusX, Z, T2d;
};
// Odd multiples P, 3P, 5P, ..., 15P of one point.
typedef ge_cached ge_dsmp[8];

// Constants.
extern const fe fe_d;       // d = -121665/121666
extern const fe fe_d2;      // 2*d
extern const fe fe_sqrtm1;  // sqrt(-1) = 2^((p-1)/4)
extern const fe fe_ma;      // -A, A = 486662
extern const fe fe_ma2;     // -A^2
extern const fe fe_fffb1;   // sqrt(-2*A*(A+2))
extern const fe fe_fffb2;   // sqrt(2*A*(A+2))
extern const fe fe_fffb3;   // sqrt(-sqrt(-1)*A*(A+2))
extern const fe fe_fffb4;   // sqrt(sqrt(-1)*A*(A+2))
// ge_base[r][j] = (j+1) * 256^r * B.
extern const ge_precomp ge_base[32][8];
// ge_Bi[j] = (2j+1) * B.
extern const ge_precomp ge_Bi[8];

// Field. Limbs of results are carried unless the routine is an addition, subtraction or
// negation, whose results are meant to feed straight into a multiplication or squaring.
void fe_0(fe h);
void fe_1(fe h);
void fe_copy(fe h, const fe f);
void fe_add(fe h, const fe f, const fe g);
void fe_sub(fe h, const fe f, const fe g);
void fe_neg(fe h, const fe f);
// f = g when b is 1, unchanged when b is 0 (b must be 0 or 1); constant time.
void fe_cmov(fe f, const fe g, unsigned int b);
// The low 255 bits of s, little-endian; bit 255 is ignored.
void fe_frombytes(fe h, const unsigned char* s);
// The canonical 32-byte little-endian form of h mod p.
void fe_tobytes(unsigned char* s, const fe h);
// Bit 0 of the canonical form.
int fe_isnegative(const fe f);
// 1 when f mod p != 0, else 0.
int fe_isnonzero(const fe f);
void fe_mul(fe h, const fe f, const fe g);
void fe_sq(fe h, const fe f);
// h = 2*f^2.
void fe_sq2(fe h, const fe f);
// h = z^(p-2): the inverse of z, 0 for 0. Constant time.
void fe_invert(fe h, const fe z);
// h = z^((p-5)/8) = z^(2^252 - 3).
void fe_pow22523(fe h, const fe z);
// r = u*v^3*(u*v^7)^((p-5)/8): when u/v is a square, v*r^2 is u or -u.
void fe_divpowm1(fe r, const fe u, const fe v);

// Group: conversions, neutral elements, additions and doublings.
void ge_p2_0(ge_p2* h);
void ge_p3_0(ge_p3* h);
void ge_precomp_0(ge_precomp* h);
void ge_cached_0(ge_cached* h);
void ge_p3_to_p2(ge_p2* r, const ge_p3* p);
void ge_p3_to_cached(ge_cached* r, const ge_p3* p);
void ge_p1p1_to_p2(ge_p2* r, const ge_p1p1* p);
void ge_p1p1_to_p3(ge_p3* r, const ge_p1p1* p);
void ge_p2_dbl(ge_p1p1* r, const ge_p2* p);
void ge_p3_dbl(ge_p1p1* r, const ge_p3* p);
// r = p + q and r = p - q.
void ge_add(ge_p1p1* r, const ge_p3* p, const ge_cached* q);
void ge_sub(ge_p1p1* r, const ge_p3* p, const ge_cached* q);
void ge_madd(ge_p1p1* r, const ge_p3* p, const ge_precomp* q);
void ge_msub(ge_p1p1* r, const ge_p3* p, const ge_precomp* q);

// Point encoding: canonical y, with the sign of x in bit 255.
void ge_tobytes(unsigned char* s, const ge_p2* h);
void ge_p3_tobytes(unsigned char* s, const ge_p3* h);
// 0 when s encodes a curve point, which is then in h; -1 otherwise (y >= p, y on no point,
// or x = 0 with the sign bit set), leaving h partly written. Points of small order decode:
// there is no subgroup test here (see ge_in_prime_subgroup_vartime).
int ge_frombytes_vartime(ge_p3* h, const unsigned char* s);
// Maps any 32 bytes (all 256 bits read) to a curve point; never fails. The point may have a
// small-order component, which ge_mul8 removes.
void ge_fromfe_frombytes_vartime(ge_p2* r, const unsigned char* s);
// r = 8*t.
void ge_mul8(ge_p1p1* r, const ge_p2* t);
// 1 when l*p is the neutral point (p lies in the prime-order subgroup), else 0: the test that
// keeps a key image with a small-order part out. About the cost of one multiplication.
int ge_in_prime_subgroup_vartime(const ge_p3* p);

// Multiplications (scalars 32 bytes, little-endian, below 2^255).
// h = a*B. Constant time. On processors with AVX2 a four-lane body does the work; it gives
// the same field values as the portable one.
void ge_scalarmult_base(ge_p3* h, const unsigned char* a);
// r = a*A for any curve point A. Constant time; AVX2 as for ge_scalarmult_base.
void ge_scalarmult(ge_p2* r, const unsigned char* a, const ge_p3* A);
// r = P, 3P, ..., 15P for P = s.
void ge_dsm_precomp(ge_dsmp r, const ge_p3* s);
// r = a*A + b*B.
void ge_double_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                       const unsigned char* b);
// r = a*A + b*Q, with Bi = ge_dsm_precomp(Q).
void ge_double_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A,
                                          const unsigned char* b, const ge_dsmp Bi);

// Scalars modulo l, 32 bytes little-endian.
// s = 0.
void sc_0(unsigned char* s);
// s is 64 bytes: s[0..31] = the 512-bit value mod l; s[32..63] are left meaningless.
void sc_reduce(unsigned char* s);
// s = s mod l, for any 32 bytes.
void sc_reduce32(unsigned char* s);
// s = (a + b) mod l.
void sc_add(unsigned char* s, const unsigned char* a, const unsigned char* b);
// s = (a - b) mod l.
void sc_sub(unsigned char* s, const unsigned char* a, const unsigned char* b);
// s = (c - a*b) mod l.
void sc_mulsub(unsigned char* s, const unsigned char* a, const unsigned char* b,
               const unsigned char* c);
// 0 when s < l, -1 otherwise. Constant time.
int sc_check(const unsigned char* s);
// 1 when any byte of s is nonzero, else 0 (a nonzero multiple of l counts as nonzero).
int sc_isnonzero(const unsigned char* s);

}  // namespace crypto
