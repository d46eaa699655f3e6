/*
 * Checks the key functions of crypto_ops against results worked out another way: libsodium, direct
 * calls to the curve routines in the support header, or an identity that must hold between two
 * calls. Secrets mostly come from a test_rng with a fixed seed, so a failing case repeats, while
 * generate_keys draws from the process-wide generator. Tests that call libsodium first assert
 * sodium_ready(). Where a function can refuse its input, the output is filled beforehand and
 * compared afterwards, so a refusal must leave it untouched. The last test fixes the text form of
 * keys, hashes and signatures.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <string>

#include "crypto/crypto.h"
#include "crypto/random.h"
#include "keys_test_support.h"

using namespace keys_test;
using crypto::crypto_ops;

namespace {

// When ok is false, public_hex is left empty and is not read: the loop compares the output with
// its earlier value instead.
struct secret_to_public_case {
  const char* name;
  std::string secret_hex;
  bool ok;
  std::string public_hex;
};

// The accepted range is 0 to l-1. Zero is accepted and gives the neutral point, while l, which is
// congruent to zero, is refused: the function demands a reduced scalar and does not reduce one
// itself. The secret l-1 acts as -1, so it must give the base point with only the sign bit
// changed, last byte 66 becoming e6.
TEST(secret_key_to_public_key, edge_scalars) {
  const secret_to_public_case cases[] = {
      {"zero", std::string(64, '0'), true, neutral_hex},
      {"one", "01" + std::string(62, '0'), true, base_hex},
      {"l-1", group_order_minus_one_hex, true, minus_base_hex},
      {"l", group_order_hex, false, ""},
      {"l+1", "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false, ""},
      {"2^256-1", std::string(64, 'f'), false, ""},
  };
  for (const auto& c : cases) {
    const auto sec = from_hex<crypto::secret_key>(c.secret_hex);
    // A known filler of aa bytes makes a write on the failure path visible.
    crypto::public_key pub = from_hex<crypto::public_key>(std::string(64, 'a'));
    const crypto::public_key before = pub;
    EXPECT_EQ(crypto_ops::secret_key_to_public_key(sec, pub), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(pub, from_hex<crypto::public_key>(c.public_hex)) << c.name;
    } else {
      EXPECT_EQ(pub, before) << c.name << ": output must stay as it was";
    }
  }
}

// Small scalars, the largest reduced one and a lone high bit come first, then 500 seeded ones.
// Zero is left out because libsodium reports failure for a zero scalar, and the edge test above
// covers it.
TEST(secret_key_to_public_key, matches_libsodium) {
  ASSERT_TRUE(sodium_ready());
  test_rng rng(1);
  std::vector<crypto::secret_key> scalars = {
      from_hex<crypto::secret_key>("01" + std::string(62, '0')),
      from_hex<crypto::secret_key>("02" + std::string(62, '0')),
      from_hex<crypto::secret_key>(group_order_minus_one_hex),
      from_hex<crypto::secret_key>(std::string(62, '0') + "10"),  // 2^252
  };
  for (int i = 0; i < 500; ++i) scalars.push_back(rng.scalar());
  for (const auto& sec : scalars) {
    crypto::public_key ours;
    ASSERT_TRUE(crypto_ops::secret_key_to_public_key(sec, ours));
    crypto::public_key theirs;
    // The noclamp variant is needed: the usual Ed25519 clamping would set and clear bits of the
    // scalar and give another point.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(theirs.data, sec.data), 0);
    ASSERT_EQ(ours, theirs) << keel::string_tools::pod_to_hex(sec);
  }
}

TEST(generate_keys, gives_reduced_secret_and_its_public_key) {
  ASSERT_TRUE(sodium_ready());
  // This first pair is kept so that each later pair can be compared with it; a generator that
  // repeats its output would show up there.
  crypto::public_key first_pub;
  crypto::secret_key first_sec;
  crypto_ops::generate_keys(first_pub, first_sec);
  for (int i = 0; i < 50; ++i) {
    crypto::public_key pub;
    crypto::secret_key sec;
    crypto_ops::generate_keys(pub, sec);
    // sc_check returns 0 for a scalar below l, the form that secret_key_to_public_key accepts.
    EXPECT_EQ(sc_check(sec.data), 0);
    crypto::public_key expected;
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expected.data, sec.data), 0);
    EXPECT_EQ(pub, expected);
    EXPECT_NE(sec, first_sec);
    EXPECT_NE(pub, first_pub);
  }
}

// The key and signature generators draw under the random lock; a holder of it keeps them waiting.
TEST(generate_keys, waits_for_the_random_lock) {
  // The lock must be taken before the task starts, or generate_keys could finish before this
  // thread holds it.
  std::unique_lock<decltype(crypto::random_lock)> held(crypto::random_lock);
  auto result = std::async(std::launch::async, [] {
    crypto::public_key pub;
    crypto::secret_key sec;
    crypto_ops::generate_keys(pub, sec);
  });
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The explicit unlock must come before the end of the scope. result is destroyed before held,
  // and the destructor of a std::async future waits for its task, which would still be waiting for
  // the lock.
  held.unlock();
  EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

struct check_key_case {
  const char* name;
  std::string hex;
  bool ok;
};

// An encoding holds y in 255 bits, lowest byte first, and the sign of x in the top bit. Each point
// may have one accepted form only: y = p would be a second way to write y = 0, y = p + 18 a second
// way to write 18, and x = 0 has no negative, so its sign bit must be clear. Points of small order
// pass, so check_key tells that a key decodes, not that it has order l.
TEST(check_key, encodings) {
  const check_key_case cases[] = {
      {"neutral", neutral_hex, true},
      {"order two (0, -1)", order_two_hex, true},
      {"base point", base_hex, true},
      {"minus base point", minus_base_hex, true},
      {"y = 0, order four", std::string(64, '0'), true},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 18", std::string(62, 'f') + "7f", false},
      {"y = p with sign bit", std::string(62, 'f').replace(0, 2, "ed") + "ff", false},
      {"y = 1, x = 0 with sign bit", "01" + std::string(60, '0') + "80", false},
      {"y = -1, x = 0 with sign bit", std::string(62, 'f').replace(0, 2, "ec") + "ff", false},
      {"y = 2, not on the curve", "02" + std::string(62, '0'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto_ops::check_key(from_hex<crypto::public_key>(c.hex)), c.ok) << c.name;
  }
}

TEST(check_key, accepts_every_generated_key) {
  for (int i = 0; i < 50; ++i) {
    crypto::public_key pub;
    crypto::secret_key sec;
    crypto_ops::generate_keys(pub, sec);
    EXPECT_TRUE(crypto_ops::check_key(pub));
  }
}

// With secrets a and b, one side computes 8*a*(b*B) and the other 8*b*(a*B), which are the same
// point. The comparison is on encoded bytes, so both sides must also end in the same encoding.
TEST(generate_key_derivation, is_the_same_from_both_sides) {
  test_rng rng(2);
  for (int i = 0; i < 100; ++i) {
    const crypto::secret_key view_sec = rng.scalar();
    const crypto::secret_key tx_sec = rng.scalar();
    const crypto::public_key view_pub = public_of(view_sec);
    const crypto::public_key tx_pub = public_of(tx_sec);
    crypto::key_derivation receiver, sender;
    ASSERT_TRUE(crypto_ops::generate_key_derivation(tx_pub, view_sec, receiver));
    ASSERT_TRUE(crypto_ops::generate_key_derivation(view_pub, tx_sec, sender));
    EXPECT_EQ(receiver, sender);
  }
}

// 8*(a*P) for a point P of order l equals ((8*a) mod l)*P, which libsodium computes on its own.
TEST(generate_key_derivation, matches_libsodium) {
  ASSERT_TRUE(sodium_ready());
  test_rng rng(3);
  // The scalar 8 in little-endian form: the first byte is 8 and the rest are zero.
  unsigned char eight[32] = {8};
  for (int i = 0; i < 200; ++i) {
    const crypto::secret_key sec = rng.scalar();
    const crypto::public_key pub = public_of(rng.scalar());
    crypto::key_derivation ours;
    ASSERT_TRUE(crypto_ops::generate_key_derivation(pub, sec, ours));
    unsigned char scaled[32];
    crypto_core_ed25519_scalar_mul(scaled, sec.data, eight);
    crypto::key_derivation theirs;
    // libsodium refuses points outside the subgroup of order l. public_of returns multiples of the
    // base point, so pub meets that condition.
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(theirs.data, scaled, pub.data), 0);
    ASSERT_EQ(ours, theirs);
  }
}

// The keys have order 1, 2, 4 and 8. The factor 8 in the derivation takes each of them to the
// neutral point whatever the secret is, so the call succeeds and the result does not depend on the
// secret.
TEST(generate_key_derivation, small_order_keys_give_the_neutral_point) {
  test_rng rng(4);
  const std::string keys[] = {neutral_hex, order_two_hex, std::string(64, '0'),
                              keel::string_tools::pod_to_hex(order_eight_point())};
  for (const auto& hex : keys) {
    for (int i = 0; i < 10; ++i) {
      crypto::key_derivation derivation;
      ASSERT_TRUE(crypto_ops::generate_key_derivation(from_hex<crypto::public_key>(hex), rng.scalar(),
                                                      derivation));
      EXPECT_EQ(derivation, from_hex<crypto::key_derivation>(neutral_hex)) << hex;
    }
  }
}

TEST(generate_key_derivation, refuses_a_key_that_does_not_decode) {
  const auto bad = from_hex<crypto::public_key>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // The filler of 55 bytes shows that a refused key leaves the caller's derivation as it was.
  crypto::key_derivation derivation = from_hex<crypto::key_derivation>(std::string(64, '5'));
  const crypto::key_derivation before = derivation;
  EXPECT_FALSE(crypto_ops::generate_key_derivation(bad, test_rng(5).scalar(), derivation));
  EXPECT_EQ(derivation, before);
}

// With base 0 the derived secret key is Hs itself, so the exact hashed bytes (derivation, then
// the varint of the index) can be checked; with the neutral point as base the derived public key
// is Hs*B.
struct output_index_case {
  uint64_t index;
  std::string varint_hex;
};

TEST(derive_keys, hash_the_derivation_and_the_varint_of_the_index) {
  ASSERT_TRUE(sodium_ready());
  // The varint takes 7 bits at a time, lowest first, and sets the top bit on each byte but the
  // last. For 300 the low seven bits are 2c, written as ac, and the remaining 2 gives ac02. 127
  // and 128, and 16383 and 16384, sit on either side of a change in length; UINT64_MAX needs ten
  // bytes, nine for 63 bits and one for the last bit.
  const output_index_case cases[] = {
      {0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {300, "ac02"},
      {16383, "ff7f"}, {16384, "808001"}, {UINT64_MAX, "ffffffffffffffffff01"},
  };
  test_rng rng(6);
  const crypto::secret_key zero = from_hex<crypto::secret_key>(std::string(64, '0'));
  const crypto::public_key neutral = from_hex<crypto::public_key>(neutral_hex);
  for (const auto& c : cases) {
    crypto::key_derivation derivation;
    // Random bytes serve as the derivation, since both derive functions hash its bytes and do not
    // need it to decode as a point.
    rng.fill(derivation.data, sizeof(derivation.data));
    std::string varint;
    ASSERT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(c.varint_hex, varint));
    std::string hashed(reinterpret_cast<const char*>(derivation.data), sizeof(derivation.data));
    hashed += varint;
    crypto::hash h = crypto::cn_fast_hash(hashed.data(), hashed.size());
    crypto::secret_key expected;
    std::memcpy(expected.data, h.data, 32);
    // The hash is a 256-bit number that can exceed l, so it is reduced before it stands for a
    // scalar.
    sc_reduce32(expected.data);

    crypto::secret_key derived_sec;
    crypto_ops::derive_secret_key(derivation, c.index, zero, derived_sec);
    EXPECT_EQ(derived_sec, expected) << c.index;

    crypto::public_key derived_pub, expected_pub;
    ASSERT_TRUE(crypto_ops::derive_public_key(derivation, c.index, neutral, derived_pub));
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(expected_pub.data, expected.data), 0);
    EXPECT_EQ(derived_pub, expected_pub) << c.index;
  }
}

// The secret side gives Hs + s and the public side Hs*B + s*B, so the public key of the first must
// equal the second. This is what lets the owner of s spend an output whose key was derived from
// s*B alone.
TEST(derive_keys, secret_and_public_halves_match) {
  test_rng rng(7);
  const uint64_t edge_indexes[] = {0, 127, 128, UINT64_MAX};
  for (int i = 0; i < 200; ++i) {
    const crypto::secret_key view_sec = rng.scalar();
    const crypto::secret_key spend_sec = rng.scalar();
    const crypto::public_key spend_pub = public_of(spend_sec);
    crypto::key_derivation derivation;
    ASSERT_TRUE(crypto_ops::generate_key_derivation(public_of(rng.scalar()), view_sec, derivation));
    // The first four rounds take the edge indexes, where the varint changes length or is longest;
    // later rounds use indexes below 1000.
    const uint64_t index = i < 4 ? edge_indexes[i] : rng.number() % 1000;
    crypto::public_key one_time_pub;
    ASSERT_TRUE(crypto_ops::derive_public_key(derivation, index, spend_pub, one_time_pub));
    crypto::secret_key one_time_sec;
    crypto_ops::derive_secret_key(derivation, index, spend_sec, one_time_sec);
    EXPECT_EQ(sc_check(one_time_sec.data), 0);
    crypto::public_key from_secret;
    ASSERT_TRUE(crypto_ops::secret_key_to_public_key(one_time_sec, from_secret));
    EXPECT_EQ(from_secret, one_time_pub) << "index " << index;
  }
}

TEST(derive_keys, different_indexes_give_different_keys) {
  test_rng rng(8);
  crypto::key_derivation derivation;
  rng.fill(derivation.data, sizeof(derivation.data));
  const crypto::public_key spend_pub = public_of(rng.scalar());
  crypto::public_key a, b;
  ASSERT_TRUE(crypto_ops::derive_public_key(derivation, 0, spend_pub, a));
  ASSERT_TRUE(crypto_ops::derive_public_key(derivation, 1, spend_pub, b));
  EXPECT_NE(a, b);
}

TEST(derive_public_key, refuses_a_base_that_does_not_decode) {
  test_rng rng(9);
  crypto::key_derivation derivation;
  rng.fill(derivation.data, sizeof(derivation.data));
  // The filler of 77 bytes must survive the call, because the base, y = 1 with the sign bit set,
  // does not decode.
  crypto::public_key derived = from_hex<crypto::public_key>(std::string(64, '7'));
  const crypto::public_key before = derived;
  EXPECT_FALSE(crypto_ops::derive_public_key(
      derivation, 0, from_hex<crypto::public_key>("01" + std::string(60, '0') + "80"), derived));
  EXPECT_EQ(derived, before);
}

// The wallet's output check: the same answer as deriving the key and comparing its bytes.
TEST(derived_public_key_matches, agrees_with_deriving_and_comparing) {
  test_rng rng(11);
  for (int i = 0; i < 100; ++i) {
    crypto::key_derivation derivation;
    ASSERT_TRUE(crypto_ops::generate_key_derivation(public_of(rng.scalar()), rng.scalar(), derivation));
    const crypto::public_key spend_pub = public_of(rng.scalar());
    crypto::decoded_public_key base;
    // The base is decoded once and then passed to the matcher, so one decoded key can serve many
    // outputs. It must be the same key that derive_public_key receives in encoded form.
    ASSERT_TRUE(base.decode(spend_pub));
    const uint64_t index = rng.number() % 100;
    crypto::public_key derived;
    ASSERT_TRUE(crypto_ops::derive_public_key(derivation, index, spend_pub, derived));
    EXPECT_TRUE(crypto::derived_public_key_matches(derivation, index, base, derived));
    EXPECT_FALSE(crypto::derived_public_key_matches(derivation, index + 1, base, derived));
    // The same y with the other sign of x passes the cheap test and fails on the bytes.
    crypto::public_key mirrored = derived;
    // Bit 7 of the last byte is the sign of x, so this names the negated point and leaves y alone.
    mirrored.data[31] ^= 0x80;
    EXPECT_FALSE(crypto::derived_public_key_matches(derivation, index, base, mirrored));
    EXPECT_FALSE(crypto::derived_public_key_matches(derivation, index, base, public_of(rng.scalar())));
  }
  crypto::decoded_public_key undecodable;
  // A failed decode leaves an object that may still be passed to the matcher, which must then
  // answer false for whatever key it is compared with.
  EXPECT_FALSE(undecodable.decode(from_hex<crypto::public_key>("01" + std::string(60, '0') + "80")));
  crypto::key_derivation derivation;
  rng.fill(derivation.data, sizeof(derivation.data));
  EXPECT_FALSE(crypto::derived_public_key_matches(derivation, 0, undecodable, public_of(rng.scalar())));
}

TEST(generate_key_image, is_the_secret_times_the_hash_of_the_key) {
  ASSERT_TRUE(sodium_ready());
  test_rng rng(10);
  for (int i = 0; i < 100; ++i) {
    const crypto::secret_key sec = rng.scalar();
    const crypto::public_key pub = public_of(sec);
    crypto::key_image image;
    crypto_ops::generate_key_image(pub, sec, image);

    // libsodium multiplies our Hp(P), which has order l after the cofactor is cleared.
    const crypto::ec_point hashed = encode(hash_to_point(pub));
    crypto::key_image expected;
    // This call also fails for a point outside the subgroup of order l, so it checks that
    // hash_to_point has cleared the cofactor.
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(expected.data, sec.data, hashed.data), 0);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(image.data), 1) << "an image has order l";

    // The image must depend on the key pair alone: a repeated spend of one output is recognised by
    // its equal image.
    crypto::key_image again;
    crypto_ops::generate_key_image(pub, sec, again);
    EXPECT_EQ(again, image);
  }
}

// The public key is only hashed, never decoded, so an image comes out even for y = p. The expected
// value uses the curve routines through multiply.
TEST(generate_key_image, hashes_any_bytes_as_the_key) {
  const auto not_a_point =
      from_hex<crypto::public_key>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  ASSERT_FALSE(crypto_ops::check_key(not_a_point));
  const crypto::secret_key sec = test_rng(11).scalar();
  crypto::key_image image;
  crypto_ops::generate_key_image(not_a_point, sec, image);
  const crypto::ec_point hashed = encode(hash_to_point(not_a_point));
  EXPECT_EQ(image, as<crypto::key_image>(multiply(hashed, sec.data)));
}

TEST(print256, writes_hex_between_angle_brackets) {
  std::ostringstream zero;
  crypto::print256(zero, crypto::hash{});
  EXPECT_EQ(zero.str(), "<" + std::string(64, '0') + ">");

  std::ostringstream key;
  // The trailing "!" checks that print256 returns the stream it was given.
  crypto::print256(key, from_hex<crypto::public_key>(base_hex)) << "!";
  EXPECT_EQ(key.str(), std::string("<") + base_hex + ">!");

  crypto::signature sig;
  for (int i = 0; i < 32; ++i) {
    sig.c.data[i] = static_cast<unsigned char>(i);
    // The r half runs a0 to af twice and the c half 00 to 1f, so swapped halves, a wrong byte
    // order or a lost leading zero would change the text. Both halves share one pair of brackets.
    sig.r.data[i] = static_cast<unsigned char>(0xa0 + (i & 0x0f));
  }
  std::ostringstream streamed;
  streamed << sig << ' ' << from_hex<crypto::key_image>(neutral_hex);
  EXPECT_EQ(streamed.str(),
            "<000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeafa0a1a2a3a4a5a6a7a8a9aaabacadaeaf> <" +
                std::string(neutral_hex) + ">");
}

}  // namespace
