// Key pairs, key derivations, one-time keys, key images and the log form of the value types.
#include "crypto/crypto.h"

#include <cstring>
#include <mutex>
#include <ostream>

#include "crypto/crypto_internal.h"
#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "string_tools.h"

namespace crypto {

namespace internal {

// Drawing 512 bits for a modulus of about 252 bits makes the bias of the reduction negligible; 32
// random bytes span only about 16 times l, so some residues would come up noticeably more often.
void make_random_scalar(ec_scalar& out) {
  unsigned char wide[64];
  generate_random_bytes(sizeof(wide), wide);
  sc_reduce(wide);
  // sc_reduce leaves the result in the low half; the upper 32 bytes are meaningless afterwards.
  std::memcpy(out.data, wide, 32);
}

void hash_bytes_to_scalar(const void* data, std::size_t length, ec_scalar& out) {
  hash h;
  cn_fast_hash(data, length, h);
  hash_to_scalar(h, out);
}

void hash_to_scalar(const hash& h, ec_scalar& out) {
  static_assert(sizeof(h.data) == sizeof(out.data), "a hash is one scalar wide");
  std::memcpy(out.data, h.data, sizeof(out.data));
  // A raw hash can be nearly 16 times l, beyond the 2^255 bound of the multiplications and the
  // reduced input that sc_add expects.
  sc_reduce32(out.data);
}

// The key is hashed as bytes and never decoded, so this cannot fail. The map may land on a point
// with a small-order part; the multiplication by 8 removes it, leaving out in the prime-order
// subgroup.
void hash_key_to_point(const public_key& key, ge_p3& out) {
  hash h;
  cn_fast_hash(key.data, sizeof(key.data), h);
  ge_p2 mapped;
  ge_fromfe_frombytes_vartime(&mapped, h.data);
  ge_p1p1 cleared;
  ge_mul8(&cleared, &mapped);
  ge_p1p1_to_p3(&out, &cleared);
}

}  // namespace internal

namespace {

// Hs(derivation || varint(output_index)); at most 32 + 10 bytes are hashed.
void output_index_scalar(const key_derivation& derivation, uint64_t output_index, ec_scalar& out) {
  // A 64-bit index needs at most ten groups of 7 bits: nine cover 63 bits and the tenth holds the
  // last one.
  unsigned char buffer[sizeof(derivation.data) + 10];
  std::memcpy(buffer, derivation.data, sizeof(derivation.data));
  std::size_t length = sizeof(derivation.data);
  // Low groups go first, with the top bit set on all but the last byte: 300 becomes ac 02, and 0
  // is the single byte 00.
  while (output_index >= 0x80) {
    buffer[length++] = static_cast<unsigned char>(output_index & 0x7f) | 0x80;
    output_index >>= 7;
  }
  buffer[length++] = static_cast<unsigned char>(output_index);
  internal::hash_bytes_to_scalar(buffer, length, out);
}

// The print256 overloads decide which types reach this template, and none of them takes a secret.
template <class T>
std::ostream& print_hex(std::ostream& o, const T& value) {
  return o << '<' << keel::string_tools::pod_to_hex(value) << '>';
}

}  // namespace

void crypto_ops::generate_keys(public_key& pub, secret_key& sec) {
  std::lock_guard<decltype(random_lock)> lock(random_lock);
  internal::make_random_scalar(sec);
  ge_p3 point;
  ge_scalarmult_base(&point, sec.data);
  ge_p3_tobytes(pub.data, &point);
}

bool crypto_ops::check_key(const public_key& key) {
  ge_p3 point;
  return ge_frombytes_vartime(&point, key.data) == 0;
}

bool crypto_ops::secret_key_to_public_key(const secret_key& sec, public_key& pub) {
  // Tested before anything is written, so a refused key leaves pub as it was.
  if (sc_check(sec.data) != 0) return false;
  ge_p3 point;
  ge_scalarmult_base(&point, sec.data);
  ge_p3_tobytes(pub.data, &point);
  return true;
}

// Both sides of an exchange get the same value: with key1 = r*B and key2 = a the result is
// 8*a*r*B, as it is with a*B and r. The factor 8 cancels any small-order part of key1, which
// decoding lets through.
bool crypto_ops::generate_key_derivation(const public_key& key1, const secret_key& key2,
                                         key_derivation& derivation) {
  ge_p3 point;
  if (ge_frombytes_vartime(&point, key1.data) != 0) return false;
  ge_p2 product;
  ge_scalarmult(&product, key2.data, &point);
  ge_p1p1 cleared;
  ge_mul8(&cleared, &product);
  ge_p1p1_to_p2(&product, &cleared);
  ge_tobytes(derivation.data, &product);
  return true;
}

// Counterpart of derive_secret_key: (Hs + b)*B = Hs*B + b*B, so the same derivation and index give
// matching halves of a one-time key pair.
bool crypto_ops::derive_public_key(const key_derivation& derivation, uint64_t output_index,
                                   const public_key& base, public_key& derived_key) {
  ge_p3 base_point;
  if (ge_frombytes_vartime(&base_point, base.data) != 0) return false;
  ec_scalar scalar;
  output_index_scalar(derivation, output_index, scalar);
  ge_p3 offset;
  ge_scalarmult_base(&offset, scalar.data);
  ge_cached base_cached;
  ge_p3_to_cached(&base_cached, &base_point);
  ge_p1p1 sum;
  ge_add(&sum, &offset, &base_cached);
  ge_p2 result;
  ge_p1p1_to_p2(&result, &sum);
  ge_tobytes(derived_key.data, &result);
  return true;
}

bool decoded_public_key::decode(const public_key& key) {
  // The header holds the point as raw bytes; four field elements of 40 bytes fill the 160 exactly.
  static_assert(sizeof(ge_cached) <= sizeof(m_point) && alignof(ge_cached) <= 8, "room for the decoded point");
  ge_p3 point;
  // Set on failure too, so reusing the object with a bad key disables the earlier point.
  m_valid = ge_frombytes_vartime(&point, key.data) == 0;
  if (m_valid) ge_p3_to_cached(reinterpret_cast<ge_cached*>(m_point), &point);
  return m_valid;
}

bool crypto_ops::derived_public_key_matches(const key_derivation& derivation, uint64_t output_index,
                                            const decoded_public_key& base, const public_key& expected) {
  if (!base.m_valid) return false;
  ec_scalar scalar;
  output_index_scalar(derivation, output_index, scalar);
  ge_p3 offset;
  ge_scalarmult_base(&offset, scalar.data);
  ge_p1p1 sum;
  ge_add(&sum, &offset, reinterpret_cast<const ge_cached*>(base.m_point));
  ge_p2 result;
  ge_p1p1_to_p2(&result, &sum);
  // Y/Z must be the expected key's y (mod p): one multiplication rejects almost every other key,
  // where encoding the derived key would take an inversion. A match is then confirmed on the bytes.
  fe y, yz, difference;
  fe_frombytes(y, expected.data);
  fe_mul(yz, y, result.Z);
  fe_sub(difference, result.Y, yz);
  if (fe_isnonzero(difference)) return false;
  // Equal y is not enough: a point and its negative share it and differ only in the sign bit,
  // which fe_frombytes ignores.
  public_key derived;
  ge_tobytes(derived.data, &result);
  return derived == expected;
}

void crypto_ops::derive_secret_key(const key_derivation& derivation, uint64_t output_index,
                                   const secret_key& base, secret_key& derived_key) {
  ec_scalar scalar;
  output_index_scalar(derivation, output_index, scalar);
  // Both terms are below l, as sc_add requires, and so is the sum, so the derived key can itself
  // serve as a reduced secret.
  sc_add(derived_key.data, base.data, scalar.data);
}

// Nothing random enters, so one key pair always yields the same image, which is how a repeated
// spend can be recognised.
void crypto_ops::generate_key_image(const public_key& pub, const secret_key& sec, key_image& image) {
  ge_p3 point;
  internal::hash_key_to_point(pub, point);
  ge_p2 product;
  ge_scalarmult(&product, sec.data, &point);
  ge_tobytes(image.data, &product);
}

std::ostream& print256(std::ostream& o, const hash& value) { return print_hex(o, value); }
std::ostream& print256(std::ostream& o, const public_key& value) { return print_hex(o, value); }
std::ostream& print256(std::ostream& o, const key_image& value) { return print_hex(o, value); }
std::ostream& print256(std::ostream& o, const signature& value) { return print_hex(o, value); }

}  // namespace crypto
