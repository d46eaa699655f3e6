/*
 * Checks the conversion between decimal text and integer amounts, where one whole coin is 10^12
 * units. Parsing accepts surrounding whitespace and surplus zero digits but refuses signs,
 * exponents, lost precision and values above UINT64_MAX. Printing writes exactly twelve fractional
 * digits, and the last test joins the two directions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dravenholt_core/money.h"

namespace {

using dravenholt::parse_amount;
using dravenholt::print_money;

// For rows with ok false the amount is a filler that the test does not read.
struct parse_case {
  std::string text;
  bool ok;
  uint64_t amount;
};

// "12.345678901234" becomes 12 * 10^12 + 345678901234. The upper limit is tested to the last unit:
// one more than UINT64_MAX is refused, and so is 18446745, which overflows on its whole part
// alone.
const parse_case parse_cases[] = {
    {"1", true, 1000000000000},
    {"1.", true, 1000000000000},
    {".5", true, 500000000000},
    {"0", true, 0},
    {"0.000000000001", true, 1},
    {"12.345678901234", true, 12345678901234},
    {"1.0000000000000", true, 1000000000000},        // 13th fractional digit 0: dropped
    {"1.00000000000000000", true, 1000000000000},    // any number of trailing zeros
    {"1.1234567890120", true, 1123456789012},
    {"0.0000000000001", false, 0},                    // 1 in the 13th place
    {"1.1234567890121", false, 0},
    {"1.00000000000010", false, 0},                   // non-zero 13th digit behind a zero
    {"  2.5  ", true, 2500000000000},
    {"\t\n2.5\r\v\f", true, 2500000000000},
    {"18446744.073709551615", true, UINT64_MAX},
    {"18446744.073709551616", false, 0},
    {"18446745", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {".", false, 0},
    {"-1", false, 0},
    {"+1", false, 0},
    {"1e3", false, 0},
    {"1,5", false, 0},
    {"1.2.3", false, 0},
    {"1 2", false, 0},
    {"0x10", false, 0},
};

TEST(rules_money, parse_amount_table) {
  for (const parse_case& c : parse_cases) {
    // 777 is a marker that must survive a failed parse, which shows that the output is written on
    // success alone.
    uint64_t amount = 777;
    EXPECT_EQ(c.ok, parse_amount(amount, c.text)) << '"' << c.text << '"';
    EXPECT_EQ(c.ok ? c.amount : 777u, amount) << '"' << c.text << '"';
  }
}

// The fraction is padded with leading zeros: 123 units print as 0.000000000123, not 0.123.
TEST(rules_money, print_money_table) {
  const std::pair<uint64_t, std::string> rows[] = {
      {0, "0.000000000000"},
      {1, "0.000000000001"},
      {123, "0.000000000123"},
      {999999999999, "0.999999999999"},
      {1000000000000, "1.000000000000"},
      {8796093022207, "8.796093022207"},
      {UINT64_MAX, "18446744.073709551615"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.second, print_money(row.first)) << row.first;
}

TEST(rules_money, printed_amounts_parse_back) {
  const uint64_t amounts[] = {0, 1, 10, 999999999999, 1000000000000, 1000000000001, 8796093022207, UINT64_MAX};
  for (uint64_t amount : amounts) {
    uint64_t parsed = 0;
    // ASSERT stops at the first amount that fails to parse, since comparing parsed would then mean
    // nothing.
    ASSERT_TRUE(parse_amount(parsed, print_money(amount))) << amount;
    EXPECT_EQ(amount, parsed);
  }
}

}  // namespace
