// Point decoding and encoding, the hash-to-point map, the tables, and every multiplication,
// checked against published Ed25519 vectors and against libsodium as an independent reference.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto/crypto_ops.h"
#include "crypto/crypto_ops_simd.h"
#include "crypto/curve_support.h"

using namespace crypto;
using namespace curve_test;

namespace {

typedef std::array<unsigned char, 32> bytes32;

// Encodings are the y coordinate in little-endian order with the parity of x in the top bit. The
// neutral point (0, 1) is thus a 1 followed by zeros.
const std::string identity_hex = "01" + std::string(62, '0');
// The base point has y = 4/5 and an even x, which gives 0x58 and then 0x66 in the other 31 bytes.
const std::string base_hex = "58" + [] {
  std::string s;
  for (int i = 0; i < 31; ++i) s += "66";
  return s;
}();
// Negating a point changes only the sign of x, so the last byte goes from 0x66 to 0xe6.
const std::string minus_base_hex = base_hex.substr(0, 62) + "e6";

// sodium_init returns 1 when the library is already set up, so repeated calls from several tests
// pass.
void init_sodium() { ASSERT_GE(sodium_init(), 0); }

// Projective coordinates of one point differ by a common factor, so points are compared through
// their encodings, which do not depend on it.
std::string enc(const ge_p3& p) {
  unsigned char s[32];
  ge_p3_tobytes(s, &p);
  return hex(s, 32);
}
std::string enc(const ge_p2& p) {
  unsigned char s[32];
  ge_tobytes(s, &p);
  return hex(s, 32);
}
std::string enc(const ge_p1p1& p) {
  ge_p2 q;
  ge_p1p1_to_p2(&q, &p);
  return enc(q);
}

ge_p3 dec(const bytes32& s) {
  ge_p3 p;
  EXPECT_EQ(ge_frombytes_vartime(&p, s.data()), 0) << hex(s);
  return p;
}
ge_p3 dec(const std::string& h) { return dec(from_hex32(h)); }

// A ge_p2 has no T, and decoding the encoded point yields coordinates with a matching one. The
// input must be a point on the curve, or the decode fails.
ge_p3 to_p3(const ge_p2& p) {  // through the encoding, which fixes T
  bytes32 s;
  ge_tobytes(s.data(), &p);
  return dec(s);
}

// Equal field elements can have different limbs, so the difference is tested for zero instead of
// comparing the arrays.
bool fe_equal(const fe a, const fe b) {
  fe d;
  fe_sub(d, a, b);
  return !fe_isnonzero(d);
}

// (Y^2 - X^2) Z^2 = Z^4 + d X^2 Y^2, the curve equation in projective form.
bool on_curve(const fe X, const fe Y, const fe Z) {
  // The affine equation y^2 - x^2 = 1 + d x^2 y^2 with x = X/Z and y = Y/Z, multiplied by Z^4 to
  // avoid inversions. Z must be nonzero as well, because X = Y = Z = 0 would satisfy the equation.
  fe x2, y2, z2, z4, lhs, rhs, t;
  fe_sq(x2, X);
  fe_sq(y2, Y);
  fe_sq(z2, Z);
  fe_sq(z4, z2);
  fe_sub(t, y2, x2);
  fe_mul(lhs, t, z2);
  fe_mul(t, x2, y2);
  fe_mul(t, t, fe_d);
  fe_add(rhs, z4, t);
  return fe_equal(lhs, rhs) && fe_isnonzero(Z);
}

// Affine (x, y) from the sum and difference y+x, y-x.
void from_sum_diff(fe x, fe y, const fe sum, const fe diff) {
  fe half, two;
  fe_1(two);
  fe_add(two, two, two);
  fe_invert(half, two);
  // Adding gives 2y and subtracting gives 2x; the factor 1/2 is a field inverse, not a shift.
  fe_add(y, sum, diff);
  fe_mul(y, y, half);
  fe_sub(x, sum, diff);
  fe_mul(x, x, half);
}

// The point of a precomp entry, after checking its third coordinate.
std::string enc(const ge_precomp& q) {
  ge_p3 p;
  from_sum_diff(p.X, p.Y, q.yplusx, q.yminusx);
  // Table entries are affine, so Z = 1 and T is simply X*Y; xy2d must then be 2d times that.
  fe_1(p.Z);
  fe_mul(p.T, p.X, p.Y);
  fe t;
  fe_mul(t, p.T, fe_d2);
  EXPECT_TRUE(fe_equal(t, q.xy2d));
  return enc(p);
}

std::string enc(const ge_cached& q) {
  ge_p2 p;
  from_sum_diff(p.X, p.Y, q.YplusX, q.YminusX);
  // Here the sum and difference carry the factor Z, so the halved results are X and Y, not x and
  // y, and Z has to be taken along.
  fe_copy(p.Z, q.Z);
  fe t, u;  // T2d * Z = 2d X Y
  fe_mul(t, q.T2d, q.Z);
  fe_mul(u, p.X, p.Y);
  fe_mul(u, u, fe_d2);
  EXPECT_TRUE(fe_equal(t, u));
  return enc(p);
}

// libsodium reports an error when the product is the neutral point, hence the limit on n. The
// scalar is used without clamping.
bytes32 sodium_base(const bytes32& n) {  // n * B for n not 0 mod l
  bytes32 q;
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(q.data(), n.data()), 0);
  return q;
}
bytes32 sodium_mul(const bytes32& n, const bytes32& p) {  // p in the prime subgroup
  bytes32 q;
  EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(q.data(), n.data(), p.data()), 0);
  return q;
}
bytes32 sodium_add(const bytes32& a, const bytes32& b) {
  bytes32 q;
  EXPECT_EQ(crypto_core_ed25519_add(q.data(), a.data(), b.data()), 0);
  return q;
}

// A multiple of B, so it lies in the prime-order subgroup, as sodium_mul requires.
bytes32 random_point() { return sodium_base(random_scalar()); }

// Reducing n mod l does not change n * P for P in the prime-order subgroup, so libsodium can be
// given the reduced scalar where the code under test gets the full one.
bytes32 scalar_of(const big& v) { return mod(v, order_l()).bytes32(); }

bool is_square_mod_p(const big& a) {
  const big p = prime_p();
  // Euler's criterion: a nonzero a is a square exactly when a^((p-1)/2) = 1. Zero is handled
  // apart, since its power is 0 although it is a square.
  const big e = shr(sub(p, big::from_u64(1)), 1);
  big r = big::from_u64(1), x = mod(a, p);
  if (x == big()) return true;
  for (int i = 255; i >= 0; --i) {
    r = mulmod(r, r, p);
    if (e.bit(i)) r = mulmod(r, x, p);
  }
  return r == big::from_u64(1);
}

// A point of order 8, from the torsion part of a hashed point.
ge_p3 order8_point() {
  // Multiplying by l removes the prime-order part and leaves a point whose order divides 8. Its
  // order is exactly 8 when four times it, reached by two doublings, is not neutral, so seeds are
  // tried until that holds.
  const bytes32 l = order_l().bytes32();
  for (unsigned char seed = 0;; ++seed) {
    bytes32 s{};
    s[0] = seed;
    // Keeps seed 0 away from the all-zero input, which maps to a point of order 2.
    s[1] = 1;
    ge_p2 h;
    ge_fromfe_frombytes_vartime(&h, s.data());
    ge_p3 hp = to_p3(h);
    ge_p2 t;
    ge_scalarmult(&t, l.data(), &hp);
    ge_p3 tp = to_p3(t);
    ge_p1p1 t4;
    ge_p2 q;
    ge_p3_to_p2(&q, &tp);
    ge_p2_dbl(&t4, &q);
    ge_p1p1_to_p2(&q, &t4);
    ge_p2_dbl(&t4, &q);
    if (enc(t4) != identity_hex) return tp;
  }
}

}  // namespace

TEST(curve_point, decoding_edge_encodings) {
  struct decode_case {
    std::string hex;
    bool ok;
    const char* what;
  };
  const std::string ff29 = std::string(58, 'f');
  const std::vector<decode_case> cases = {
      {identity_hex, true, "neutral point"},
      {"01" + std::string(60, '0') + "80", false, "y = 1 with the sign bit: x = 0 cannot be odd"},
      {"ecff" + ff29 + "7f", true, "y = -1, the point of order 2"},
      {"ecff" + ff29 + "ff", false, "y = -1 with the sign bit"},
      {"edff" + ff29 + "7f", false, "y = p, non-canonical 0"},
      {"edff" + ff29 + "ff", false, "y = p with the sign bit"},
      {"eeff" + ff29 + "7f", false, "y = p + 1, non-canonical 1"},
      {"ffff" + ff29 + "7f", false, "y = 2^255 - 1"},
      {"ffff" + ff29 + "ff", false, "all bits set"},
      {std::string(64, '0'), true, "y = 0, a point of order 4"},
      {std::string(62, '0') + "80", true, "y = 0, the other x"},
      {"02" + std::string(62, '0'), false, "y = 2 lies on no point"},
      {"03" + std::string(62, '0'), true, "y = 3"},
      {base_hex, true, "base point"},
      {minus_base_hex, true, "minus the base point"},
  };
  for (const auto& c : cases) {
    const bytes32 s = from_hex32(c.hex);
    ge_p3 p;
    const int r = ge_frombytes_vartime(&p, s.data());
    EXPECT_EQ(r, c.ok ? 0 : -1) << c.what;
    if (r != 0) continue;
    EXPECT_EQ(enc(p), c.hex) << c.what;
    EXPECT_TRUE(on_curve(p.X, p.Y, p.Z)) << c.what;
    fe xy, zt;
    fe_mul(xy, p.X, p.Y);
    // A wrong T would not show in the encoding, so X*Y = Z*T is checked separately.
    fe_mul(zt, p.Z, p.T);
    EXPECT_TRUE(fe_equal(xy, zt)) << c.what;
  }
  // Every y from p to 2^255 - 1 is refused, with or without the sign bit.
  for (int low = 0xed; low <= 0xff; ++low) {
    for (unsigned char top : {0x7f, 0xff}) {
      // 0xed is the lowest byte of p, so the loop covers the 19 values p to p + 18, each with both
      // sign bits. The counter is an int because an unsigned char would wrap after 0xff and never
      // end the loop.
      const bytes32 s = filled(static_cast<unsigned char>(low), 0xff, top);
      ge_p3 p;
      EXPECT_EQ(ge_frombytes_vartime(&p, s.data()), -1) << hex(s);
    }
  }
}

TEST(curve_point, decoding_random_bytes_agrees_with_the_curve_equation) {
  const big p = prime_p();
  const big d = [] {
    unsigned char s[32];
    fe_tobytes(s, fe_d);
    return big::from_bytes(s, 32);
  }();
  int decoded = 0;
  for (int n = 0; n < 40; ++n) {
    const bytes32 s = random_bytes32();
    bytes32 ys = s;
    ys[31] &= 0x7f;
    const big y = big::from_bytes(ys.data(), 32);
    const big y2 = mulmod(y, y, p);
    // Solving the curve equation for x gives x^2 = (y^2 - 1) / (d y^2 + 1) = u/v, so a y is valid
    // exactly when this is a square.
    const big u = submod(y2, big::from_u64(1), p);
    const big v = addmod(mulmod(d, y2, p), big::from_u64(1), p);
    // u/v is a square exactly when u * v is (v is never 0).
    const bool expect = is_square_mod_p(mulmod(u, v, p));
    ge_p3 pt;
    const int r = ge_frombytes_vartime(&pt, s.data());
    EXPECT_EQ(r == 0, expect) << hex(s);
    if (r == 0) {
      ++decoded;
      // The sign bit of the input must survive, so the encoding is compared with s and not with
      // ys.
      EXPECT_EQ(enc(pt), hex(s));
    }
  }
  // About half of the possible y values lie on the curve, so some 20 decodes are expected; the
  // limit guards against a run that hardly tests the accepting path.
  EXPECT_GT(decoded, 5);
}

TEST(curve_point, tables_hold_the_multiples_of_the_base_point) {
  init_sodium();
  for (int r = 0; r < 32; ++r) {
    for (int j = 0; j < 8; ++j) {
      bytes32 n{};
      n[r] = static_cast<unsigned char>(j + 1);  // (j+1) * 256^r
      EXPECT_EQ(enc(ge_base[r][j]), hex(sodium_base(n))) << r << " " << j;
    }
  }
  // The vector bodies' copy of ge_base, lane by lane.
  for (int r = 0; r < 32; ++r) {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 10; ++i) {
        // The lanes take the difference first and the sum second. The fourth lane is the constant
        // 2, with 2 in its low limb and 0 in the others.
        EXPECT_EQ(ge_base_lanes[r][j][i][0], ge_base[r][j].yminusx[i]) << r << " " << j;
        EXPECT_EQ(ge_base_lanes[r][j][i][1], ge_base[r][j].yplusx[i]) << r << " " << j;
        EXPECT_EQ(ge_base_lanes[r][j][i][2], ge_base[r][j].xy2d[i]) << r << " " << j;
        EXPECT_EQ(ge_base_lanes[r][j][i][3], i == 0 ? 2 : 0);
      }
    }
  }
  ge_p3 b = dec(base_hex);
  ge_dsmp odd;
  // Entry j holds (2j+1) times the point: 1B, 3B and so on up to 15B. The two tables are compared
  // by encoding, as their limbs need not match.
  ge_dsm_precomp(odd, &b);
  for (int j = 0; j < 8; ++j) {
    bytes32 n{};
    n[0] = static_cast<unsigned char>(2 * j + 1);
    EXPECT_EQ(enc(ge_Bi[j]), hex(sodium_base(n))) << j;
    EXPECT_EQ(enc(odd[j]), enc(ge_Bi[j])) << j;
  }
}

TEST(curve_point, published_ed25519_vectors) {
  init_sodium();
  // RFC 8032 section 7.1, tests 1 to 3: public key = clamp(SHA-512(seed)[0..31]) * B.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
  };
  for (const auto& k : keys) {
    const bytes32 seed = from_hex32(k.first);
    unsigned char h[64];
    crypto_hash_sha512(h, seed.data(), 32);
    // Clamping as Ed25519 defines it: the low three bits are cleared to make a multiple of 8, bit
    // 255 is cleared and bit 254 set. The scalar is passed on unreduced, so it is larger than l.
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    ge_p3 a;
    ge_scalarmult_base(&a, h);
    EXPECT_EQ(enc(a), k.second);
    // The same through the constant-time variable-base multiplication.
    ge_p3 b = dec(base_hex);
    ge_p2 a2;
    ge_scalarmult(&a2, h, &b);
    EXPECT_EQ(enc(a2), k.second);
  }
  // Test 1's signature over the empty message: R = S*B - k*A with k = SHA-512(R || A) mod l.
  const std::string sig =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
      "701cf9b46bd25bf5f0595bbe24655141438e7a100b";
  const bytes32 R = from_hex32(sig.substr(0, 64)), S = from_hex32(sig.substr(64));
  const bytes32 A = from_hex32(keys[0].second);
  unsigned char ra[64], k[64];
  std::memcpy(ra, R.data(), 32);
  std::memcpy(ra + 32, A.data(), 32);
  crypto_hash_sha512(k, ra, 64);
  // Reduces the 64-byte hash in place; the first 32 bytes then hold the scalar.
  sc_reduce(k);
  ge_p3 minus_a = dec(A);
  // T = X*Y/Z changes sign together with X, so both are negated; flipping X alone would break X*Y
  // = Z*T.
  fe_neg(minus_a.X, minus_a.X);
  fe_neg(minus_a.T, minus_a.T);
  ge_p2 r;
  ge_double_scalarmult_base_vartime(&r, k, &minus_a, S.data());
  EXPECT_EQ(enc(r), hex(R));
  ge_dsmp bt;
  ge_p3 b = dec(base_hex);
  ge_dsm_precomp(bt, &b);
  ge_double_scalarmult_precomp_vartime(&r, k, &minus_a, S.data(), bt);
  EXPECT_EQ(enc(r), hex(R));
}

TEST(curve_point, multiplication_by_special_scalars) {
  init_sodium();
  const big l = order_l();
  const bytes32 P = random_point();
  const ge_p3 pp = dec(P);
  bytes32 minus_p = P;  // x is never 0 here, so -P flips the sign bit
  minus_p[31] ^= 0x80;
  struct special_case {
    big n;
    std::string base, var;
  };
  // Since l times either point is neutral, l - 1 acts as -1 and l + 1 as 1. Both l and l + 1 are
  // passed unreduced, so the routines must handle scalars that are not below l.
  const std::vector<special_case> cases = {
      {big(), identity_hex, identity_hex},
      {big::from_u64(1), base_hex, hex(P)},
      {sub(l, big::from_u64(1)), minus_base_hex, hex(minus_p)},
      {l, identity_hex, identity_hex},
      {add(l, big::from_u64(1)), base_hex, hex(P)},
  };
  for (const auto& c : cases) {
    const bytes32 n = c.n.bytes32();
    ge_p3 h;
    ge_scalarmult_base(&h, n.data());
    EXPECT_EQ(enc(h), c.base) << hex(n);
    // The plain entry points may run a vector body, so the portable ones are called by name to
    // cover both.
    ge_scalarmult_base_portable(&h, n.data());
    EXPECT_EQ(enc(h), c.base) << hex(n);
    ge_p2 r;
    ge_scalarmult(&r, n.data(), &pp);
    EXPECT_EQ(enc(r), c.var) << hex(n);
    ge_scalarmult_portable(&r, n.data(), &pp);
    EXPECT_EQ(enc(r), c.var) << hex(n);
  }
}

TEST(curve_point, multiplications_match_libsodium) {
  init_sodium();
  const big l = order_l();
  std::vector<bytes32> scalars;
  for (int n = 0; n < 24; ++n) scalars.push_back(random_scalar());
  for (int n = 0; n < 8; ++n) {  // anything below 2^255
    bytes32 s = random_bytes32();
    s[31] &= 0x7f;
    scalars.push_back(s);
  }
  // Digit patterns that exercise every carry of the recodings.
  scalars.push_back(filled(0xff, 0xff, 0x7f));
  // Digits of 8 here and of 7 in the next line sit on either side of the point where a signed
  // 4-bit digit, -8 to 7, has to carry. The last byte 0x78 keeps the scalar below 2^255.
  scalars.push_back(filled(0x88, 0x88, 0x78));
  scalars.push_back(filled(0x77, 0x77, 0x77));
  scalars.push_back(filled(0x55, 0x55, 0x55));
  scalars.push_back(filled(0xaa, 0xaa, 0x2a));
  scalars.push_back(filled(0x08, 0x08, 0x08));
  scalars.push_back(filled(0xf8, 0xf8, 0x0f));
  scalars.push_back(sub(l, big::from_u64(2)).bytes32());

  for (const bytes32& s : scalars) {
    const bytes32 reduced = scalar_of(big::from_bytes(s.data(), 32));
    const bytes32 P = random_point();
    const ge_p3 pp = dec(P);

    ge_p3 h;
    ge_scalarmult_base(&h, s.data());
    EXPECT_EQ(enc(h), hex(sodium_base(reduced))) << hex(s);
    ge_scalarmult_base_portable(&h, s.data());
    EXPECT_EQ(enc(h), hex(sodium_base(reduced))) << hex(s);

    ge_p2 r;
    ge_scalarmult(&r, s.data(), &pp);
    EXPECT_EQ(enc(r), hex(sodium_mul(reduced, P))) << hex(s);
    ge_scalarmult_portable(&r, s.data(), &pp);
    EXPECT_EQ(enc(r), hex(sodium_mul(reduced, P))) << hex(s);

    // a*P + b*B and a*P + b*Q, with the other scalar random.
    const bytes32 b = random_scalar();
    const bytes32 Q = random_point();
    const ge_p3 qp = dec(Q);
    ge_dsmp qt;
    ge_dsm_precomp(qt, &qp);
    // The two scalars swap places from one call to the next, so each digit pattern goes through
    // both scalar positions.
    ge_double_scalarmult_base_vartime(&r, s.data(), &pp, b.data());
    EXPECT_EQ(enc(r), hex(sodium_add(sodium_mul(reduced, P), sodium_base(b)))) << hex(s);
    ge_double_scalarmult_base_vartime(&r, b.data(), &pp, s.data());
    EXPECT_EQ(enc(r), hex(sodium_add(sodium_mul(b, P), sodium_base(reduced)))) << hex(s);
    ge_double_scalarmult_precomp_vartime(&r, s.data(), &pp, b.data(), qt);
    EXPECT_EQ(enc(r), hex(sodium_add(sodium_mul(reduced, P), sodium_mul(b, Q)))) << hex(s);
    ge_double_scalarmult_precomp_vartime(&r, b.data(), &pp, s.data(), qt);
    EXPECT_EQ(enc(r), hex(sodium_add(sodium_mul(b, P), sodium_mul(reduced, Q)))) << hex(s);
    ge_double_scalarmult_base_vartime_portable(&r, s.data(), &pp, b.data());
    EXPECT_EQ(enc(r), hex(sodium_add(sodium_mul(reduced, P), sodium_base(b)))) << hex(s);
    ge_double_scalarmult_precomp_vartime_portable(&r, b.data(), &pp, s.data(), qt);
    EXPECT_EQ(enc(r), hex(sodium_add(sodium_mul(b, P), sodium_mul(reduced, Q)))) << hex(s);
  }
}

TEST(curve_point, double_multiplications_with_zero_scalars) {
  init_sodium();
  const bytes32 zero{}, a = random_scalar(), b = random_scalar();
  const bytes32 P = random_point(), Q = random_point();
  const ge_p3 pp = dec(P), qp = dec(Q);
  ge_dsmp qt;
  ge_dsm_precomp(qt, &qp);
  ge_p2 r;
  ge_double_scalarmult_base_vartime(&r, zero.data(), &pp, zero.data());
  // A neutral result cannot come from the sodium helpers, which expect success, so the known
  // encoding is used.
  EXPECT_EQ(enc(r), identity_hex);
  ge_double_scalarmult_precomp_vartime(&r, zero.data(), &pp, zero.data(), qt);
  EXPECT_EQ(enc(r), identity_hex);
  // With one scalar zero the result must be the other term alone.
  ge_double_scalarmult_base_vartime(&r, zero.data(), &pp, b.data());
  EXPECT_EQ(enc(r), hex(sodium_base(b)));
  ge_double_scalarmult_base_vartime(&r, a.data(), &pp, zero.data());
  EXPECT_EQ(enc(r), hex(sodium_mul(a, P)));
  ge_double_scalarmult_precomp_vartime(&r, zero.data(), &pp, b.data(), qt);
  EXPECT_EQ(enc(r), hex(sodium_mul(b, Q)));
  ge_double_scalarmult_precomp_vartime(&r, a.data(), &pp, zero.data(), qt);
  EXPECT_EQ(enc(r), hex(sodium_mul(a, P)));
}

TEST(curve_point, additions_and_doublings_match_libsodium) {
  init_sodium();
  for (int n = 0; n < 16; ++n) {
    const bytes32 P = random_point(), Q = random_point();
    const ge_p3 pp = dec(P), qp = dec(Q);
    ge_cached qc;
    ge_p3_to_cached(&qc, &qp);
    ge_p1p1 t;
    bytes32 expect;

    ge_add(&t, &pp, &qc);
    EXPECT_EQ(enc(t), hex(sodium_add(P, Q)));
    ge_sub(&t, &pp, &qc);
    crypto_core_ed25519_sub(expect.data(), P.data(), Q.data());
    EXPECT_EQ(enc(t), hex(expect));

    // The 16 passes visit rows 0 to 15 and each column twice. For n = 9 the entry is row 9, column
    // 1, which is 2 * 256^9 * B.
    const int row = n % 32, col = n % 8;
    bytes32 m{};
    m[row] = static_cast<unsigned char>(col + 1);
    const bytes32 M = sodium_base(m);
    ge_madd(&t, &pp, &ge_base[row][col]);
    EXPECT_EQ(enc(t), hex(sodium_add(P, M)));
    ge_msub(&t, &pp, &ge_base[row][col]);
    crypto_core_ed25519_sub(expect.data(), P.data(), M.data());
    EXPECT_EQ(enc(t), hex(expect));

    ge_p3_dbl(&t, &pp);
    EXPECT_EQ(enc(t), hex(sodium_add(P, P)));
    ge_p3 t3;
    ge_p1p1_to_p3(&t3, &t);
    EXPECT_EQ(enc(t3), hex(sodium_add(P, P)));
    fe xy, zt;  // the p3 form keeps X*Y = Z*T
    fe_mul(xy, t3.X, t3.Y);
    fe_mul(zt, t3.Z, t3.T);
    EXPECT_TRUE(fe_equal(xy, zt));
  }
  // The neutral forms are the neutral point.
  ge_p3 p3;
  ge_p3_0(&p3);
  EXPECT_EQ(enc(p3), identity_hex);
  ge_precomp pc;
  ge_precomp_0(&pc);
  // The helper also checks the third coordinate, which must be 0 here.
  EXPECT_EQ(enc(pc), identity_hex);
  ge_cached c;
  ge_cached_0(&c);
  EXPECT_EQ(enc(c), identity_hex);
}

TEST(curve_point, hash_to_point_map) {
  // 32 zero bytes map to (0, -1); 8 times that is the neutral point.
  const bytes32 zero{};
  ge_p2 h;
  ge_fromfe_frombytes_vartime(&h, zero.data());
  EXPECT_EQ(enc(h), "ecff" + std::string(58, 'f') + "7f");
  ge_p1p1 m;
  ge_mul8(&m, &h);
  EXPECT_EQ(enc(m), identity_hex);

  // Bit 255 counts as 2^255 = 19.
  bytes32 top{}, nineteen{};
  top[31] = 0x80;
  nineteen[0] = 0x13;
  ge_p2 a, b;
  ge_fromfe_frombytes_vartime(&a, top.data());
  ge_fromfe_frombytes_vartime(&b, nineteen.data());
  // 2^255 = p + 19, so both inputs stand for 19. The outputs are compared as points, not by
  // coordinates.
  EXPECT_EQ(enc(a), enc(b));

  // Outputs worked out from the map's definition with plain big integers, one or two per branch
  // of step 8, so that a wrong sign or a swapped constant shows (both still give curve points).
  struct map_case {
    // Input bytes, the mapped point before the factor 8, and the same point times 8.
    const char* in;
    const char* point;
    const char* times8;
  };
  const map_case cases[] = {
      // w - x' = 0
      {"5baee261f53b26152d263ba83b037cd4962e434801256b885e9c9051f320b0db",
       "b4b3302c1dd5037a3d0ddfe2cc9ebff06f83f7eb7683c95604ee54a356ace759",
       "ae1a8aef8acffbb1cf37ede8fd2752575d731208ebd75e6e12c9e8b7b49cedb0"},
      // w + x' = 0
      {"52f22665a60c12d289185d950ee8813609166f6b113d178d6c0fd3901ff239a1",
       "fded10b6e4662d557f0a751567e5b1c151559fe35d0a974d36a275403865484a",
       "4d9eb9d6f5a2e12e156076f2d577c43344630acb5d7865fac297fb1632ecadf8"},
      {"a095f20f9395650cf9380b8edb224a6b248a1e924e8fd0ae2e1a9492a3305f18",
       "3c5bb6beb6975efe9f8a0bb28fdd5708c19dd293ff3b62b9d64df63c88b6cf4a",
       "b4d657a1483551358ad77b6ad6b0120b19678ea28b871059efcd3b423e10c756"},
      // neither, w - i x' != 0
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "80c90f3f23af8763b058cf5029e42f6a78a3e48dc0eeb38f31b3a6419e64fdbf",
       "119d000ace03ca6a6bf6100a8d72f5779e96cd67deeca9267c480077a0a45e8a"},
      {"8d7570b4046254849f4b83f5101cfcebc93af8e01a1543450ae7c72e45c121d1",
       "bd87ea7c533594a4de9ed4ac4900bd69e028feb000077f19d0dfaca46e8475fc",
       "b18cb17aadcdc50a707f28395649f06705eb9bc8b687a4c419fbd3cae6663c1c"},
      // neither, w - i x' = 0
      {"1300000000000000000000000000000000000000000000000000000000000000",
       "dcb2d5b787a4d37cda41775e3f5beee0243f0471005e0a5b41029dfa4ac9c6d8",
       "bfc782dc998bcb229efcd7715ded2fdb71cfa270d1173d6a318ed8d13aaaa6b1"},
  };
  for (const auto& c : cases) {
    const bytes32 s = from_hex32(c.in);
    ge_fromfe_frombytes_vartime(&h, s.data());
    EXPECT_EQ(enc(h), c.point) << c.in;
    ge_mul8(&m, &h);
    EXPECT_EQ(enc(m), c.times8) << c.in;
  }

  for (int n = 0; n < 64; ++n) {
    bytes32 s = random_bytes32();
    if (n == 0) s = filled(0xff, 0xff, 0xff);
    ge_fromfe_frombytes_vartime(&h, s.data());
    EXPECT_TRUE(on_curve(h.X, h.Y, h.Z)) << hex(s);
    // 8*H is in the prime-order subgroup and equals the constant-time product by 8.
    ge_mul8(&m, &h);
    ge_p2 m2;
    ge_p1p1_to_p2(&m2, &m);
    EXPECT_TRUE(on_curve(m2.X, m2.Y, m2.Z));
    // The subgroup test and ge_scalarmult take a ge_p3, so the ge_p2 results are converted through
    // their encodings.
    const ge_p3 m3 = to_p3(m2);
    EXPECT_EQ(ge_in_prime_subgroup_vartime(&m3), 1) << hex(s);
    bytes32 eight{};
    eight[0] = 8;
    const ge_p3 h3 = to_p3(h);
    ge_p2 r;
    ge_scalarmult(&r, eight.data(), &h3);
    EXPECT_EQ(enc(r), enc(m)) << hex(s);
  }
}

TEST(curve_point, prime_subgroup_test) {
  init_sodium();
  // Points of order 8, 2 and 4 are outside the subgroup, since their orders do not divide l. The
  // neutral point has order 1 and counts as inside.
  const ge_p3 t8 = order8_point();
  const ge_p3 t2 = dec("ecff" + std::string(58, 'f') + "7f");
  const ge_p3 t4 = dec(std::string(64, '0'));
  const ge_p3 id = dec(identity_hex), b = dec(base_hex);
  for (auto in_subgroup : {ge_in_prime_subgroup_vartime, ge_in_prime_subgroup_vartime_portable}) {
    EXPECT_EQ(in_subgroup(&t8), 0);
    EXPECT_EQ(in_subgroup(&t4), 0);
    EXPECT_EQ(in_subgroup(&t2), 0);
    EXPECT_EQ(in_subgroup(&id), 1);
    EXPECT_EQ(in_subgroup(&b), 1);
  }
  for (int n = 0; n < 8; ++n) {
    const ge_p3 p = dec(random_point());
    EXPECT_EQ(ge_in_prime_subgroup_vartime(&p), 1);
    // P plus a torsion point is not in the subgroup, and multiplications still work on it:
    // a*(P + T) = a*P + a*T.
    ge_cached tc;
    ge_p3_to_cached(&tc, &t8);
    ge_p1p1 s;
    ge_add(&s, &p, &tc);
    ge_p3 pt;
    ge_p1p1_to_p3(&pt, &s);
    EXPECT_EQ(ge_in_prime_subgroup_vartime(&pt), 0);
    const bytes32 a = random_scalar();
    ge_p2 lhs, ap, at;
    ge_scalarmult(&lhs, a.data(), &pt);
    ge_scalarmult(&ap, a.data(), &p);
    // a * T is neutral when a is a multiple of 8, and P + T is outside the subgroup, so the
    // libsodium helpers cannot serve as reference. The check uses the distributive law with the
    // code's own addition instead.
    ge_scalarmult(&at, a.data(), &t8);
    const ge_p3 ap3 = to_p3(ap), at3 = to_p3(at);
    ge_p3_to_cached(&tc, &at3);
    ge_add(&s, &ap3, &tc);
    EXPECT_EQ(enc(lhs), enc(s));
    ge_p2 v;
    const bytes32 zero{};
    // A zero second scalar reduces the double multiplication to a * (P + T), so the variable-time
    // path is tested on a point with a torsion part.
    ge_double_scalarmult_base_vartime(&v, a.data(), &pt, zero.data());
    EXPECT_EQ(enc(v), enc(lhs));
  }
}

TEST(curve_point, vector_bodies_give_the_same_field_values) {
  if (!simd::have_avx2()) GTEST_SKIP() << "no AVX2 on this machine: only the portable bodies run";
  init_sodium();
  // Compares one coordinate as a field element. This is stricter than comparing points: both
  // bodies must arrive at the same coordinates, not just the same ratios, while their limbs may
  // differ.
  auto same = [](const fe a, const fe b) {
    unsigned char x[32], y[32];
    fe_tobytes(x, a);
    fe_tobytes(y, b);
    return std::memcmp(x, y, 32) == 0;
  };
  // Zero, the largest scalar below 2^255, a carry pattern and l itself; with the 40 random ones
  // that makes 44.
  std::vector<bytes32> scalars = {bytes32{}, filled(0xff, 0xff, 0x7f), filled(0x88, 0x88, 0x08),
                                  order_l().bytes32()};
  for (int n = 0; n < 40; ++n) {
    bytes32 s = random_bytes32();
    s[31] &= 0x7f;
    scalars.push_back(s);
  }
  const ge_p3 t8 = order8_point();
  for (size_t n = 0; n < scalars.size(); ++n) {
    const bytes32& s = scalars[n];
    ge_p3 v, w;
    ge_scalarmult_base(&v, s.data());
    ge_scalarmult_base_portable(&w, s.data());
    EXPECT_TRUE(same(v.X, w.X) && same(v.Y, w.Y) && same(v.Z, w.Z) && same(v.T, w.T)) << hex(s);
    // Any point, also outside the prime-order subgroup.
    ge_p3 p = dec(random_point());
    // Odd n move the point out of the prime-order subgroup by adding the order 8 point; the last
    // expectation of the loop relies on this.
    if (n % 2) {
      ge_cached tc;
      ge_p3_to_cached(&tc, &t8);
      ge_p1p1 sum;
      ge_add(&sum, &p, &tc);
      ge_p1p1_to_p3(&p, &sum);
    }
    ge_p2 a, b;
    ge_scalarmult(&a, s.data(), &p);
    ge_scalarmult_portable(&b, s.data(), &p);
    EXPECT_TRUE(same(a.X, b.X) && same(a.Y, b.Y) && same(a.Z, b.Z)) << hex(s);

    // 7 and 44, the number of scalars, have no common factor, so each scalar also serves once as
    // the second one. No entry is paired with itself, since 6n + 1 is odd and cannot be a multiple
    // of 44; n = 43 gives 302 mod 44 = 38.
    const bytes32& s2 = scalars[(n * 7 + 1) % scalars.size()];
    const ge_p3 q = dec(random_point());
    ge_dsmp qt;
    ge_dsm_precomp(qt, &q);
    ge_double_scalarmult_base_vartime(&a, s.data(), &p, s2.data());
    ge_double_scalarmult_base_vartime_portable(&b, s.data(), &p, s2.data());
    EXPECT_TRUE(same(a.X, b.X) && same(a.Y, b.Y) && same(a.Z, b.Z)) << hex(s);
    ge_double_scalarmult_precomp_vartime(&a, s.data(), &p, s2.data(), qt);
    ge_double_scalarmult_precomp_vartime_portable(&b, s.data(), &p, s2.data(), qt);
    EXPECT_TRUE(same(a.X, b.X) && same(a.Y, b.Y) && same(a.Z, b.Z)) << hex(s);
    EXPECT_EQ(ge_in_prime_subgroup_vartime(&p), ge_in_prime_subgroup_vartime_portable(&p));
    // The two bodies could agree on a wrong answer, so the result is also checked against the
    // known one.
    EXPECT_EQ(ge_in_prime_subgroup_vartime(&p), n % 2 ? 0 : 1);
  }
}
