// The rows of the transfer table: one per received output, or, on request, one per
// transaction with the net amount of its outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gui {

// One received output as the wallet lists it.
struct transfer_record {
  std::string amount;  // money string, 12 fraction digits
  bool spent = false;
  std::string transaction_id;  // the id text of the paying transaction
  uint64_t unlock_time = 0;
};

struct table_row {
  std::string amount;
  std::string type;  // "received" or "spent"
  std::string timestamp;
  std::string transaction_id;
};

// The table's column identifiers, one per row field.
constexpr const char* column_ids[] = {"amount", "type", "timestamp", "transactionid"};

// The row's value under a column identifier; empty for an unknown one.
const std::string& row_value(const table_row& row, const std::string& column);

// The rows in the records' order. With merge set, the records of one transaction after the
// first are netted into its row: the same type adds, the other type subtracts, and a negative
// result turns the row to the other type; the row keeps its place, date and id. The date is
// empty for unlock time 0, the height in decimal for an unlock time in the wallet's block-height
// range, and else date_text of the unlock time (seconds since 1970).
std::vector<table_row> build_rows(const std::vector<transfer_record>& records, bool merge,
                                  const std::function<std::string(double seconds)>& date_text);

}  // namespace gui
