// Signatures by one key and one-time ring signatures.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "crypto/crypto.h"
#include "crypto/crypto_internal.h"
#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "crypto/random.h"

namespace crypto {

namespace {

// Keccak-256 (the cn_fast_hash padding) absorbed piecewise, so that a ring of any size is hashed
// without a buffer that grows with it.
class keccak256_stream {
 public:
  // Permutes as soon as the rate area is full, so m_position stays below HASH_DATA_AREA between
  // calls. How the input is split across calls does not affect the hash.
  void update(const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      m_state[m_position / 8] ^= static_cast<uint64_t>(data[i]) << (8 * (m_position % 8));
      if (++m_position == HASH_DATA_AREA) {
        keccakf(m_state, KECCAK_ROUNDS);
        m_position = 0;
      }
    }
  }

  // Call once per object, since the state is not reset. The 0x01 has room because update leaves
  // m_position below the rate; at the last position it shares its byte with 0x80. A ring of two
  // absorbs 32 + 2 * 64 = 160 bytes: one permutation runs at 136, and the 0x01 goes to byte 24,
  // the low byte of lane 3.
  void finish(hash& out) {
    m_state[m_position / 8] ^= static_cast<uint64_t>(0x01) << (8 * (m_position % 8));
    m_state[(HASH_DATA_AREA - 1) / 8] ^= static_cast<uint64_t>(0x80) << (8 * ((HASH_DATA_AREA - 1) % 8));
    keccakf(m_state, KECCAK_ROUNDS);
    for (std::size_t i = 0; i < HASH_SIZE; ++i) {
      out.data[i] = static_cast<unsigned char>(m_state[i / 8] >> (8 * (i % 8)));
    }
  }

 private:
  uint64_t m_state[25] = {};
  std::size_t m_position = 0;
};

// The 32-byte header of the signed buffer and the commitment of one signature.
struct signature_buffer {
  // Field order is hashing order, and signer and verifier fill it alike. Padding between fields
  // would bring indeterminate bytes into the challenge.
  hash prefix_hash;
  public_key key;
  ec_point commitment;
};
static_assert(sizeof(signature_buffer) == 96, "hashed as one block of bytes");

// An image with a small-order part would let one output be spent under up to 8 images.
bool decode_image(const key_image& image, ge_p3& point) {
  return ge_frombytes_vartime(&point, image.data) == 0 && ge_in_prime_subgroup_vartime(&point) == 1;
}

}  // namespace

// A Schnorr signature: for nonce k the commitment is k*G, c is the hash of prefix, key and
// commitment, and r = k - c*sec. random_lock is held to the end and is not recursive, so code
// called from here must not take it, which rules out rand().
void crypto_ops::generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec,
                                    signature& sig) {
  std::lock_guard<decltype(random_lock)> lock(random_lock);
  signature_buffer buffer;
  buffer.prefix_hash = prefix_hash;
  buffer.key = pub;
  ec_scalar nonce;
  internal::make_random_scalar(nonce);
  ge_p3 commitment;
  ge_scalarmult_base(&commitment, nonce.data);
  ge_p3_tobytes(buffer.commitment.data, &commitment);
  internal::hash_bytes_to_scalar(&buffer, sizeof(buffer), sig.c);
  sc_mulsub(sig.r.data, sig.c.data, sec.data, nonce.data);
}

// Rebuilds the commitment as c*P + r*G, which is k*G when r = k - c*sec, then hashes it as the
// signer did and compares the result with c.
bool crypto_ops::check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig) {
  ge_p3 key_point;
  if (ge_frombytes_vartime(&key_point, pub.data) != 0) return false;
  // Accepts reduced scalars only; otherwise adding the group order to c or r would give the same
  // signature under other bytes.
  if (sc_check(sig.c.data) != 0 || sc_check(sig.r.data) != 0) return false;
  signature_buffer buffer;
  buffer.prefix_hash = prefix_hash;
  buffer.key = pub;
  ge_p2 commitment;
  ge_double_scalarmult_base_vartime(&commitment, sig.c.data, &key_point, sig.r.data);
  ge_tobytes(buffer.commitment.data, &commitment);
  ec_scalar challenge;
  internal::hash_bytes_to_scalar(&buffer, sizeof(buffer), challenge);
  sc_sub(challenge.data, challenge.data, sig.c.data);
  return sc_isnonzero(challenge.data) == 0;
}

// sec must belong to pubs[sec_index], and image must be sec times that key's hash_key_to_point
// result. This is not tested here: with a mismatch the call still returns true, but
// check_ring_signature rejects the signature.
bool crypto_ops::generate_ring_signature(const hash& prefix_hash, const key_image& image,
                                         const public_key* const* pubs, std::size_t pubs_count,
                                         const secret_key& sec, std::size_t sec_index, signature* sig) {
  std::lock_guard<decltype(random_lock)> lock(random_lock);
  // Clears the whole array, since a refusal inside the loop comes after some entries were filled
  // with random scalars.
  auto refuse = [&] {
    if (pubs_count != 0) std::memset(static_cast<void*>(sig), 0, pubs_count * sizeof(signature));
    return false;
  };
  if (sec_index >= pubs_count) return refuse();
  ge_p3 image_point;
  if (!decode_image(image, image_point)) return refuse();
  ge_dsmp image_table;
  ge_dsm_precomp(image_table, &image_point);

  ec_scalar sum;
  sc_0(sum.data);
  ec_scalar nonce;
  keccak256_stream stream;
  stream.update(prefix_hash.data, sizeof(prefix_hash.data));
  for (std::size_t i = 0; i < pubs_count; ++i) {
    unsigned char commitments[64];
    ge_p3 key_hash;
    if (i == sec_index) {
      // For the signer only the commitments k*G and k*H are made now; c and r have to wait for the
      // hash over the whole ring.
      internal::make_random_scalar(nonce);
      ge_p3 first;
      ge_scalarmult_base(&first, nonce.data);
      ge_p3_tobytes(commitments, &first);
      internal::hash_key_to_point(*pubs[i], key_hash);
      ge_p2 second;
      ge_scalarmult(&second, nonce.data, &key_hash);
      ge_tobytes(commitments + 32, &second);
    } else {
      // For the other members c and r are picked first and the commitments computed to fit them,
      // as c*P + r*G and r*H + c*I. The verifier recomputes these same points.
      internal::make_random_scalar(sig[i].c);
      internal::make_random_scalar(sig[i].r);
      ge_p3 member;
      if (ge_frombytes_vartime(&member, pubs[i]->data) != 0) return refuse();
      ge_p2 point;
      ge_double_scalarmult_base_vartime(&point, sig[i].c.data, &member, sig[i].r.data);
      ge_tobytes(commitments, &point);
      internal::hash_key_to_point(*pubs[i], key_hash);
      ge_double_scalarmult_precomp_vartime(&point, sig[i].r.data, &key_hash, sig[i].c.data, image_table);
      ge_tobytes(commitments + 32, &point);
      sc_add(sum.data, sum.data, sig[i].c.data);
    }
    stream.update(commitments, sizeof(commitments));
  }
  hash total;
  stream.finish(total);
  ec_scalar challenge;
  internal::hash_to_scalar(total, challenge);
  // Makes the c values of the ring add up to the challenge modulo the group order: if the others
  // sum to 5 and the challenge is 12, this one is 7.
  sc_sub(sig[sec_index].c.data, challenge.data, sum.data);
  sc_mulsub(sig[sec_index].r.data, sig[sec_index].c.data, sec.data, nonce.data);
  return true;
}

// Recomputes both commitments of each member in ring order, so pubs must be in the signer's order.
// The signature holds when the c values sum to the resulting hash; the equations are the same for
// each member, so they do not single out the signer.
bool crypto_ops::check_ring_signature(const hash& prefix_hash, const key_image& image,
                                      const public_key* const* pubs, std::size_t pubs_count,
                                      const signature* sig) {
  ge_p3 image_point;
  if (!decode_image(image, image_point)) return false;
  ge_dsmp image_table;
  ge_dsm_precomp(image_table, &image_point);

  ec_scalar sum;
  sc_0(sum.data);
  keccak256_stream stream;
  stream.update(prefix_hash.data, sizeof(prefix_hash.data));
  for (std::size_t i = 0; i < pubs_count; ++i) {
    if (sc_check(sig[i].c.data) != 0 || sc_check(sig[i].r.data) != 0) return false;
    ge_p3 member;
    if (ge_frombytes_vartime(&member, pubs[i]->data) != 0) return false;
    unsigned char commitments[64];
    ge_p2 point;
    ge_double_scalarmult_base_vartime(&point, sig[i].c.data, &member, sig[i].r.data);
    ge_tobytes(commitments, &point);
    ge_p3 key_hash;
    internal::hash_key_to_point(*pubs[i], key_hash);
    ge_double_scalarmult_precomp_vartime(&point, sig[i].r.data, &key_hash, sig[i].c.data, image_table);
    ge_tobytes(commitments + 32, &point);
    stream.update(commitments, sizeof(commitments));
    sc_add(sum.data, sum.data, sig[i].c.data);
  }
  hash total;
  stream.finish(total);
  ec_scalar challenge;
  internal::hash_to_scalar(total, challenge);
  sc_sub(challenge.data, challenge.data, sum.data);
  return sc_isnonzero(challenge.data) == 0;
}

}  // namespace crypto
