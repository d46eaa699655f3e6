/*
 * Checks plain signatures by one key and ring signatures, each by making one, verifying it, and
 * then changing one part at a time to see the check fail. The challenge and the ring equations are
 * also recomputed from the curve routines, so that signer and checker cannot agree on a shared
 * mistake. The ring struct carries what signing and checking need, and tests copy it before
 * altering a field. A forger builds signatures for images with a small-order part that satisfy the
 * equations, which shows that the image's order is tested separately. The final test covers the
 * random lock.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/random.h"
#include "keys_test_support.h"

using namespace keys_test;
using crypto::crypto_ops;

namespace {

// Hs: the hash is read as a 256-bit number and reduced modulo l, so it can be compared byte for
// byte with a challenge that is itself reduced.
crypto::ec_scalar reduced_hash(const void* data, std::size_t length) {
  crypto::hash h = crypto::cn_fast_hash(data, length);
  crypto::ec_scalar s;
  std::memcpy(s.data, h.data, 32);
  sc_reduce32(s.data);
  return s;
}

// ----------------------------------------------------------------------------------------------
// Signatures by one key

struct signer {
  crypto::public_key pub;
  crypto::secret_key sec;
};

// The pair comes from the process-wide generator and differs between runs, while messages come
// from seeded generators. Tests using it must hold for whatever pair is drawn.
signer make_signer() {
  signer s;
  crypto_ops::generate_keys(s.pub, s.sec);
  return s;
}

TEST(signature, made_signatures_verify) {
  test_rng rng(20);
  for (int i = 0; i < 50; ++i) {
    const signer s = make_signer();
    const crypto::hash message = rng.digest();
    crypto::signature sig;
    crypto_ops::generate_signature(message, s.pub, s.sec, sig);
    // Both halves must already be below l, because the check refuses unreduced scalars.
    EXPECT_EQ(sc_check(sig.c.data), 0);
    EXPECT_EQ(sc_check(sig.r.data), 0);
    EXPECT_TRUE(crypto_ops::check_signature(message, s.pub, sig));
  }
}

// The challenge is Hs(prefix hash || key || r*B + c*P): recompute it apart from check_signature.
TEST(signature, challenge_covers_message_key_and_commitment) {
  const signer s = make_signer();
  const crypto::hash message = test_rng(21).digest();
  crypto::signature sig;
  crypto_ops::generate_signature(message, s.pub, s.sec, sig);
  ge_p3 key = decode(s.pub);
  ge_p2 commitment;
  // Computes c*P + r*B; the key's scalar comes first and the base point's last. With r = k - c*x
  // and P = x*B this returns k*B, the commitment hashed when signing.
  ge_double_scalarmult_base_vartime(&commitment, sig.c.data, &key, sig.r.data);
  // Three parts of 32 bytes: the message hash, the key and the commitment. Their order is part of
  // the signature format.
  unsigned char buffer[96];
  std::memcpy(buffer, message.data, 32);
  std::memcpy(buffer + 32, s.pub.data, 32);
  std::memcpy(buffer + 64, encode(commitment).data, 32);
  EXPECT_EQ(reduced_hash(buffer, sizeof(buffer)), sig.c);
}

TEST(signature, any_changed_byte_fails) {
  const signer s = make_signer();
  const crypto::hash message = test_rng(22).digest();
  crypto::signature sig;
  crypto_ops::generate_signature(message, s.pub, s.sec, sig);
  ASSERT_TRUE(crypto_ops::check_signature(message, s.pub, sig));
  for (int i = 0; i < 32; ++i) {
    // Flips the lowest and the highest bit of each byte. In byte 31 of c or r the high bit makes
    // the scalar at least 2^255, far above l, so that case must fail on range as well as on the
    // equation.
    for (unsigned char bit : {0x01, 0x80}) {
      crypto::hash m = message;
      m.data[i] ^= bit;
      EXPECT_FALSE(crypto_ops::check_signature(m, s.pub, sig)) << "message byte " << i;
      crypto::signature c = sig;
      c.c.data[i] ^= bit;
      EXPECT_FALSE(crypto_ops::check_signature(message, s.pub, c)) << "c byte " << i;
      crypto::signature r = sig;
      r.r.data[i] ^= bit;
      EXPECT_FALSE(crypto_ops::check_signature(message, s.pub, r)) << "r byte " << i;
    }
  }
}

TEST(signature, other_or_undecodable_key_fails) {
  const signer s = make_signer();
  const crypto::hash message = test_rng(23).digest();
  crypto::signature sig;
  crypto_ops::generate_signature(message, s.pub, s.sec, sig);
  EXPECT_FALSE(crypto_ops::check_signature(message, make_signer().pub, sig));
  // The neutral point is a valid encoding, unlike the y = p key in the next case, so decoding
  // alone does not rule it out.
  EXPECT_FALSE(crypto_ops::check_signature(message, from_hex<crypto::public_key>(neutral_hex), sig));
  EXPECT_FALSE(crypto_ops::check_signature(
      message, from_hex<crypto::public_key>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      sig));
}

// An unreduced scalar is refused even when it is congruent to the right one (no malleability).
TEST(signature, unreduced_scalars_fail) {
  const signer s = make_signer();
  const crypto::hash message = test_rng(24).digest();
  crypto::signature sig;
  crypto_ops::generate_signature(message, s.pub, s.sec, sig);
  const auto l = from_hex<crypto::ec_scalar>(group_order_hex);
  const auto all_ones = from_hex<crypto::ec_scalar>(std::string(64, 'f'));
  // Byte-wise addition with carry. The sum of x and l, both at most l, stays below 2^254, so
  // nothing is carried out of byte 31. For example, 20 + ed in hex is 10d: 0d is stored and 1
  // moves on to the next byte.
  auto plus_l = [&](const crypto::ec_scalar& x) {
    crypto::ec_scalar out;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      carry += x.data[i] + l.data[i];
      out.data[i] = static_cast<unsigned char>(carry);
      carry >>= 8;
    }
    return out;
  };
  const std::pair<const char*, crypto::signature> cases[] = {
      {"c = l", {l, sig.r}},
      {"r = l", {sig.c, l}},
      {"c = 2^256-1", {all_ones, sig.r}},
      {"r = 2^256-1", {sig.c, all_ones}},
      {"c + l", {plus_l(sig.c), sig.r}},
      {"r + l", {sig.c, plus_l(sig.r)}},
  };
  for (const auto& c : cases) EXPECT_FALSE(crypto_ops::check_signature(message, s.pub, c.second)) << c.first;
}

// ----------------------------------------------------------------------------------------------
// Ring signatures

struct ring {
  // keys and secrets run in parallel, and index picks the signer in both. image must belong to
  // that same member.
  crypto::hash prefix_hash;
  std::vector<crypto::public_key> keys;
  std::vector<crypto::secret_key> secrets;
  std::size_t index = 0;
  crypto::key_image image;

  // Built anew on each call, so that a copied ring points at its own keys and not at those of the
  // original. The result is valid only while keys is neither resized nor destroyed.
  std::vector<const crypto::public_key*> pointers() const {
    std::vector<const crypto::public_key*> out;
    for (const auto& k : keys) out.push_back(&k);
    return out;
  }
  // sigs must hold at least one entry per key, since only the number of keys is passed on. The
  // temporary pointer list lives until the call returns.
  bool check(const std::vector<crypto::signature>& sigs) const {
    return crypto_ops::check_ring_signature(prefix_hash, image, pointers().data(), keys.size(), sigs.data());
  }
  std::vector<crypto::signature> sign() const {
    // The signer writes into entries that must already exist, one per key.
    std::vector<crypto::signature> sigs(keys.size());
    EXPECT_TRUE(crypto_ops::generate_ring_signature(prefix_hash, image, pointers().data(), keys.size(),
                                                    secrets[index], index, sigs.data()));
    return sigs;
  }
};

ring make_ring(test_rng& rng, std::size_t size, std::size_t index) {
  ring r;
  r.prefix_hash = rng.digest();
  for (std::size_t i = 0; i < size; ++i) {
    r.secrets.push_back(rng.scalar());
    r.keys.push_back(public_of(r.secrets.back()));
  }
  r.index = index;
  // Without a signer inside the ring there is no matching secret, so the image stays as the struct
  // creates it.
  if (index < size) crypto_ops::generate_key_image(r.keys[index], r.secrets[index], r.image);
  return r;
}

// The ring check as the scheme defines it, over one contiguous buffer with cn_fast_hash, and
// without any test of the image's order.
bool reference_ring_check(const crypto::hash& prefix_hash, const crypto::key_image& image,
                          const std::vector<crypto::public_key>& keys,
                          const std::vector<crypto::signature>& sigs) {
  // The layout is the 32-byte prefix hash, then 64 bytes per member holding its two commitments.
  // Member 1, for example, uses offsets 96 and 128.
  std::vector<unsigned char> buffer(32 + 64 * keys.size());
  std::memcpy(buffer.data(), prefix_hash.data, 32);
  // decode throws on bad bytes, so the image and the members given to this function must be valid
  // encodings.
  ge_p3 image_point = decode(image);
  ge_dsmp image_table;
  // The image is multiplied once for each member, so its table is prepared once outside the loop.
  ge_dsm_precomp(image_table, &image_point);
  crypto::ec_scalar sum;
  sc_0(sum.data);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (sc_check(sigs[i].c.data) != 0 || sc_check(sigs[i].r.data) != 0) return false;
    ge_p3 key = decode(keys[i]);
    ge_p2 point;
    // First commitment: r*B + c*P, tying the entry to the member's key.
    ge_double_scalarmult_base_vartime(&point, sigs[i].c.data, &key, sigs[i].r.data);
    std::memcpy(&buffer[32 + 64 * i], encode(point).data, 32);
    ge_p3 key_hash = hash_to_point(keys[i]);
    // Second commitment: r*Hp(P) + c*I, tying the same scalars to the image.
    ge_double_scalarmult_precomp_vartime(&point, sigs[i].r.data, &key_hash, sigs[i].c.data, image_table);
    std::memcpy(&buffer[64 + 64 * i], encode(point).data, 32);
    sc_add(sum.data, sum.data, sigs[i].c.data);
  }
  crypto::ec_scalar h = reduced_hash(buffer.data(), buffer.size());
  // The ring closes when the challenges add up to the hash modulo l. Only someone who knows a
  // member's secret can choose the last challenge after the hash is known.
  sc_sub(h.data, h.data, sum.data);
  return sc_isnonzero(h.data) == 0;
}

TEST(ring_signature, every_size_and_index_verifies) {
  test_rng rng(30);
  for (std::size_t size : {1, 2, 5}) {
    for (std::size_t index = 0; index < size; ++index) {
      const ring r = make_ring(rng, size, index);
      const auto sigs = r.sign();
      EXPECT_TRUE(r.check(sigs)) << size << "/" << index;
      EXPECT_TRUE(reference_ring_check(r.prefix_hash, r.image, r.keys, sigs)) << size << "/" << index;
    }
  }
}

// The hashed buffer spans several Keccak blocks for larger rings; the streamed hash must equal the
// hash of the whole buffer.
TEST(ring_signature, larger_rings_hash_the_whole_buffer) {
  test_rng rng(31);
  // The buffer is 32 + 64*n bytes: 224 for three members and 2592 for forty, against Keccak blocks
  // of 136 bytes.
  for (std::size_t size : {3, 4, 17, 40}) {
    const ring r = make_ring(rng, size, size / 2);
    const auto sigs = r.sign();
    EXPECT_TRUE(r.check(sigs)) << size;
    EXPECT_TRUE(reference_ring_check(r.prefix_hash, r.image, r.keys, sigs)) << size;
  }
}

TEST(ring_signature, large_ring_round_trips) {
  test_rng rng(32);
  const ring r = make_ring(rng, 300, 123);
  auto sigs = r.sign();
  EXPECT_TRUE(r.check(sigs));
  // A change in the last entry must be noticed, so the check has to reach the end of the ring.
  sigs[299].r.data[3] ^= 1;
  EXPECT_FALSE(r.check(sigs));
}

TEST(ring_signature, every_mutation_fails) {
  test_rng rng(33);
  for (std::size_t size : {1, 2, 5}) {
    for (std::size_t index = 0; index < size; ++index) {
      SCOPED_TRACE(testing::Message() << "ring of " << size << ", signer " << index);
      const ring r = make_ring(rng, size, index);
      const auto sigs = r.sign();
      ASSERT_TRUE(r.check(sigs));

      ring other_message = r;
      other_message.prefix_hash.data[rng.number() % 32] ^= 0x10;
      EXPECT_FALSE(other_message.check(sigs));

      ring other_image = r;
      const crypto::secret_key other_secret = rng.scalar();
      // A well-formed image of another key: it passes the decoding and order tests, so only the
      // ring equation can refuse it.
      crypto_ops::generate_key_image(public_of(other_secret), other_secret, other_image.image);
      EXPECT_FALSE(other_image.check(sigs));

      for (std::size_t i = 0; i < size; ++i) {
        ring other_member = r;
        // The replacement is a valid key, and the loop covers the signer's own position as well as
        // the others.
        other_member.keys[i] = public_of(rng.scalar());
        EXPECT_FALSE(other_member.check(sigs)) << "member " << i;

        auto c = sigs;
        c[i].c.data[0] ^= 0x01;
        EXPECT_FALSE(r.check(c)) << "c of member " << i;
        auto rr = sigs;
        rr[i].r.data[7] ^= 0x04;
        EXPECT_FALSE(r.check(rr)) << "r of member " << i;
        auto unreduced = sigs;
        // l acts as zero on points of order l but is not reduced, so a single such entry must sink
        // the whole ring.
        unreduced[i].r = from_hex<crypto::ec_scalar>(group_order_hex);
        EXPECT_FALSE(r.check(unreduced)) << "r = l at member " << i;
      }

      // Keys and entries move together, so each pair still fits, but the hash covers the
      // commitments in ring order. Writing the bound as i + 1 < size means a ring of one has
      // nothing to swap.
      for (std::size_t i = 0; i + 1 < size; ++i) {
        ring swapped = r;
        std::swap(swapped.keys[i], swapped.keys[i + 1]);
        auto swapped_sigs = sigs;
        std::swap(swapped_sigs[i], swapped_sigs[i + 1]);
        EXPECT_FALSE(swapped.check(swapped_sigs)) << "members " << i << " and " << i + 1 << " swapped";
      }
    }
  }
}

TEST(ring_signature, refuses_image_and_members_that_do_not_decode) {
  test_rng rng(34);
  const ring r = make_ring(rng, 3, 1);
  const auto sigs = r.sign();
  ring bad_image = r;
  bad_image.image = from_hex<crypto::key_image>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(bad_image.check(sigs));
  ring bad_member = r;
  // Member 2 is not the signer, so the check has to decode the others too.
  bad_member.keys[2] = from_hex<crypto::public_key>("02" + std::string(62, '0'));
  EXPECT_FALSE(bad_member.check(sigs));
}

TEST(ring_signature, empty_ring_fails) {
  test_rng rng(35);
  const ring r = make_ring(rng, 1, 0);
  // Both arrays are null, so the count must be tested before either is read.
  EXPECT_FALSE(crypto_ops::check_ring_signature(r.prefix_hash, r.image, nullptr, 0, nullptr));
}

// A small-order part added to an image gives up to 8 images for one output. A forger picks the
// signer's challenge divisible by the part's order, so that the scheme's equations still hold; the
// check must refuse the image for its order alone.
std::vector<crypto::signature> forge_with_image(test_rng& rng, const ring& r, const crypto::key_image& image,
                                                unsigned order) {
  const std::size_t n = r.keys.size();
  ge_p3 image_point = decode(image);
  ge_dsmp image_table;
  ge_dsm_precomp(image_table, &image_point);
  // Only the signer's challenge modulo the order matters, and it changes with each fresh nonce and
  // decoy scalar, so the number of tries averages about the order, at most 8 here.
  for (;;) {
    std::vector<crypto::signature> sigs(n);
    std::vector<unsigned char> buffer(32 + 64 * n);
    std::memcpy(buffer.data(), r.prefix_hash.data, 32);
    crypto::ec_scalar sum, nonce;
    sc_0(sum.data);
    for (std::size_t i = 0; i < n; ++i) {
      ge_p3 key_hash = hash_to_point(r.keys[i]);
      crypto::ec_point first, second;
      if (i == r.index) {
        // The signer commits to k*B and k*Hp(P), neither of which involves the image. Its
        // challenge and response are filled in after the hash.
        nonce = rng.scalar();
        ge_p3 kb;
        ge_scalarmult_base(&kb, nonce.data);
        first = encode(kb);
        ge_p2 kh;
        ge_scalarmult(&kh, nonce.data, &key_hash);
        second = encode(kh);
      } else {
        // For the other members both scalars are picked freely and the commitments follow from
        // them, using the altered image just as the checker will.
        sigs[i].c = rng.scalar();
        sigs[i].r = rng.scalar();
        ge_p3 key = decode(r.keys[i]);
        ge_p2 point;
        ge_double_scalarmult_base_vartime(&point, sigs[i].c.data, &key, sigs[i].r.data);
        first = encode(point);
        ge_double_scalarmult_precomp_vartime(&point, sigs[i].r.data, &key_hash, sigs[i].c.data, image_table);
        second = encode(point);
        sc_add(sum.data, sum.data, sigs[i].c.data);
      }
      std::memcpy(&buffer[32 + 64 * i], first.data, 32);
      std::memcpy(&buffer[64 + 64 * i], second.data, 32);
    }
    crypto::ec_scalar h = reduced_hash(buffer.data(), buffer.size());
    crypto::signature& own = sigs[r.index];
    // The signer's challenge is what remains of the hash after the others are taken off, so the
    // total closes the ring.
    sc_sub(own.c.data, h.data, sum.data);
    // With image I + T the checker gets an extra c*T, which vanishes only if the order of T
    // divides c. The lowest byte is enough to decide that, since 256 is a multiple of 2, 4 and 8.
    // An order of 1 accepts the first try.
    if (own.c.data[0] % order != 0) continue;
    // r = k - c*x, which makes both of the signer's commitments come out as k*B and k*Hp(P).
    sc_mulsub(own.r.data, own.c.data, r.secrets[r.index].data, nonce.data);
    return sigs;
  }
}

TEST(ring_signature, refuses_images_with_a_small_order_part) {
  ASSERT_TRUE(sodium_ready());
  test_rng rng(36);
  const crypto::ec_point eight = order_eight_point();
  // Twice a point of order 8 has order 4. Three times it has order 8 again, since 3 and 8 share no
  // factor, and gives a different point.
  const std::pair<unsigned, crypto::ec_point> torsion[] = {
      {2, from_hex<crypto::ec_point>(order_two_hex)},
      {4, small_multiple(eight, 2)},
      {8, eight},
      {8, small_multiple(eight, 3)},
  };
  for (std::size_t size : {1, 3}) {
    for (const auto& t : torsion) {
      SCOPED_TRACE(testing::Message() << "ring of " << size << ", part of order " << t.first);
      const ring r = make_ring(rng, size, size - 1);
      ring shifted = r;
      shifted.image = as<crypto::key_image>(add(r.image, t.second));
      ASSERT_NE(shifted.image, r.image);
      // libsodium's test also demands membership of the subgroup of order l, so it confirms that
      // the shifted image has left it.
      EXPECT_EQ(crypto_core_ed25519_is_valid_point(shifted.image.data), 0);

      // The honest signature does not carry over to the shifted image.
      EXPECT_FALSE(shifted.check(r.sign()));

      // A forged one satisfies the equations with the shifted image, and is still refused.
      const auto forged = forge_with_image(rng, r, shifted.image, t.first);
      // The reference omits the order test, so its success proves that the forged equations hold
      // and that the refusal on the next line has another cause.
      ASSERT_TRUE(reference_ring_check(r.prefix_hash, shifted.image, r.keys, forged));
      EXPECT_FALSE(shifted.check(forged));

      // The same forger with the true image makes a signature that passes: the test is sound.
      EXPECT_TRUE(r.check(forge_with_image(rng, r, r.image, 1)));
    }
  }
  // The bare small-order points are refused as images too.
  const ring r = make_ring(rng, 2, 0);
  const auto sigs = r.sign();
  for (const auto& t : torsion) {
    ring bare = r;
    bare.image = as<crypto::key_image>(t.second);
    EXPECT_FALSE(bare.check(sigs)) << "order " << t.first;
  }
}

TEST(generate_ring_signature, refuses_what_cannot_be_signed) {
  test_rng rng(37);
  const ring r = make_ring(rng, 3, 1);
  const auto pointers = r.pointers();
  const crypto::signature guard = {from_hex<crypto::ec_scalar>(std::string(64, 'a')),
                                   from_hex<crypto::ec_scalar>(std::string(64, 'b'))};
  auto attempt = [&](const crypto::key_image& image, const std::vector<const crypto::public_key*>& keys,
                     std::size_t index) {
    // One guard entry sits on each side of the n real ones, and the signer gets a pointer past the
    // first. All start with the same filler, so both a stray write and an entry left unfilled can
    // be seen.
    std::vector<crypto::signature> sigs(keys.size() + 2, guard);
    const bool ok = crypto_ops::generate_ring_signature(r.prefix_hash, image, keys.data(), keys.size(),
                                                        r.secrets[1], index, sigs.data() + 1);
    EXPECT_EQ(sigs.front(), guard) << "written before the entries";
    EXPECT_EQ(sigs.back(), guard) << "written after the entries";
    // A refusal must leave the entries zeroed, so a caller that ignores the result does not hold a
    // half-made signature.
    for (std::size_t i = 1; i + 1 < sigs.size(); ++i) EXPECT_EQ(sigs[i], crypto::signature{}) << i;
    return ok;
  };
  EXPECT_FALSE(attempt(r.image, pointers, 3)) << "index past the ring";
  EXPECT_FALSE(attempt(r.image, {}, 0)) << "empty ring";
  EXPECT_FALSE(attempt(from_hex<crypto::key_image>("02" + std::string(62, '0')), pointers, 1)) << "image";
  EXPECT_FALSE(attempt(as<crypto::key_image>(add(r.image, from_hex<crypto::ec_point>(order_two_hex))),
                       pointers, 1))
      << "image with a small-order part";
  const auto not_a_point = from_hex<crypto::public_key>("02" + std::string(62, '0'));
  for (std::size_t other : {0, 2}) {
    auto keys = pointers;
    // Positions 0 and 2 lie on either side of the signer, so members before and after it must both
    // be decoded. The secret and index stay valid, leaving the bad key as the only reason to
    // refuse.
    keys[other] = &not_a_point;
    EXPECT_FALSE(attempt(r.image, keys, 1)) << "member " << other;
  }
}

// The generators draw under the random lock; the checks take no lock.
TEST(signatures, generators_wait_for_the_random_lock_and_checks_do_not) {
  test_rng rng(38);
  const ring r = make_ring(rng, 2, 0);
  // All signatures for the checks are made before the lock is taken: signing needs it too, and
  // this thread would otherwise wait for itself.
  const auto sigs = r.sign();
  const signer s = make_signer();
  crypto::signature sig;
  crypto_ops::generate_signature(r.prefix_hash, s.pub, s.sec, sig);

  std::unique_lock<decltype(crypto::random_lock)> held(crypto::random_lock);
  auto checks = std::async(std::launch::async, [&] {
    return crypto_ops::check_signature(r.prefix_hash, s.pub, sig) && r.check(sigs);
  });
  // The checks must finish while the lock is still held, which shows that neither kind waits for
  // it.
  ASSERT_EQ(checks.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(checks.get());

  auto plain = std::async(std::launch::async, [&] {
    crypto::signature out;
    crypto_ops::generate_signature(r.prefix_hash, s.pub, s.sec, out);
  });
  auto ringed = std::async(std::launch::async, [&] { r.sign(); });
  EXPECT_EQ(plain.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // One millisecond is enough here because the task has already had the 100 ms spent waiting for
  // the plain signature.
  EXPECT_EQ(ringed.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
  // Both futures wait for their tasks when destroyed, so the lock has to be released before the
  // scope ends.
  held.unlock();
  EXPECT_EQ(plain.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ringed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
