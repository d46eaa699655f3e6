/*
 * Checks the block-based base58 coding and the tagged envelope built on it. The plain encode and
 * decode are pinned by fixed examples, by round trips over many lengths and by texts that must be
 * refused. The envelope tests then compare encode_addr with bytes put together by hand and feed
 * decode_addr damaged ones. Refused input must leave the caller's outputs as they were, which the
 * tests see by filling them with marker values first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "dravenholt_core/base58.h"
#include "test_support.h"

namespace {

namespace base58 = tools::base58;

TEST(base58, examples) {
  struct example {
    const char* hex;
    const char* text;
  };
  // Each block has a fixed text width and is padded with '1' on the left: ff is 4 * 58 + 23,
  // written 5 and Q, while 00 still takes two characters. Nine bytes are a full block and one more
  // byte, 11 + 2 = 13 characters.
  const example examples[] = {
      {"", ""},
      {"00", "11"},
      {"ff", "5Q"},
      {"061561", "133Wx"},
      {"0000000000000000", "11111111111"},
      {"ffffffffffffffff", "jpXCZedGfVQ"},
      {"010203040506070809", "1An6UebxCZd1A"},
      {"000102030405060708090a0b0c0d0e0f10", "113DUyZY2dc2LxFSMtsQ5k1H"},
  };
  for (const auto& e : examples) {
    EXPECT_EQ(base58::encode(test::from_hex(e.hex)), e.text) << e.hex;
    std::string data;
    EXPECT_TRUE(base58::decode(e.text, data)) << e.text;
    EXPECT_EQ(test::to_hex(data), e.hex) << e.text;
  }
}

// Every length from empty to three full blocks and a bit: the text length follows the
// block-size table and the data comes back.
TEST(base58, round_trips_at_every_block_size) {
  const size_t encoded_sizes[] = {0, 2, 3, 5, 6, 7, 9, 10, 11};
  std::mt19937_64 rng(58);
  for (size_t size = 0; size <= 30; ++size)
    for (int round = 0; round < 20; ++round) {
      std::string data(size, '\0');
      // Round 0 is all zero bytes and round 1 all 0xff, the smallest and largest value of a block;
      // later rounds are random.
      for (auto& c : data) c = static_cast<char>(round == 0 ? 0 : round == 1 ? 0xff : static_cast<char>(rng()));
      const std::string text = base58::encode(data);
      // For 30 bytes, 3 full blocks give 33 characters and the 6 bytes left give 9, so 42.
      EXPECT_EQ(text.size(), size / 8 * 11 + encoded_sizes[size % 8]) << size;
      std::string back;
      ASSERT_TRUE(base58::decode(text, back)) << size;
      EXPECT_EQ(back, data) << size;
    }
}

TEST(base58, bad_texts) {
  const char* cases[] = {
      "1", "1111", "11111111", "111111111111", "111111111111111",  // lengths no block has
      "zzzzzzzzzzz",                                               // beyond 64 bits
      "jpXCZedGfVR",                                               // 2^64
      "5R",                                                        // 256 in one byte
      "LUw", "2UzHM",                                              // 2^16 in two bytes; 2^24 in three
      "0", "O1", "I1", "l1", "1!", "1{", "1 ", "1~", "1\x7f", "1\xff",
      "11111111110",                                               // a bad character in a full block
  };
  for (const char* text : cases) {
    std::string data = "untouched";
    EXPECT_FALSE(base58::decode(text, data)) << text;
    // The 12-character case starts with a good full block, so data must not receive blocks before
    // the whole text has been accepted.
    EXPECT_EQ(data, "untouched") << text;
  }
}

TEST(base58, leading_ones_are_not_required) {
  std::string data;
  // The text length alone decides the data size: the value 57 (0x39) fills 8 bytes from 11
  // characters, but one byte from two.
  ASSERT_TRUE(base58::decode("1111111111z", data));
  EXPECT_EQ(test::to_hex(data), "0000000000000039");
  ASSERT_TRUE(base58::decode("1z", data));
  EXPECT_EQ(test::to_hex(data), "39");
}

TEST(base58, address_envelope) {
  const std::string data = test::from_hex("00112233445566778899aabbccddeeff");
  // 127 is the last tag that fits a one-byte varint, 128 the first that needs two, and the maximum
  // needs ten.
  const uint64_t tags[] = {0, 2, 127, 128, 300, std::numeric_limits<uint64_t>::max()};
  for (uint64_t tag : tags) {
    const std::string text = base58::encode_addr(tag, data);
    // 1 is not among the tags, so a tag that was never written back would show.
    uint64_t read_tag = 1;
    std::string read_data;
    ASSERT_TRUE(base58::decode_addr(text, read_tag, read_data)) << tag;
    EXPECT_EQ(read_tag, tag);
    EXPECT_EQ(read_data, data);
  }
  // The envelope is varint(tag), data, then 4 bytes of the fast hash of both.
  std::string raw;
  ASSERT_TRUE(base58::decode(base58::encode_addr(2, data), raw));
  const std::string body = "\x02" + data;
  const crypto::hash h = crypto::cn_fast_hash(body.data(), body.size());
  EXPECT_EQ(raw, body + std::string(reinterpret_cast<const char*>(&h), 4));
}

TEST(base58, bad_envelopes) {
  const std::string good = base58::encode_addr(2, std::string(64, '\x07'));
  // Gives any body a correct checksum, so that the tag encoding is the only thing left to refuse.
  auto envelope = [](const std::string& body) {
    const crypto::hash h = crypto::cn_fast_hash(body.data(), body.size());
    return base58::encode(body + std::string(reinterpret_cast<const char*>(&h), 4));
  };
  std::string changed = good;
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  const std::string cases[] = {
      changed,                                    // checksum mismatch
      good.substr(0, good.size() - 1),            // not a base58 length
      "", base58::encode("\x01\x02\x03\x04"),     // no room for a checksum
      envelope(std::string("\x80\x00", 2)),       // a needless continuation in the tag
      envelope(std::string(9, '\xff') + "\x02"),  // a tag past 64 bits
  };
  for (const auto& text : cases) {
    uint64_t tag = 77;
    std::string data = "untouched";
    EXPECT_FALSE(base58::decode_addr(text, tag, data)) << text;
    EXPECT_EQ(tag, 77u);
    EXPECT_EQ(data, "untouched");
  }
}

}  // namespace
