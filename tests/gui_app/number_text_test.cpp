/*
 * Checks the conversions between typed text and amounts with tables of input and expected output.
 * Reading is lenient and yields a number for whatever was typed, while writing uses a fixed twelve
 * fraction digits. The total combines the two: it reads the field, adds the fee and writes the sum
 * with its unit.
 */
#include <gtest/gtest.h>

#include "app/number_text.h"
#include "app/transfer_form.h"

namespace {

struct number_case {
  const char* text;
  double value;
};

TEST(number_text, leading_number_reads_the_start_of_the_text) {
  // Reading stops where the number stops: "1e" has no exponent digits and gives 1, and "1,5" ends
  // at the comma. Text without a leading number gives 0, as do "inf", "nan" and the overflowing
  // "1e999".
  const number_case cases[] = {
      {"", 0},          {"abc", 0},          {"12", 12},        {"  1.5 coins", 1.5}, {"-2.25", -2.25},
      {"+3", 3},        {".5", 0.5},         {"5.", 5},         {".", 0},             {"-", 0},
      {"1e3", 1000},    {"1e", 1},           {"2E-1x", 0.2},    {"0.000000000000 DVH", 0},
      {"1,5", 1},       {"inf", 0},          {"nan", 0},        {"1e999", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(gui::leading_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(number_text, fixed12_writes_twelve_fraction_digits_with_a_point) {
  const std::pair<double, const char*> cases[] = {
      {0, "0.000000000000"}, {3.75, "3.750000000000"}, {8, "8.000000000000"}, {0.005, "0.005000000000"},
      {1234567.5, "1234567.500000000000"}, {-1.5, "-1.500000000000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(gui::fixed12(value), text) << value;
}

TEST(number_text, total_adds_the_fee_to_the_amount) {
  // The fee is 0.005, so "10 coins" reads as 10 and totals 10.005; an empty field counts as 0 and
  // shows the fee alone.
  const std::pair<const char*, const char*> cases[] = {
      {"", "0.005000000000 DVH"},      {"abc", "0.005000000000 DVH"},   {"1.5", "1.505000000000 DVH"},
      {"10 coins", "10.005000000000 DVH"}, {"0.000000000000", "0.005000000000 DVH"},
  };
  for (const auto& [field, total] : cases) EXPECT_EQ(gui::total_text(field), total) << field;
}

}  // namespace
