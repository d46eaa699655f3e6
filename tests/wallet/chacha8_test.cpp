/*
 * Checks the ChaCha cipher against known outputs and against a separate plain implementation. The
 * shared core takes the number of rounds and a starting counter, so the 20-round vectors test the
 * same code that runs with 8 rounds. Helpers turn hex into bytes and extract the bare key stream,
 * and the remaining tests cover block edges, the 64-bit counter and the influence of each input.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/chacha8.h"
#include "reference_chacha.h"
#include "string_tools.h"

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  // Throws on a mistyped constant, so a test does not go on with wrong bytes.
  if (!keel::string_tools::parse_hexstr_to_binbuff(hex, out)) throw std::runtime_error("bad hex " + hex);
  return out;
}
std::string to_hex(const std::string& bytes) { return keel::string_tools::buff_to_hex_nodelimer(bytes); }

std::string key_stream(unsigned rounds, size_t length, const std::string& key, const std::string& iv,
                       uint64_t counter) {
  // The cipher XORs its key stream into the data, so zeros as input give the stream itself. The
  // output starts as 0x55 so that bytes left unwritten do not pass for zeros.
  const std::string zeros(length, '\0');
  std::string out(length, '\x55');
  crypto::chacha(rounds, zeros.data(), length, reinterpret_cast<const uint8_t*>(key.data()),
                 reinterpret_cast<const uint8_t*>(iv.data()), counter, &out[0]);
  return out;
}

std::string key_0_to_31() {
  std::string k;
  for (int i = 0; i < 32; ++i) k.push_back(static_cast<char>(i));
  return k;
}

}  // namespace

// The same core at 20 rounds against the published block-function vectors. The IETF layout's
// nonce words 13..15 map onto this layout's counter high word and IV.
TEST(chacha, twenty_round_published_vectors) {
  // In the second vector the 64-bit counter carries two words: the low one is block counter 1, and
  // the high one, 0x09000000, is the nonce bytes 00 00 00 09 read as little-endian.
  EXPECT_EQ(
      "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
      "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586",
      to_hex(key_stream(20, 64, std::string(32, '\0'), std::string(8, '\0'), 0)));
  // Key 00..1f, block counter 1, nonce 00000009 0000004a 00000000.
  EXPECT_EQ(
      "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
      "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e",
      to_hex(key_stream(20, 64, key_0_to_31(), from_hex("0000004a00000000"), 0x0900000000000001ull)));
}

TEST(chacha8, zero_key_vector) {
  const crypto::chacha8_key key{};
  const crypto::chacha8_iv iv{};
  const std::string zeros(64, '\0');
  std::string out(64, '\0');
  crypto::chacha8(zeros.data(), zeros.size(), key, iv, &out[0]);
  EXPECT_EQ(
      "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
      "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42",
      to_hex(out));
}

TEST(chacha8, agrees_with_a_plain_reference_over_lengths_and_block_edges) {
  // A fixed seed gives the same keys and data on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // Blocks are 64 bytes, so the lengths sit just below, on and just above one and two blocks, with
  // the empty input and longer runs besides.
  const size_t lengths[] = {0, 1, 63, 64, 65, 127, 128, 129, 200, 1000};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string key(32, '\0'), iv(8, '\0'), data(length, '\0');
    for (char& c : key) c = static_cast<char>(rng());
    for (char& c : iv) c = static_cast<char>(rng());
    for (char& c : data) c = static_cast<char>(rng());
    std::string out(length, '\0');
    crypto::chacha8(data.data(), length, reinterpret_cast<const uint8_t*>(key.data()),
                    reinterpret_cast<const uint8_t*>(iv.data()), length ? &out[0] : nullptr);
    EXPECT_EQ(to_hex(wallet_tests::reference_chacha(8, data, key, iv, 0)), to_hex(out));
    // The same operation deciphers, also in place.
    crypto::chacha8(out.data(), length, reinterpret_cast<const uint8_t*>(key.data()),
                    reinterpret_cast<const uint8_t*>(iv.data()), length ? &out[0] : nullptr);
    // The second call read from and wrote to the same buffer, so getting the data back covers both
    // properties.
    EXPECT_EQ(data, out);
  }
}

TEST(chacha8, counter_carries_into_its_high_word) {
  const std::string key = key_0_to_31();
  const std::string iv = from_hex("0102030405060708");
  // Three blocks of 64 bytes: from 0xffffffff the counter goes on to 0x100000000 and 0x100000001,
  // so the carry falls inside one call.
  const std::string data(192, '\x5a');
  std::string out(data.size(), '\0');
  crypto::chacha(8, data.data(), data.size(), reinterpret_cast<const uint8_t*>(key.data()),
                 reinterpret_cast<const uint8_t*>(iv.data()), 0xffffffffull, &out[0]);
  EXPECT_EQ(to_hex(wallet_tests::reference_chacha(8, data, key, iv, 0xffffffffull)), to_hex(out));
  // The block after 0xffffffff is 2^32, not 0.
  EXPECT_EQ(key_stream(8, 64, key, iv, 0x100000000ull), key_stream(8, 128, key, iv, 0xffffffffull).substr(64));
  // Had the high word been lost, the second block would equal the stream at counter 0.
  EXPECT_NE(key_stream(8, 64, key, iv, 0), key_stream(8, 128, key, iv, 0xffffffffull).substr(64));
}

TEST(chacha8, key_and_iv_each_change_the_stream) {
  const std::string key = key_0_to_31();
  std::string other_key = key;
  // One flipped bit in the last key byte, and likewise in the last IV byte below, shows that both
  // inputs are used to their end.
  other_key[31] ^= 1;
  const std::string iv(8, '\0');
  std::string other_iv = iv;
  other_iv[7] ^= 1;
  const std::string base = key_stream(8, 64, key, iv, 0);
  EXPECT_NE(base, key_stream(8, 64, other_key, iv, 0));
  EXPECT_NE(base, key_stream(8, 64, key, other_iv, 0));
  // The number of rounds must matter as well, with key, IV and counter unchanged.
  EXPECT_NE(base, key_stream(20, 64, key, iv, 0));
}
