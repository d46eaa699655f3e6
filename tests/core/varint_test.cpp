/*
 * Tests the variable-length integer format: seven bits per byte, lowest group first, with the top
 * bit set on all but the last byte. Fixed pairs are written and read back, then malformed and
 * cut-off inputs go through the reader at 64 and 8 bits. The reader returns the bytes consumed or
 * an error code, and both are checked together with the value left behind.
 */
#include <gtest/gtest.h>

#include <limits>

#include "dravenholt_core/serialization/varint.h"
#include "test_support.h"

namespace {

struct varint_example {
  uint64_t value;
  const char* hex;
};

// 300 is 2 * 128 + 44, so the first byte is 44 with the top bit set, ac, and the second is 02.
const varint_example examples[] = {
    {0, "00"},
    {127, "7f"},
    {128, "8001"},
    {300, "ac02"},
    {1000, "e807"},
    {16384, "808001"},
    {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff01"},
};

TEST(varint, writes_shortest_form) {
  for (const auto& e : examples) EXPECT_EQ(test::to_hex(tools::get_varint_data(e.value)), e.hex) << e.value;
}

TEST(varint, examples_read_back) {
  for (const auto& e : examples) {
    const std::string bytes = test::from_hex(e.hex);
    uint64_t value = 1;
    EXPECT_EQ(tools::read_varint<64>(bytes.begin(), bytes.end(), value), static_cast<int>(bytes.size())) << e.hex;
    EXPECT_EQ(value, e.value) << e.hex;
  }
}

struct read_case {
  const char* hex;
  int result;
  uint64_t value;
};

TEST(varint, read_results_64_bits) {
  // After an error the value holds the groups read before the rejected byte: ff00 leaves 127. Nine
  // full bytes supply 63 bits, so a tenth has room for a single bit and 02 overflows.
  const read_case cases[] = {
      {"", 0, 0},
      {"8000", tools::varint_non_canonical, 0},  // a needless continuation byte
      {"ff00", tools::varint_non_canonical, 127},
      {"80", 1, 0},                               // cut off: the count so far
      {"ffff", 2, 0x3fff},
      {"ffffffffffffffffff02", tools::varint_overflow, 0x7fffffffffffffff},
      {"ffffffffffffffffff00", tools::varint_non_canonical, 0x7fffffffffffffff},  // the tenth byte must be 1
      {"ac02ff", 2, 300},                         // stops after the last byte of the varint
  };
  for (const auto& c : cases) {
    const std::string bytes = test::from_hex(c.hex);
    // No row expects 99, so an untouched value would fail, even for empty input, which must give
    // 0.
    uint64_t value = 99;
    const int result = tools::read_varint<64>(bytes.begin(), bytes.end(), value);
    EXPECT_EQ(result, c.result) << c.hex;
    EXPECT_EQ(value, c.value) << c.hex;
  }
}

TEST(varint, read_results_8_bits) {
  // ff01 is 127 + 128 = 255, the largest that fits; 8002 would be 256.
  const read_case cases[] = {
      {"ff01", 2, 255},
      {"7f", 1, 127},
      {"8002", tools::varint_overflow, 0},
      {"8000", tools::varint_non_canonical, 0},
  };
  for (const auto& c : cases) {
    const std::string bytes = test::from_hex(c.hex);
    uint8_t value = 99;
    EXPECT_EQ(tools::read_varint<8>(bytes.begin(), bytes.end(), value), c.result) << c.hex;
    EXPECT_EQ(value, c.value) << c.hex;
  }
}

}  // namespace
