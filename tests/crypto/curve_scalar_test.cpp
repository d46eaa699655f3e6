// Scalar arithmetic modulo l against plain big-integer arithmetic and hand-checked values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto_ops.h"
#include "crypto/curve_support.h"

using namespace crypto;
using namespace curve_test;

namespace {

// Checks the sc_* scalar routines by running them on 32-byte little-endian strings and comparing
// the result with the same sum done by the slow big type from curve_test, or with a fixed hex
// string. Values leave big through b32, pass through the routine under test and come back through
// val, so both sides meet as integers modulo L. The edge list feeds both the arithmetic test,
// which keeps just its reduced entries, and the reduction test, which takes it whole. Random
// inputs come from one shared generator.
typedef std::array<unsigned char, 32> bytes32;

// Built during static initialisation; order_l uses no other global, so the order in which globals
// are set up does not matter.
const big L = order_l();

bytes32 b32(const big& v) { return v.bytes32(); }
big val(const bytes32& s) { return big::from_bytes(s.data(), 32); }
big val(const unsigned char* s) { return big::from_bytes(s, 32); }

// Values that stress the reduction: around 0, l and the top of the range.
std::vector<bytes32> edge_scalars() {
  // Not all of these are reduced: l, l + 1, 2l and the three filled patterns are l or more, so a
  // caller that needs reduced operands must filter the list.
  return {b32(big()),
          b32(big::from_u64(1)),
          b32(sub(L, big::from_u64(1))),
          b32(L),
          b32(add(L, big::from_u64(1))),
          b32(add(L, L)),
          b32(sub(pow2(252), big::from_u64(1))),
          b32(pow2(252)),
          filled(0xff, 0xff, 0xff),
          filled(0xff, 0xff, 0x7f),
          filled(0x00, 0x00, 0x80)};
}

}  // namespace

TEST(curve_scalar, hand_checked_values) {
  const bytes32 zero{}, one = b32(big::from_u64(1)), lm1 = b32(sub(L, big::from_u64(1)));
  bytes32 s;

  s = b32(L);
  sc_reduce32(s.data());
  EXPECT_EQ(hex(s), hex(zero));
  sc_sub(s.data(), zero.data(), one.data());  // 0 - 1 = l - 1
  // Little-endian, so the low byte comes first: l starts with ed, l - 1 with ec, and the final 10
  // is the 2^252 bit.
  EXPECT_EQ(hex(s), "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  sc_add(s.data(), lm1.data(), one.data());  // (l - 1) + 1 = 0
  EXPECT_EQ(hex(s), hex(zero));
  sc_add(s.data(), lm1.data(), lm1.data());  // 2l - 2 = l - 2
  EXPECT_EQ(val(s), sub(L, big::from_u64(2)));
  s = filled(0xff, 0xff, 0xff);  // 2^256 - 1 mod l
  sc_reduce32(s.data());
  // With l = 2^252 + c, 15l still fits below 2^256 and 16l does not, so the remainder is 2^252 - 1
  // - 15c, which is why the top byte is 0f and not 10.
  EXPECT_EQ(hex(s), "1c95988d7431ecd670cf7d73f45befc6feffffffffffffffffffffffffffff0f");
  // (l - 1)^2 = 1; 0 - (l - 1) * (l - 1) = l - 1.
  sc_mulsub(s.data(), lm1.data(), lm1.data(), zero.data());
  EXPECT_EQ(hex(s), hex(lm1));
  // 64 bytes of 0xff: (2^512 - 1) mod l.
  unsigned char w[64];
  std::memset(w, 0xff, 64);
  sc_reduce(w);
  // 2^512 itself does not fit in big, so 2^512 - 1 is put together as (2^511 - 1) + 2^511, which
  // stays in range at each step.
  big all = sub(pow2(511), big::from_u64(1));
  all = add(all, pow2(511));
  EXPECT_EQ(val(w), mod(all, L));
  sc_0(s.data());
  EXPECT_EQ(hex(s), hex(zero));
}

TEST(curve_scalar, operations_match_big_integers) {
  std::vector<bytes32> reduced;
  for (int n = 0; n < 200; ++n) reduced.push_back(random_scalar());
  for (const auto& e : edge_scalars())
    if (cmp(val(e), L) < 0) reduced.push_back(e);

  for (size_t n = 0; n < reduced.size(); ++n) {
    const bytes32& a = reduced[n];
    // Five edge values pass the filter, giving 205 entries. 7 and 13 share no factor with 205, so
    // each entry serves exactly once as b and once as c, in varied pairings. Changing the counts
    // can break that.
    const bytes32& b = reduced[(n * 7 + 3) % reduced.size()];
    const bytes32& c = reduced[(n * 13 + 5) % reduced.size()];
    bytes32 s;
    sc_add(s.data(), a.data(), b.data());
    EXPECT_EQ(val(s), addmod(val(a), val(b), L));
    sc_sub(s.data(), a.data(), b.data());
    EXPECT_EQ(val(s), submod(val(a), val(b), L));
    // The argument order is a, b, c for c - a * b, so the minuend comes last.
    sc_mulsub(s.data(), a.data(), b.data(), c.data());
    EXPECT_EQ(val(s), submod(val(c), mulmod(val(a), val(b), L), L)) << hex(a) << " " << hex(b);
  }
}

TEST(curve_scalar, reductions_of_any_bytes) {
  std::vector<bytes32> inputs = edge_scalars();
  for (int n = 0; n < 100; ++n) inputs.push_back(random_bytes32());
  for (const auto& in : inputs) {
    // The reduction overwrites its argument, so it works on a copy and the untouched input remains
    // for the expected value.
    bytes32 s = in;
    sc_reduce32(s.data());
    EXPECT_EQ(val(s), mod(val(in), L)) << hex(in);
  }
  for (int n = 0; n < 100; ++n) {
    unsigned char w[64];
    const bytes32 lo = random_bytes32(), hi = random_bytes32();
    std::memcpy(w, lo.data(), 32);
    std::memcpy(w + 32, hi.data(), 32);
    if (n == 0) std::memset(w, 0, 64);
    if (n == 1) {  // l * 2^256 + l - 1
      // The high half is a multiple of l and drops out, leaving l - 1, the largest possible
      // remainder.
      L.to_bytes(w + 32, 32);
      sub(L, big::from_u64(1)).to_bytes(w, 32);
    }
    // Must be read before sc_reduce, which leaves its 32-byte result in the front of the same
    // buffer.
    const big v = big::from_bytes(w, 64);
    sc_reduce(w);
    EXPECT_EQ(val(w), mod(v, L));
  }
}

TEST(curve_scalar, algebraic_identities_and_aliasing) {
  for (int n = 0; n < 50; ++n) {
    const bytes32 x = random_scalar(), y = random_scalar(), z = random_scalar();
    const bytes32 one = b32(big::from_u64(1));
    bytes32 s, t;
    sc_sub(s.data(), x.data(), x.data());
    // This also demands the canonical zero: an unreduced l would count as nonzero here.
    EXPECT_EQ(sc_isnonzero(s.data()), 0);
    sc_mulsub(s.data(), one.data(), y.data(), z.data());  // x = 1: z - y
    sc_sub(t.data(), z.data(), y.data());
    EXPECT_EQ(hex(s), hex(t));
    // (x + y) - y = x, computed in place as the signers do.
    s = x;
    sc_add(s.data(), s.data(), y.data());
    sc_sub(s.data(), s.data(), y.data());
    EXPECT_EQ(hex(s), hex(x));
    // r = k - c*x checks out as k = r + c*x.
    sc_mulsub(s.data(), y.data(), x.data(), z.data());
    bytes32 zero{}, cx;
    sc_mulsub(cx.data(), y.data(), x.data(), zero.data());  // -c*x
    // With z as k and y as c, this is (k - c*x) - (-c*x) = k.
    sc_sub(t.data(), s.data(), cx.data());
    EXPECT_EQ(hex(t), hex(z));
    // Output may be the same object as an input.
    s = x;
    sc_mulsub(s.data(), s.data(), y.data(), z.data());
    sc_mulsub(t.data(), x.data(), y.data(), z.data());
    EXPECT_EQ(hex(s), hex(t));
  }
}

TEST(curve_scalar, check_accepts_exactly_the_reduced_values) {
  struct check_case {
    bytes32 s;
    int expect;
    const char* what;
  };
  bytes32 high = b32(pow2(252));
  // Gives 2^252 + 2^160, which is above l because l exceeds 2^252 by less than 2^125.
  high[20] = 1;
  std::vector<check_case> cases = {
      {bytes32{}, 0, "zero"},
      {b32(sub(L, big::from_u64(1))), 0, "l - 1"},
      {filled(0xff, 0xff, 0x0f), 0, "byte 31 at 0x0f"},
      {b32(L), -1, "l"},
      {b32(add(L, big::from_u64(1))), -1, "l + 1"},
      {filled(0xff, 0xff, 0xff), -1, "2^256 - 1"},
      {high, -1, "byte 31 at 0x10 and byte 20 nonzero"},
      {b32(add(pow2(252), big::from_u64(1))), 0, "2^252 + 1"},
  };
  for (int n = 0; n < 50; ++n) {
    bytes32 r = random_bytes32();
    // Clearing the top four bits puts the value below 2^252 and so below l.
    r[31] &= 0x0f;
    cases.push_back({r, 0, "random, byte 31 below 0x10"});
    r = random_bytes32();
    r[31] |= 0x10;
    // If byte 31 is exactly 0x10 the rest could still be small enough to fall below l; setting bit
    // 128 rules that out. A larger byte 31 is above l whatever follows.
    if (r[31] == 0x10) r[16] |= 1;
    cases.push_back({r, -1, "random, at least 2^252 + 2^128"});
  }
  for (const auto& c : cases) EXPECT_EQ(sc_check(c.s.data()), c.expect) << c.what << " " << hex(c.s);
}

TEST(curve_scalar, isnonzero) {
  bytes32 s{};
  EXPECT_EQ(sc_isnonzero(s.data()), 0);
  for (int i = 0; i < 32; ++i) {
    s.fill(0);
    // One bit per pass, at position i % 8 of byte i, so a routine that skipped a byte would be
    // caught.
    s[i] = static_cast<unsigned char>(1 << (i % 8));
    EXPECT_EQ(sc_isnonzero(s.data()), 1) << i;
  }
  const bytes32 l = L.bytes32();
  // l is zero modulo l, yet its bytes are not: the routine looks at the bytes and does not reduce
  // first.
  EXPECT_EQ(sc_isnonzero(l.data()), 1);
}
