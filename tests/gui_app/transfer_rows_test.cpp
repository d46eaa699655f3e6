/*
 * Checks how wallet outputs become table rows. Records go through build_rows with a merge flag and
 * a date formatter, and row_value then picks a row's text by column name. With merging on, outputs
 * that share a transaction id are netted into one row; with it off, each output keeps its own.
 */
#include <gtest/gtest.h>

#include "app/transfer_rows.h"

namespace {

using gui::transfer_record;

// Stands in for the real date formatter, so expected timestamps depend on neither locale nor time
// zone; the "t" prefix shows that the formatter was called.
std::string date(double seconds) { return "t" + std::to_string(static_cast<long long>(seconds)); }

// Unlock times past the block-height range, which the table shows as dates.
constexpr uint64_t t7 = 1700000007, t9 = 1700000009;

const std::string tx_a = "<" + std::string(64, 'a') + ">";
const std::string tx_b = "<" + std::string(64, 'b') + ">";

// The expected amount carries no sign; the direction is in the type. In "three", 1 - 3 + 5 gives 3
// received, and in "spent second", 2 - 10 gives 8 spent. A net of zero counts as spent.
struct merge_case {
  const char* name;
  std::vector<transfer_record> records;
  std::string amount;
  std::string type;
};

TEST(transfer_rows, outputs_of_one_transaction_merge_into_one_net_row) {
  const merge_case cases[] = {
      {"two received", {{"1.500000000000", false, tx_a, t7}, {"2.250000000000", false, tx_a, t9}}, "3.750000000000", "received"},
      {"spent first", {{"10.000000000000", true, tx_a, t7}, {"2.000000000000", false, tx_a, t9}}, "8.000000000000", "spent"},
      {"spent second", {{"2.000000000000", false, tx_a, t7}, {"10.000000000000", true, tx_a, t9}}, "8.000000000000", "spent"},
      {"equal and opposite", {{"4.000000000000", true, tx_a, t7}, {"4.000000000000", false, tx_a, t9}}, "0.000000000000", "spent"},
      {"three", {{"1.000000000000", false, tx_a, t7}, {"3.000000000000", true, tx_a, t9}, {"5.000000000000", false, tx_a, t9}},
       "3.000000000000", "received"},
  };
  for (const auto& c : cases) {
    const auto rows = gui::build_rows(c.records, true, date);
    // The assertion ends the test on a wrong count, before rows[0] could be read from an empty
    // result.
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].amount, c.amount) << c.name;
    EXPECT_EQ(rows[0].type, c.type) << c.name;
    // The second record has t9, so this shows that the merged row keeps the unlock time of its
    // first output.
    EXPECT_EQ(rows[0].timestamp, "t1700000007") << c.name;
    EXPECT_EQ(rows[0].transaction_id, tx_a) << c.name;
  }
}

TEST(transfer_rows, merged_row_keeps_the_place_of_its_first_output) {
  // The outputs of tx_a stand on both sides of tx_b, so merging must also find records that are
  // not neighbours: 1 + 3 gives 4 in the first row.
  const std::vector<transfer_record> records = {
      {"1.000000000000", false, tx_a, t7}, {"2.000000000000", false, tx_b, t9}, {"3.000000000000", false, tx_a, t9}};
  const auto rows = gui::build_rows(records, true, date);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].transaction_id, tx_a);
  EXPECT_EQ(rows[0].amount, "4.000000000000");
  EXPECT_EQ(rows[1].transaction_id, tx_b);
  EXPECT_EQ(rows[1].amount, "2.000000000000");
}

TEST(transfer_rows, without_merge_every_output_has_its_row_with_its_money_string) {
  const std::vector<transfer_record> records = {
      {"1.500000000000", false, tx_a, t7}, {"10.000000000000", true, tx_a, t9}};
  const auto rows = gui::build_rows(records, false, date);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].amount, "1.500000000000");
  EXPECT_EQ(rows[0].type, "received");
  EXPECT_EQ(rows[0].timestamp, "t1700000007");
  EXPECT_EQ(rows[1].amount, "10.000000000000");
  EXPECT_EQ(rows[1].type, "spent");
  EXPECT_TRUE(gui::build_rows({}, true, date).empty());
}

// An unlock time is a date only above the block-height range: 0 (no lock) shows nothing, and a
// height shows as the height, not as a moment of 1970.
TEST(transfer_rows, date_column_shows_a_time_a_height_or_nothing) {
  // The pair 499999999 and 500000000 pins the boundary: the second value is already a date.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, ""},
      {1, "1"},
      {123456, "123456"},
      {499999999, "499999999"},
      {500000000, "t500000000"},
      {1700000000, "t1700000000"},
  };
  for (const auto& [unlock_time, text] : cases) {
    const auto rows = gui::build_rows({{"1.000000000000", false, tx_a, unlock_time}}, false, date);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].timestamp, text) << unlock_time;
  }
}

TEST(transfer_rows, columns_name_the_row_fields) {
  const gui::table_row row{"1.0", "spent", "when", tx_a};
  EXPECT_EQ(gui::row_value(row, "amount"), "1.0");
  EXPECT_EQ(gui::row_value(row, "type"), "spent");
  EXPECT_EQ(gui::row_value(row, "timestamp"), "when");
  EXPECT_EQ(gui::row_value(row, "transactionid"), tx_a);
  // An unknown column name gives an empty text.
  EXPECT_EQ(gui::row_value(row, "other"), "");
}

}  // namespace
