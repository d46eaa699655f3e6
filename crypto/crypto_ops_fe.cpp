// Field arithmetic modulo p = 2^255 - 19 in ten limbs of 26 and 25 bits.
//
// Products: limb i has weight 2^ceil(25.5 i), so f_i * g_j lands on limb i+j with a factor 2
// when i and j are both odd, and limbs past 9 wrap around with a factor 19 (2^255 = 19 mod p).
// The factors are folded into 64-bit copies of the inputs. With carried inputs (|even limb| <=
// 2^25, |odd limb| <= 2^24 and a little) each 64-bit column stays far below 2^63 even when
// the inputs are sums of several carried elements, as the point formulas pass them.
#include <cstring>

#include "crypto/crypto_ops.h"

namespace crypto {

namespace {

inline uint64_t load64_le(const unsigned char* s) {
  uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = r << 8 | s[i];
  return r;
}

inline void store64_le(unsigned char* s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Rounding carries: even limbs end in [-2^25, 2^25), odd ones in [-2^24, 2^24), except for the
// few units the last steps push into limbs 1 and 5. Two interleaved chains for parallelism.
inline void carry_store(fe h, int64_t h0, int64_t h1, int64_t h2, int64_t h3, int64_t h4,
                        int64_t h5, int64_t h6, int64_t h7, int64_t h8, int64_t h9) {
  constexpr int64_t r26 = int64_t(1) << 25;
  constexpr int64_t r25 = int64_t(1) << 24;
  int64_t c;
  c = (h0 + r26) >> 26; h1 += c; h0 -= c * (int64_t(1) << 26);
  c = (h4 + r26) >> 26; h5 += c; h4 -= c * (int64_t(1) << 26);
  c = (h1 + r25) >> 25; h2 += c; h1 -= c * (int64_t(1) << 25);
  c = (h5 + r25) >> 25; h6 += c; h5 -= c * (int64_t(1) << 25);
  c = (h2 + r26) >> 26; h3 += c; h2 -= c * (int64_t(1) << 26);
  c = (h6 + r26) >> 26; h7 += c; h6 -= c * (int64_t(1) << 26);
  c = (h3 + r25) >> 25; h4 += c; h3 -= c * (int64_t(1) << 25);
  c = (h7 + r25) >> 25; h8 += c; h7 -= c * (int64_t(1) << 25);
  c = (h4 + r26) >> 26; h5 += c; h4 -= c * (int64_t(1) << 26);
  c = (h8 + r26) >> 26; h9 += c; h8 -= c * (int64_t(1) << 26);
  c = (h9 + r25) >> 25; h0 += c * 19; h9 -= c * (int64_t(1) << 25);
  c = (h0 + r26) >> 26; h1 += c; h0 -= c * (int64_t(1) << 26);
  h[0] = static_cast<int32_t>(h0);
  h[1] = static_cast<int32_t>(h1);
  h[2] = static_cast<int32_t>(h2);
  h[3] = static_cast<int32_t>(h3);
  h[4] = static_cast<int32_t>(h4);
  h[5] = static_cast<int32_t>(h5);
  h[6] = static_cast<int32_t>(h6);
  h[7] = static_cast<int32_t>(h7);
  h[8] = static_cast<int32_t>(h8);
  h[9] = static_cast<int32_t>(h9);
}

// Shared body of fe_sq and fe_sq2: the 55 distinct products of f with itself.
template <int scale>
inline void square_scaled(fe h, const fe f) {
  const int64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const int64_t f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8], f9 = f[9];
  const int64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3, f4_2 = 2 * f4;
  const int64_t f5_2 = 2 * f5, f6_2 = 2 * f6, f7_2 = 2 * f7, f8_2 = 2 * f8, f9_2 = 2 * f9;
  const int64_t f5_19 = 19 * f5, f6_19 = 19 * f6, f7_19 = 19 * f7, f8_19 = 19 * f8;
  const int64_t f9_19 = 19 * f9, f7_38 = 38 * f7, f9_38 = 38 * f9;
  int64_t h0 = f0 * f0 + f1_2 * f9_38 + f2_2 * f8_19 + f3_2 * f7_38 + f4_2 * f6_19 + f5_2 * f5_19;
  int64_t h1 = f0_2 * f1 + f2_2 * f9_19 + f3_2 * f8_19 + f4_2 * f7_19 + f5_2 * f6_19;
  int64_t h2 = f0_2 * f2 + f1_2 * f1 + f3_2 * f9_38 + f4_2 * f8_19 + f5_2 * f7_38 + f6 * f6_19;
  int64_t h3 = f0_2 * f3 + f1_2 * f2 + f4_2 * f9_19 + f5_2 * f8_19 + f6_2 * f7_19;
  int64_t h4 = f0_2 * f4 + f1_2 * f3_2 + f2 * f2 + f5_2 * f9_38 + f6_2 * f8_19 + f7_2 * f7_19;
  int64_t h5 = f0_2 * f5 + f1_2 * f4 + f2_2 * f3 + f6_2 * f9_19 + f7_2 * f8_19;
  int64_t h6 = f0_2 * f6 + f1_2 * f5_2 + f2_2 * f4 + f3_2 * f3 + f7_2 * f9_38 + f8 * f8_19;
  int64_t h7 = f0_2 * f7 + f1_2 * f6 + f2_2 * f5 + f3_2 * f4 + f8_2 * f9_19;
  int64_t h8 = f0_2 * f8 + f1_2 * f7_2 + f2_2 * f6 + f3_2 * f5_2 + f4 * f4 + f9_2 * f9_19;
  int64_t h9 = f0_2 * f9 + f1_2 * f8 + f2_2 * f7 + f3_2 * f6 + f4_2 * f5;
  if (scale == 2) {
    h0 += h0; h1 += h1; h2 += h2; h3 += h3; h4 += h4;
    h5 += h5; h6 += h6; h7 += h7; h8 += h8; h9 += h9;
  }
  carry_store(h, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9);
}

// h = f^(2^n).
inline void square_times(fe h, const fe f, int n) {
  square_scaled<1>(h, f);
  for (int i = 1; i < n; ++i) square_scaled<1>(h, h);
}

// z^(2^250 - 1) into t250, and z^11 into z11 (the latter only for the inversion).
void pow_2_250_1(fe t250, fe z11, const fe z) {
  fe z2, z9, t, t5, t10, t20, t50, t100;
  fe_sq(z2, z);                  // z^2
  square_times(t, z2, 2);        // z^8
  fe_mul(z9, t, z);              // z^9
  fe_mul(z11, z9, z2);           // z^11
  fe_sq(t, z11);                 // z^22
  fe_mul(t5, t, z9);             // z^(2^5 - 1)
  square_times(t, t5, 5);
  fe_mul(t10, t, t5);            // z^(2^10 - 1)
  square_times(t, t10, 10);
  fe_mul(t20, t, t10);           // z^(2^20 - 1)
  square_times(t, t20, 20);
  fe_mul(t, t, t20);             // z^(2^40 - 1)
  square_times(t, t, 10);
  fe_mul(t50, t, t10);           // z^(2^50 - 1)
  square_times(t, t50, 50);
  fe_mul(t100, t, t50);          // z^(2^100 - 1)
  square_times(t, t100, 100);
  fe_mul(t, t, t100);            // z^(2^200 - 1)
  square_times(t, t, 50);
  fe_mul(t250, t, t50);          // z^(2^250 - 1)
}

}  // namespace

void fe_0(fe h) { std::memset(h, 0, sizeof(fe)); }

void fe_1(fe h) {
  fe_0(h);
  h[0] = 1;
}

void fe_copy(fe h, const fe f) { std::memmove(h, f, sizeof(fe)); }

void fe_add(fe h, const fe f, const fe g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] + g[i];
}

void fe_sub(fe h, const fe f, const fe g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] - g[i];
}

void fe_neg(fe h, const fe f) {
  for (int i = 0; i < 10; ++i) h[i] = -f[i];
}

void fe_cmov(fe f, const fe g, unsigned int b) {
  const int32_t mask = -static_cast<int32_t>(b);
  for (int i = 0; i < 10; ++i) f[i] ^= mask & (f[i] ^ g[i]);
}

void fe_frombytes(fe h, const unsigned char* s) {
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = load64_le(s + 8 * i);
  static constexpr int pos[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
  for (int i = 0; i < 10; ++i) {
    const int width = (i & 1) ? 25 : 26;
    const int word = pos[i] >> 6, off = pos[i] & 63;
    uint64_t v = w[word] >> off;
    if (off + width > 64) v |= w[word + 1] << (64 - off);
    h[i] = static_cast<int32_t>(v & ((uint64_t(1) << width) - 1));
  }
}

void fe_tobytes(unsigned char* s, const fe h) {
  // Adding 8p (limbwise) makes every limb nonnegative for limbs below 2^29 / 2^28 in
  // magnitude, so floor carries never go negative and the result lies in [0, p).
  static constexpr int64_t p8[10] = {
      8 * ((int64_t(1) << 26) - 19), 8 * ((int64_t(1) << 25) - 1), 8 * ((int64_t(1) << 26) - 1),
      8 * ((int64_t(1) << 25) - 1),  8 * ((int64_t(1) << 26) - 1), 8 * ((int64_t(1) << 25) - 1),
      8 * ((int64_t(1) << 26) - 1),  8 * ((int64_t(1) << 25) - 1), 8 * ((int64_t(1) << 26) - 1),
      8 * ((int64_t(1) << 25) - 1)};
  int64_t t[10];
  for (int i = 0; i < 10; ++i) t[i] = h[i] + p8[i];
  for (int i = 0; i < 9; ++i) {
    const int bits = (i & 1) ? 25 : 26;
    t[i + 1] += t[i] >> bits;
    t[i] &= (int64_t(1) << bits) - 1;
  }
  t[0] += 19 * (t[9] >> 25);
  t[9] &= (int64_t(1) << 25) - 1;
  // Now 0 <= t < 2^255 + 2^37: q = floor((t + 19) / 2^255) is 1 exactly when t >= p.
  int64_t q = (t[0] + 19) >> 26;
  for (int i = 1; i < 10; ++i) q = (t[i] + q) >> ((i & 1) ? 25 : 26);
  t[0] += 19 * q;
  for (int i = 0; i < 9; ++i) {
    const int bits = (i & 1) ? 25 : 26;
    t[i + 1] += t[i] >> bits;
    t[i] &= (int64_t(1) << bits) - 1;
  }
  t[9] &= (int64_t(1) << 25) - 1;  // drops q * 2^255
  const uint64_t u[10] = {uint64_t(t[0]), uint64_t(t[1]), uint64_t(t[2]), uint64_t(t[3]),
                          uint64_t(t[4]), uint64_t(t[5]), uint64_t(t[6]), uint64_t(t[7]),
                          uint64_t(t[8]), uint64_t(t[9])};
  store64_le(s, u[0] | u[1] << 26 | u[2] << 51);
  store64_le(s + 8, u[2] >> 13 | u[3] << 13 | u[4] << 38);
  store64_le(s + 16, u[5] | u[6] << 25 | u[7] << 51);
  store64_le(s + 24, u[7] >> 13 | u[8] << 12 | u[9] << 38);
}

int fe_isnegative(const fe f) {
  unsigned char s[32];
  fe_tobytes(s, f);
  return s[0] & 1;
}

int fe_isnonzero(const fe f) {
  unsigned char s[32];
  fe_tobytes(s, f);
  unsigned char r = 0;
  for (int i = 0; i < 32; ++i) r |= s[i];
  return (r + 0xff) >> 8;  // 1 for any nonzero byte, without a branch
}

void fe_mul(fe h, const fe f, const fe g) {
  const int64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const int64_t f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8], f9 = f[9];
  const int64_t g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4];
  const int64_t g5 = g[5], g6 = g[6], g7 = g[7], g8 = g[8], g9 = g[9];
  const int64_t f1_2 = 2 * f1, f3_2 = 2 * f3, f5_2 = 2 * f5, f7_2 = 2 * f7, f9_2 = 2 * f9;
  const int64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const int64_t g5_19 = 19 * g5, g6_19 = 19 * g6, g7_19 = 19 * g7, g8_19 = 19 * g8;
  const int64_t g9_19 = 19 * g9;
  int64_t h0 = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 + f5_2 * g5_19 +
               f6 * g4_19 + f7_2 * g3_19 + f8 * g2_19 + f9_2 * g1_19;
  int64_t h1 = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 +
               f6 * g5_19 + f7 * g4_19 + f8 * g3_19 + f9 * g2_19;
  int64_t h2 = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 +
               f6 * g6_19 + f7_2 * g5_19 + f8 * g4_19 + f9_2 * g3_19;
  int64_t h3 = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 +
               f7 * g6_19 + f8 * g5_19 + f9 * g4_19;
  int64_t h4 = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 + f6 * g8_19 +
               f7_2 * g7_19 + f8 * g6_19 + f9_2 * g5_19;
  int64_t h5 = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 +
               f7 * g8_19 + f8 * g7_19 + f9 * g6_19;
  int64_t h6 = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 +
               f7_2 * g9_19 + f8 * g8_19 + f9_2 * g7_19;
  int64_t h7 = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 + f7 * g0 +
               f8 * g9_19 + f9 * g8_19;
  int64_t h8 = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 +
               f7_2 * g1 + f8 * g0 + f9_2 * g9_19;
  int64_t h9 = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 + f7 * g2 +
               f8 * g1 + f9 * g0;
  carry_store(h, h0, h1, h2, h3, h4, h5, h6, h7, h8, h9);
}

void fe_sq(fe h, const fe f) { square_scaled<1>(h, f); }

void fe_sq2(fe h, const fe f) { square_scaled<2>(h, f); }

#if defined(__SIZEOF_INT128__)

// Inversion by Bernstein-Yang divsteps: constant time and several times faster than the
// 254 squarings of z^(p-2), with the same result (0 for 0).
//
// divstep(delta, f, g) = (1 - delta, g, (g - f) / 2) when delta > 0 and g is odd,
//                        (1 + delta, f, (g + (g mod 2) f) / 2) otherwise.
// From delta = 1, f = p, g = z < p, 738 divsteps reach g = 0 with f = +-1. Alongside, d and e
// keep f = d z and g = e z mod p, so at the end 1/z = +-d. Steps run in batches of 62 on the
// low 64 bits of f and g, which decide them; the batch's matrix then updates the full values.
namespace {

typedef __int128 int128;
constexpr int64_t m62 = (int64_t(1) << 62) - 1;
// Signed numbers in five limbs of 62 bits, limbs 0..3 in [0, 2^62), limb 4 signed.
typedef int64_t s62[5];
constexpr s62 p62 = {m62 - 18, m62, m62, m62, 127};
constexpr uint64_t minus_pinv62 = 0x06bca1af286bca1bull;  // -1/p mod 2^62

struct batch {
  int64_t u, v, q, r;  // 2^62 (f', g') = (u f + v g, q f + r g)
};

batch divsteps62(int64_t& delta, uint64_t f, uint64_t g) {
  int64_t u = 1, v = 0, q = 0, r = 1;
  for (int i = 0; i < 62; ++i) {
    const uint64_t odd = 0 - (g & 1);
    const uint64_t swap = odd & static_cast<uint64_t>((-delta) >> 63);
    const int64_t sodd = static_cast<int64_t>(odd), sswap = static_cast<int64_t>(swap);
    // swap: (delta, f, g) = (1 - delta, g, (g - f) / 2), (u, v, q, r) = (2q, 2r, q - u, r - v);
    // else: (delta, f, g) = (1 + delta, f, (g + odd f) / 2), (u, v, q, r) = (2u, 2v, q + odd u, r + odd v).
    const uint64_t fx = (f ^ swap) - swap;
    const int64_t ux = (u ^ sswap) - sswap, vx = (v ^ sswap) - sswap;
    delta = 1 + ((delta ^ sswap) - sswap);
    f ^= (f ^ g) & swap;
    g = (g + (fx & odd)) >> 1;
    const int64_t u2 = u ^ ((u ^ q) & sswap), v2 = v ^ ((v ^ r) & sswap);
    q += ux & sodd;
    r += vx & sodd;
    u = 2 * u2;
    v = 2 * v2;
  }
  return {u, v, q, r};
}

// (f, g) = (u f + v g, q f + r g) / 2^62, exactly.
void update_fg(s62 f, s62 g, const batch& t) {
  int128 cf = int128(t.u) * f[0] + int128(t.v) * g[0];
  int128 cg = int128(t.q) * f[0] + int128(t.r) * g[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < 5; ++i) {
    cf += int128(t.u) * f[i] + int128(t.v) * g[i];
    cg += int128(t.q) * f[i] + int128(t.r) * g[i];
    f[i - 1] = static_cast<int64_t>(cf) & m62;
    g[i - 1] = static_cast<int64_t>(cg) & m62;
    cf >>= 62;
    cg >>= 62;
  }
  f[4] = static_cast<int64_t>(cf);
  g[4] = static_cast<int64_t>(cg);
}

// (d, e) = (u d + v e, q d + r e) / 2^62 mod p: adding k p with k chosen to clear the low
// 62 bits makes the division exact. |d| and |e| grow by less than p per batch.
void update_de(s62 d, s62 e, const batch& t) {
  int128 cd = int128(t.u) * d[0] + int128(t.v) * e[0];
  int128 ce = int128(t.q) * d[0] + int128(t.r) * e[0];
  const int64_t kd = static_cast<int64_t>((static_cast<uint64_t>(cd) * minus_pinv62) & m62);
  const int64_t ke = static_cast<int64_t>((static_cast<uint64_t>(ce) * minus_pinv62) & m62);
  cd += int128(kd) * p62[0];
  ce += int128(ke) * p62[0];
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; ++i) {
    cd += int128(t.u) * d[i] + int128(t.v) * e[i] + int128(kd) * p62[i];
    ce += int128(t.q) * d[i] + int128(t.r) * e[i] + int128(ke) * p62[i];
    d[i - 1] = static_cast<int64_t>(cd) & m62;
    e[i - 1] = static_cast<int64_t>(ce) & m62;
    cd >>= 62;
    ce >>= 62;
  }
  d[4] = static_cast<int64_t>(cd);
  e[4] = static_cast<int64_t>(ce);
}

}  // namespace

void fe_invert(fe h, const fe z) {
  unsigned char s[32];
  fe_tobytes(s, z);
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = load64_le(s + 8 * i);
  s62 f = {p62[0], p62[1], p62[2], p62[3], p62[4]};
  s62 g = {static_cast<int64_t>(w[0] & m62), static_cast<int64_t>((w[0] >> 62 | w[1] << 2) & m62),
           static_cast<int64_t>((w[1] >> 60 | w[2] << 4) & m62),
           static_cast<int64_t>((w[2] >> 58 | w[3] << 6) & m62), static_cast<int64_t>(w[3] >> 56)};
  s62 d = {0, 0, 0, 0, 0}, e = {1, 0, 0, 0, 0};
  int64_t delta = 1;
  for (int n = 0; n < 12; ++n) {  // 744 >= 738 divsteps
    const batch t = divsteps62(delta, static_cast<uint64_t>(f[0]) | static_cast<uint64_t>(f[1]) << 62,
                               static_cast<uint64_t>(g[0]) | static_cast<uint64_t>(g[1]) << 62);
    update_de(d, e, t);
    update_fg(f, g, t);
  }
  // f = -1 or 1: negate d with f's sign, then normalise to limbs 0..3 in [0, 2^62).
  const int64_t neg = f[4] >> 63;
  int64_t carry = 0;
  for (int i = 0; i < 5; ++i) {
    int64_t x = ((d[i] ^ neg) - neg) + carry;
    if (i < 4) {
      carry = x >> 62;
      x &= m62;
    }
    d[i] = x;
  }
  // Bits 0..254 into the ten limbs; the signed rest counts 19 per 2^255.
  const uint64_t u[5] = {static_cast<uint64_t>(d[0]), static_cast<uint64_t>(d[1]),
                         static_cast<uint64_t>(d[2]), static_cast<uint64_t>(d[3]),
                         static_cast<uint64_t>(d[4])};
  static constexpr int pos[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
  int64_t t[10];
  for (int i = 0; i < 10; ++i) {
    const int width = (i & 1) ? 25 : 26;
    const int word = pos[i] / 62, off = pos[i] % 62;
    uint64_t x = u[word] >> off;
    if (off + width > 62) x |= u[word + 1] << (62 - off);
    t[i] = static_cast<int64_t>(x & ((uint64_t(1) << width) - 1));
  }
  t[0] += 19 * (d[4] >> 7);
  // The same carried form as a product.
  carry_store(h, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]);
}

#else

void fe_invert(fe h, const fe z) {
  // p - 2 = 2^255 - 21 = (2^250 - 1) * 2^5 + 11.
  fe t, z11;
  pow_2_250_1(t, z11, z);
  square_times(t, t, 5);
  fe_mul(h, t, z11);
}

#endif

void fe_pow22523(fe h, const fe z) {
  // (p - 5) / 8 = 2^252 - 3 = (2^250 - 1) * 4 + 1.
  fe t, z11;
  pow_2_250_1(t, z11, z);
  square_times(t, t, 2);
  fe_mul(h, t, z);
}

void fe_divpowm1(fe r, const fe u, const fe v) {
  fe v3, t;
  fe_sq(v3, v);
  fe_mul(v3, v3, v);  // v^3
  fe_sq(t, v3);
  fe_mul(t, t, v);
  fe_mul(t, t, u);    // u * v^7
  fe_pow22523(t, t);
  fe_mul(t, t, v3);
  fe_mul(r, t, u);
}

}  // namespace crypto
