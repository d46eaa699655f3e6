// The fixed-size key types and the key, derivation, key-image and signature operations.
//
// Every operation is a static member of crypto_ops; the free functions below forward to them.
// None allocates, logs or throws. Secret scalars go only through constant-time curve routines.
// The operations that draw randomness (generate_keys, generate_signature, generate_ring_signature)
// take crypto::random_lock for their whole run; the caller must not hold it. All others take no
// lock and may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "crypto/generic_ops.h"
#include "crypto/hash.h"

namespace crypto {

#pragma pack(push, 1)
struct ec_point {
  unsigned char data[32];
};
struct ec_scalar {
  unsigned char data[32];
};
struct public_key : ec_point {};
struct secret_key : ec_scalar {};
struct key_derivation : ec_point {};
struct key_image : ec_point {};
struct signature {
  ec_scalar c, r;
};
#pragma pack(pop)

static_assert(sizeof(public_key) == 32 && sizeof(secret_key) == 32 && sizeof(key_derivation) == 32 &&
                  sizeof(key_image) == 32 && sizeof(signature) == 64,
              "plain byte arrays");

// A public key decoded once, as the base of many derive_public_key checks against one address.
class decoded_public_key {
public:
  // False (and nothing matches it) when key does not decode.
  bool decode(const public_key& key);
  bool valid() const { return m_valid; }

private:
  friend class crypto_ops;
  alignas(8) unsigned char m_point[160];  // the point in the form the addition takes
  bool m_valid = false;
};

class crypto_ops {
 public:
  crypto_ops() = delete;

  // A fresh random key pair; sec is reduced.
  static void generate_keys(public_key& pub, secret_key& sec);
  // True when the bytes decode as a curve point. Points of small order pass.
  static bool check_key(const public_key& key);
  // False (pub untouched) when sec is not reduced; else pub = sec*B.
  static bool secret_key_to_public_key(const secret_key& sec, public_key& pub);
  // 8*(key2*key1). False (output untouched) when key1 does not decode. key2 must be reduced.
  static bool generate_key_derivation(const public_key& key1, const secret_key& key2,
                                      key_derivation& derivation);
  // Hs(derivation, output_index)*B + base. False (output untouched) when base does not decode.
  static bool derive_public_key(const key_derivation& derivation, uint64_t output_index,
                                const public_key& base, public_key& derived_key);
  // derive_public_key(derivation, output_index, base) == expected, without encoding the derived
  // key when it cannot match. False when base is not valid.
  static bool derived_public_key_matches(const key_derivation& derivation, uint64_t output_index,
                                         const decoded_public_key& base, const public_key& expected);
  // (Hs(derivation, output_index) + base) mod l. base must be reduced.
  static void derive_secret_key(const key_derivation& derivation, uint64_t output_index,
                                const secret_key& base, secret_key& derived_key);
  // sec*Hp(pub). Any 32 bytes are accepted as pub; sec must be reduced.
  static void generate_key_image(const public_key& pub, const secret_key& sec, key_image& image);

  // Proof of knowledge of sec over prefix_hash. pub is only hashed; the caller guarantees
  // pub = sec*B and sec reduced.
  static void generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec,
                                 signature& sig);
  // False for unreduced scalars, a pub that does not decode, or a signature that does not verify.
  static bool check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig);

  // Signs prefix_hash as the member sec_index of the ring pubs[0 .. pubs_count-1], bound to image.
  // The caller guarantees pubs[sec_index] = sec*B and image = sec*Hp(pubs[sec_index]). Writes sig[0]
  // to sig[pubs_count-1] and nothing else. Returns false, with all pubs_count entries zeroed, when
  // sec_index >= pubs_count, the image does not decode or lies outside the prime-order subgroup,
  // or another member does not decode; no signature can be made then.
  static bool generate_ring_signature(const hash& prefix_hash, const key_image& image,
                                      const public_key* const* pubs, std::size_t pubs_count,
                                      const secret_key& sec, std::size_t sec_index, signature* sig);
  // True when sig[0 .. pubs_count-1] is a ring signature of prefix_hash by one member of the ring, in
  // this order, bound to image. Refuses an image that does not decode or whose order is not l (a
  // small-order part would let one output be spent under several images), unreduced scalars and
  // members that do not decode. Any ring size; no buffer grows with the ring.
  static bool check_ring_signature(const hash& prefix_hash, const key_image& image,
                                   const public_key* const* pubs, std::size_t pubs_count,
                                   const signature* sig);
};

inline void generate_keys(public_key& pub, secret_key& sec) { crypto_ops::generate_keys(pub, sec); }
inline bool check_key(const public_key& key) { return crypto_ops::check_key(key); }
inline bool secret_key_to_public_key(const secret_key& sec, public_key& pub) {
  return crypto_ops::secret_key_to_public_key(sec, pub);
}
inline bool generate_key_derivation(const public_key& key1, const secret_key& key2,
                                    key_derivation& derivation) {
  return crypto_ops::generate_key_derivation(key1, key2, derivation);
}
inline bool derive_public_key(const key_derivation& derivation, uint64_t output_index,
                              const public_key& base, public_key& derived_key) {
  return crypto_ops::derive_public_key(derivation, output_index, base, derived_key);
}
inline bool derived_public_key_matches(const key_derivation& derivation, uint64_t output_index,
                                       const decoded_public_key& base, const public_key& expected) {
  return crypto_ops::derived_public_key_matches(derivation, output_index, base, expected);
}
inline void derive_secret_key(const key_derivation& derivation, uint64_t output_index,
                              const secret_key& base, secret_key& derived_key) {
  crypto_ops::derive_secret_key(derivation, output_index, base, derived_key);
}
inline void generate_key_image(const public_key& pub, const secret_key& sec, key_image& image) {
  crypto_ops::generate_key_image(pub, sec, image);
}
inline void generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec,
                               signature& sig) {
  crypto_ops::generate_signature(prefix_hash, pub, sec, sig);
}
inline bool check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig) {
  return crypto_ops::check_signature(prefix_hash, pub, sig);
}
inline bool generate_ring_signature(const hash& prefix_hash, const key_image& image,
                                    const public_key* const* pubs, std::size_t pubs_count,
                                    const secret_key& sec, std::size_t sec_index, signature* sig) {
  return crypto_ops::generate_ring_signature(prefix_hash, image, pubs, pubs_count, sec, sec_index, sig);
}
inline bool check_ring_signature(const hash& prefix_hash, const key_image& image,
                                 const public_key* const* pubs, std::size_t pubs_count,
                                 const signature* sig) {
  return crypto_ops::check_ring_signature(prefix_hash, image, pubs, pubs_count, sig);
}

// Log form: "<", the bytes in memory order as lower-case hex, ">" (a signature: c, then r).
std::ostream& print256(std::ostream& o, const hash& value);
std::ostream& print256(std::ostream& o, const public_key& value);
std::ostream& print256(std::ostream& o, const key_image& value);
std::ostream& print256(std::ostream& o, const signature& value);
// Secrets have no log form.
std::ostream& print256(std::ostream& o, const secret_key& value) = delete;
std::ostream& print256(std::ostream& o, const key_derivation& value) = delete;

// So that log statements can stream these values directly, in the same form.
inline std::ostream& operator<<(std::ostream& o, const hash& value) { return print256(o, value); }
inline std::ostream& operator<<(std::ostream& o, const public_key& value) { return print256(o, value); }
inline std::ostream& operator<<(std::ostream& o, const key_image& value) { return print256(o, value); }
inline std::ostream& operator<<(std::ostream& o, const signature& value) { return print256(o, value); }

}  // namespace crypto

CRYPTO_MAKE_COMPARABLE(ec_point)
CRYPTO_MAKE_COMPARABLE(ec_scalar)
CRYPTO_MAKE_HASHABLE(public_key)
CRYPTO_MAKE_COMPARABLE(secret_key)
CRYPTO_MAKE_HASHABLE(key_image)
CRYPTO_MAKE_COMPARABLE(key_derivation)
CRYPTO_MAKE_COMPARABLE(signature)
