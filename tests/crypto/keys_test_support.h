// Test-side helpers for the key and signature tests: hex values, a seeded source of scalars and
// hashes, and curve computations done directly with the curve routines, apart from crypto_ops.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "crypto/crypto.h"
#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "string_tools.h"

namespace keys_test {

using namespace crypto;

// T must be a type that hex_to_pod can fill. Bad text throws, so a mistyped constant fails the
// test instead of running it on an unset value.
template <class T>
T from_hex(const std::string& hex) {
  T value;
  if (!keel::string_tools::hex_to_pod(hex, value)) throw std::invalid_argument("bad hex: " + hex);
  return value;
}

// l, the order of the base point, and l - 1.
inline const char* const group_order_hex = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// Scalars are stored lowest byte first, so subtracting one changes the first byte, from ed to ec.
inline const char* const group_order_minus_one_hex =
    "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// The neutral point (0, 1): y = 1 with the sign bit clear.
inline const char* const neutral_hex = "0100000000000000000000000000000000000000000000000000000000000000";
// The point (0, -1): y is p - 1, and p itself starts with ed in this byte order.
inline const char* const order_two_hex = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
inline const char* const base_hex = "5866666666666666666666666666666666666666666666666666666666666666";
// Negating a point flips the sign of x, so only the top bit of the last byte differs from
// base_hex: 66 becomes e6.
inline const char* const minus_base_hex = "58666666666666666666666666666666666666666666666666666666666666e6";

// sodium_init runs once, on the first call. It returns 1 when the library was already set up, so
// only a negative result means failure.
inline bool sodium_ready() {
  static const int result = sodium_init();
  return result >= 0;
}

// Reproducible inputs: every test seeds its own.
class test_rng {
 public:
  explicit test_rng(uint64_t seed) : m_engine(seed) {}

  void fill(void* data, std::size_t length) {
    auto* bytes = static_cast<unsigned char*>(data);
    // Each byte uses up one engine step, so an added or moved draw changes the values that follow
    // it in a test.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(m_engine());
  }
  crypto::secret_key scalar() {
    unsigned char wide[64];
    fill(wide, sizeof(wide));
    // sc_reduce takes 64 bytes and leaves the result, below l, in the first 32. Reducing 512 bits
    // keeps the scalar very close to uniform.
    sc_reduce(wide);
    crypto::secret_key out;
    std::memcpy(out.data, wide, 32);
    return out;
  }
  crypto::hash digest() {
    crypto::hash h;
    fill(h.data, sizeof(h.data));
    return h;
  }
  uint64_t number() { return m_engine(); }

 private:
  std::mt19937_64 m_engine;
};

inline crypto::ec_point encode(const ge_p3& point) {
  crypto::ec_point out;
  ge_p3_tobytes(out.data, &point);
  return out;
}
inline crypto::ec_point encode(const ge_p2& point) {
  crypto::ec_point out;
  ge_tobytes(out.data, &point);
  return out;
}
inline ge_p3 decode(const crypto::ec_point& bytes) {
  // Throws for bytes that are not a point, so callers that test a refusal must not pass the bad
  // encoding through here. Points of small order are accepted.
  ge_p3 point;
  if (ge_frombytes_vartime(&point, bytes.data) != 0) throw std::invalid_argument("not a point");
  return point;
}

template <class T>
T as(const crypto::ec_point& point) {
  T out;
  std::memcpy(out.data, point.data, sizeof(out.data));
  return out;
}

// Hp(key): Keccak of the key, the map to the curve, times 8.
inline ge_p3 hash_to_point(const crypto::public_key& key) {
  crypto::hash h = crypto::cn_fast_hash(key.data, sizeof(key.data));
  ge_p2 mapped;
  ge_fromfe_frombytes_vartime(&mapped, h.data);
  ge_p1p1 cleared;
  // The mapped point may carry a small-order part; multiplying by 8 removes it and leaves a point
  // in the subgroup of order l.
  ge_mul8(&cleared, &mapped);
  ge_p3 out;
  ge_p1p1_to_p3(&out, &cleared);
  return out;
}

// The scalar is 32 bytes, lowest first, and is used as it stands, without reduction:
// order_eight_point passes l itself, which would reduce to zero.
inline crypto::ec_point multiply(const crypto::ec_point& point, const unsigned char* scalar) {
  ge_p3 p = decode(point);
  ge_p2 product;
  ge_scalarmult(&product, scalar, &p);
  return encode(product);
}

inline crypto::ec_point add(const crypto::ec_point& a, const crypto::ec_point& b) {
  ge_p3 pa = decode(a);
  ge_p3 pb = decode(b);
  ge_cached cb;
  // ge_add takes its second operand in cached form, hence the conversion of one side only.
  ge_p3_to_cached(&cb, &pb);
  ge_p1p1 sum;
  ge_add(&sum, &pa, &cb);
  ge_p2 out;
  ge_p1p1_to_p2(&out, &sum);
  return encode(out);
}

inline crypto::ec_point small_multiple(const crypto::ec_point& point, unsigned char k) {
  unsigned char scalar[32] = {k};
  return multiply(point, scalar);
}

// A point of order exactly 8: l times a mapped point that still carries its small-order part.
inline crypto::ec_point order_eight_point() {
  const crypto::ec_scalar l = from_hex<crypto::ec_scalar>(group_order_hex);
  const crypto::ec_point neutral = from_hex<crypto::ec_point>(neutral_hex);
  for (unsigned char seed = 0;; ++seed) {
    crypto::hash h = crypto::cn_fast_hash(&seed, 1);
    ge_p2 mapped;
    ge_fromfe_frombytes_vartime(&mapped, h.data);
    // Multiplying by l removes the part of order l. The small-order part T becomes 5*T, since l
    // mod 8 is 5, and keeps its order.
    crypto::ec_point torsion = multiply(encode(mapped), l.data);
    // The result has order 1, 2, 4 or 8. Four times it is neutral for the first three, so anything
    // else has order 8; otherwise the next seed is tried.
    if (small_multiple(torsion, 4) != neutral) return torsion;
  }
}

// Works without crypto_ops, so it can supply expected values for it. It does not check the range
// of the scalar; callers pass reduced ones.
inline crypto::public_key public_of(const crypto::secret_key& sec) {
  ge_p3 point;
  ge_scalarmult_base(&point, sec.data);
  return as<crypto::public_key>(encode(point));
}

}  // namespace keys_test
