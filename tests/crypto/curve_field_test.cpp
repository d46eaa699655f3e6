// Field arithmetic against plain big-integer arithmetic modulo p, at the limb bounds the group
// formulas produce, and the constants against their definitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "crypto/crypto_ops.h"
#include "crypto/curve_support.h"

using namespace crypto;
using namespace curve_test;

namespace {

// Bit position of each limb: limb i stands for f[i] * 2^weights[i]. Even limbs span 26 bits and
// odd ones 25, so limb 3 starts at 26 + 25 + 26 = 77.
const int weights[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

// The integer a limb vector stands for, reduced to 0..p-1, so different limb forms of one field
// element compare equal. Limbs may be negative, so each magnitude is multiplied and reduced, then
// added or subtracted. The negation is done in 64 bits because the lowest int32_t has no positive
// 32-bit counterpart.
big value(const fe f) {
  const big p = prime_p();
  big r;
  for (int i = 0; i < 10; ++i) {
    const int64_t m = f[i] < 0 ? -int64_t(f[i]) : f[i];
    big term = mod(mul(big::from_u64(uint64_t(m)), pow2(weights[i])), p);
    r = f[i] < 0 ? submod(r, term, p) : addmod(r, term, p);
  }
  return r;
}

// Square and multiply from the top bit down. Leading zero bits only square 1, so the fixed start
// at bit 511 costs time but changes nothing. For e = 5 the running value goes 1, x, x^2, x^5.
big powmod(big x, const big& e, const big& m) {
  big r = big::from_u64(1);
  for (int i = 511; i >= 0; --i) {
    r = mulmod(r, r, m);
    if (e.bit(i)) r = mulmod(r, x, m);
  }
  return r;
}

// Limbs up to `scale` carried elements in magnitude, with the extremes drawn often.
void random_fe(fe f, int scale) {
  for (int i = 0; i < 10; ++i) {
    // At scale 1 this is 2^25 for even limbs and 2^24 for odd ones; scale 4 gives 2^27 and 2^26.
    const int64_t bound = int64_t(scale) << ((i & 1) ? 24 : 25);
    switch (rng()() % 4) {
      case 0: f[i] = static_cast<int32_t>(bound); break;
      case 1: f[i] = static_cast<int32_t>(-bound); break;
      default: f[i] = static_cast<int32_t>(int64_t(rng()() % uint64_t(2 * bound + 1)) - bound);
    }
  }
}

// The form every multiplication leaves and the group formulas rely on.
void expect_carried(const fe h) {
  for (int i = 0; i < 10; ++i) {
    // The extra 2^16 is slack above the exact bound, so an even limb may reach 33554432 + 65536.
    const int32_t bound = (int32_t(1) << ((i & 1) ? 24 : 25)) + (int32_t(1) << 16);
    EXPECT_LE(std::abs(h[i]), bound) << "limb " << i;
  }
}

}  // namespace

TEST(curve_field, products_match_big_integers_at_limb_bounds) {
  const big p = prime_p();
  // Scale 2 stands for the sum or difference of two carried elements and scale 4 for one more such
  // step.
  for (int scale : {1, 2, 4}) {
    for (int n = 0; n < 300; ++n) {
      fe f, g, h;
      random_fe(f, scale);
      random_fe(g, scale);
      const big vf = value(f), vg = value(g);

      fe_mul(h, f, g);
      EXPECT_EQ(value(h), mulmod(vf, vg, p));
      expect_carried(h);
      fe_sq(h, f);
      EXPECT_EQ(value(h), mulmod(vf, vf, p));
      expect_carried(h);
      fe_sq2(h, f);
      EXPECT_EQ(value(h), mulmod(big::from_u64(2), mulmod(vf, vf, p), p));
      expect_carried(h);

      // No carried form is expected from here on: sums, differences and negations are checked by
      // value alone.
      fe_add(h, f, g);
      EXPECT_EQ(value(h), addmod(vf, vg, p));
      fe_sub(h, f, g);
      EXPECT_EQ(value(h), submod(vf, vg, p));
      fe_neg(h, f);
      EXPECT_EQ(value(h), submod(big(), vf, p));
    }
  }
}

TEST(curve_field, routines_work_in_place) {
  fe f, g, expect;
  random_fe(f, 1);
  random_fe(g, 1);
  // The expected product comes first and goes to separate storage, because the in-place call
  // destroys its input.
  fe_mul(expect, f, g);
  fe_mul(f, f, g);
  EXPECT_EQ(value(f), value(expect));
  fe_sq(expect, f);
  fe_sq(f, f);
  EXPECT_EQ(value(f), value(expect));
  fe_mul(expect, g, g);
  fe_mul(g, g, g);
  EXPECT_EQ(value(g), value(expect));
}

TEST(curve_field, tobytes_is_canonical) {
  const big p = prime_p();
  struct limb_case {
    const char* name;
    fe f;
  };
  // Full limbs of 26 and 25 bits. With all of them full the value is 2^255 - 1, so p = 2^255 - 19
  // has m26 - 18 in its lowest limb.
  const int32_t m26 = (1 << 26) - 1, m25 = (1 << 25) - 1;
  const int32_t b26 = (1 << 29) - 1, b25 = (1 << 28) - 1;  // the largest limbs accepted
  const std::vector<limb_case> cases = {
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"p", {m26 - 18, m25, m26, m25, m26, m25, m26, m25, m26, m25}},
      {"p - 1", {m26 - 19, m25, m26, m25, m26, m25, m26, m25, m26, m25}},
      {"p + 1", {m26 - 17, m25, m26, m25, m26, m25, m26, m25, m26, m25}},
      {"2^255 - 1", {m26, m25, m26, m25, m26, m25, m26, m25, m26, m25}},
      {"minus one", {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"minus p", {-(m26 - 18), -m25, -m26, -m25, -m26, -m25, -m26, -m25, -m26, -m25}},
      {"largest limbs", {b26, b25, b26, b25, b26, b25, b26, b25, b26, b25}},
      {"most negative limbs", {-b26, -b25, -b26, -b25, -b26, -b25, -b26, -b25, -b26, -b25}},
      {"mixed signs", {b26, -b25, b26, -b25, b26, -b25, b26, -b25, b26, -b25}},
  };
  for (const auto& c : cases) {
    unsigned char s[32];
    fe_tobytes(s, c.f);
    const big got = big::from_bytes(s, 32);
    EXPECT_LT(cmp(got, p), 0) << c.name;
    // The reference value is reduced mod p, so the limbs of p must encode as 0 and those of p + 1
    // as 1.
    EXPECT_EQ(got, value(c.f)) << c.name;
  }
}

TEST(curve_field, frombytes_ignores_bit_255_and_round_trips) {
  for (int n = 0; n < 100; ++n) {
    auto s = random_bytes32();
    s[31] &= 0x7f;
    if (n == 0) s = filled(0xec, 0xff, 0x7f);  // p - 1
    fe f;
    fe_frombytes(f, s.data());
    unsigned char t[32];
    fe_tobytes(t, f);
    EXPECT_EQ(hex(t, 32), hex(s));
    s[31] |= 0x80;
    fe g;
    fe_frombytes(g, s.data());
    EXPECT_EQ(value(g), value(f));
  }
  // Values from p to 2^255 - 1 read as themselves and encode reduced.
  fe f;
  const auto s = filled(0xee, 0xff, 0x7f);  // p + 1
  fe_frombytes(f, s.data());
  unsigned char t[32];
  fe_tobytes(t, f);
  EXPECT_EQ(hex(t, 32), hex(filled(0x01, 0x00, 0x00)));
}

// The sign is the lowest bit of the reduced value, not of the limbs. The lowest limb of p is 2^26
// - 19, an odd number, yet p stands for 0 and must count as non-negative.
TEST(curve_field, sign_and_zero_tests_use_the_canonical_form) {
  const int32_t m26 = (1 << 26) - 1, m25 = (1 << 25) - 1;
  const fe p = {m26 - 18, m25, m26, m25, m26, m25, m26, m25, m26, m25};
  const fe p_plus_1 = {m26 - 17, m25, m26, m25, m26, m25, m26, m25, m26, m25};
  const fe minus_one = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  fe one;
  fe_1(one);
  EXPECT_EQ(fe_isnonzero(p), 0);
  EXPECT_EQ(fe_isnonzero(p_plus_1), 1);
  EXPECT_EQ(fe_isnegative(p), 0);
  EXPECT_EQ(fe_isnegative(p_plus_1), 1);
  EXPECT_EQ(fe_isnegative(one), 1);
  EXPECT_EQ(fe_isnegative(minus_one), 0);  // p - 1 is even
  fe z;
  fe_0(z);
  EXPECT_EQ(fe_isnonzero(z), 0);
}

TEST(curve_field, cmov_takes_or_keeps) {
  fe f, g, keep;
  random_fe(f, 1);
  random_fe(g, 1);
  fe_copy(keep, f);
  fe_cmov(f, g, 0);
  // Compared limb by limb, which is stricter than equal values: the move must copy or keep the
  // exact representation.
  EXPECT_EQ(0, std::memcmp(f, keep, sizeof(fe)));
  fe_cmov(f, g, 1);
  EXPECT_EQ(0, std::memcmp(f, g, sizeof(fe)));
}

TEST(curve_field, invert_and_powers) {
  const big p = prime_p();
  // By Fermat's theorem v^(p-2) is the inverse of v for v not 0. The other exponent, 2^252 - 3,
  // equals (p - 5) / 8.
  const big e_inv = sub(p, big::from_u64(2));
  const big e_22523 = sub(pow2(252), big::from_u64(3));
  std::vector<big> values = {big::from_u64(1), big::from_u64(2), big::from_u64(19),
                             sub(p, big::from_u64(1)), sub(p, big::from_u64(2)),
                             sub(pow2(254), big::from_u64(1)), pow2(254), pow2(128)};
  for (int n = 0; n < 8; ++n) {
    fe f;
    random_fe(f, 2);
    values.push_back(value(f));
  }
  for (const big& v : values) {
    fe f, h;
    const auto b = v.bytes32();
    fe_frombytes(f, b.data());
    fe_invert(h, f);
    EXPECT_EQ(value(h), powmod(v, e_inv, p)) << hex(b);
    fe_pow22523(h, f);
    EXPECT_EQ(value(h), powmod(v, e_22523, p)) << hex(b);
  }
  // Many more inverses, checked by multiplying back, with inputs at the limb bounds.
  for (int n = 0; n < 2000; ++n) {
    fe f, h;
    random_fe(f, 4);
    fe_invert(h, f);
    expect_carried(h);
    fe_mul(h, h, f);
    EXPECT_EQ(value(h), big::from_u64(1));
  }
  // Zero has no inverse, but 0^(p-2) is 0, so the routine must return 0 for it, also when zero is
  // given as the limbs of p.
  fe z, h;
  fe_0(z);
  fe_invert(h, z);
  EXPECT_EQ(fe_isnonzero(h), 0);
  const int32_t m26 = (1 << 26) - 1, m25 = (1 << 25) - 1;
  const fe p_limbs = {m26 - 18, m25, m26, m25, m26, m25, m26, m25, m26, m25};
  fe_invert(h, p_limbs);
  EXPECT_EQ(fe_isnonzero(h), 0);
}

// The expected result r is u v^3 (u v^7)^((p-5)/8), so v r^2 = u (u v^7)^((p-1)/4). For nonzero u
// and v the last factor is 1 or -1 when u/v is a square and a square root of -1 otherwise, so only
// for squares does v r^2 come to u or -u.
TEST(curve_field, divpowm1_gives_square_roots_up_to_sqrt_minus_one) {
  const big p = prime_p();
  int squares = 0, nonsquares = 0;
  for (int n = 0; n < 40; ++n) {
    fe u, v, r, t;
    random_fe(u, 1);
    random_fe(v, 1);
    if (n < 20) {  // make u/v a square: u = w^2 * v
      fe w;
      random_fe(w, 1);
      fe_sq(w, w);
      fe_mul(u, w, v);
    }
    fe_divpowm1(r, u, v);
    const big vu = value(u), vv = value(v);
    const big vr = value(r);
    const big expect = mulmod(mulmod(vu, powmod(vv, big::from_u64(3), p), p),
                              powmod(mulmod(vu, powmod(vv, big::from_u64(7), p), p),
                                     sub(pow2(252), big::from_u64(3)), p),
                              p);
    EXPECT_EQ(vr, expect);
    fe_sq(t, r);
    fe_mul(t, t, v);  // v r^2
    const big vt = value(t);
    const bool root = vt == vu || vt == submod(big(), vu, p);
    if (n < 20) {
      EXPECT_TRUE(root);
      ++squares;
    } else if (!root) {
      ++nonsquares;
    }
  }
  // Exactly the 20 built cases are counted as squares. The 20 random ones are squares about half
  // the time, so at least one non-square shows that the other outcome was reached too.
  EXPECT_EQ(squares, 20);
  EXPECT_GT(nonsquares, 0);
}

TEST(curve_field, constants_match_their_definitions) {
  const big p = prime_p();
  const big A = big::from_u64(486662);
  const big k = mulmod(A, big::from_u64(486664), p);  // A (A + 2)
  const big i = value(fe_sqrtm1);
  const big minus_one = sub(p, big::from_u64(1));
  auto neg = [&](const big& x) { return submod(big(), x, p); };

  // Squaring to -1 would hold for either root, so this check fixes which of the two fe_sqrtm1 is.
  EXPECT_EQ(i, powmod(big::from_u64(2), shr(sub(p, big::from_u64(1)), 2), p));  // 2^((p-1)/4)
  EXPECT_EQ(mulmod(i, i, p), minus_one);
  // d * 121666 = -121665
  EXPECT_EQ(mulmod(value(fe_d), big::from_u64(121666), p), neg(big::from_u64(121665)));
  EXPECT_EQ(value(fe_d2), addmod(value(fe_d), value(fe_d), p));
  EXPECT_EQ(value(fe_ma), neg(A));
  EXPECT_EQ(value(fe_ma2), neg(mulmod(A, A, p)));
  auto sq = [&](const fe f) { return mulmod(value(f), value(f), p); };
  // Only the squares are compared here, so the sign of each root is left open; the fixed outputs
  // in the hash-to-point test depend on it.
  EXPECT_EQ(sq(fe_fffb1), neg(addmod(k, k, p)));
  EXPECT_EQ(sq(fe_fffb2), addmod(k, k, p));
  EXPECT_EQ(sq(fe_fffb3), neg(mulmod(i, k, p)));
  EXPECT_EQ(sq(fe_fffb4), mulmod(i, k, p));
  // The constants are in carried form, usable as multiplication inputs anywhere.
  for (const int32_t* f : {fe_d, fe_d2, fe_sqrtm1, fe_ma, fe_ma2, fe_fffb1, fe_fffb2, fe_fffb3,
                           fe_fffb4})
    for (int j = 0; j < 10; ++j) EXPECT_LT(std::abs(f[j]), 1 << 26);
}
