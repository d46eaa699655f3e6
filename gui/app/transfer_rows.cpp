/*
 * Turns wallet records into table rows in one pass. With merging on, a map from transaction id to
 * row position sends later records of a transaction to merge_into, which nets amounts by parsing
 * and rewriting their text.
 */
#include "app/transfer_rows.h"

#include <unordered_map>

#include "app/number_text.h"
#include "wallet/wallet2.h"

namespace gui {

namespace {

const char* const received = "received";
const char* const spent = "spent";

void merge_into(table_row& row, const transfer_record& r) {
  const double a = leading_number(r.amount);
  double sum = leading_number(row.amount);
  // The row's amount is kept non-negative and its type carries the sign: a "received" row of 5
  // netted with a spent record of 8 gives -3, so it becomes "spent" with 3.000000000000.
  sum = (r.spent ? spent : received) == row.type ? sum + a : sum - a;
  if (sum < 0) {
    row.type = row.type == received ? spent : received;
    sum = -sum;
  }
  row.amount = fixed12(sum);
}

// Unlock time 0 is no lock at all; up to the wallet's last block number it is a height.
std::string unlock_text(uint64_t unlock_time, const std::function<std::string(double seconds)>& date_text) {
  if (unlock_time == 0) return std::string();
  if (unlock_time <= tools::wallet2::max_block_number) return std::to_string(unlock_time);
  return date_text(static_cast<double>(unlock_time));
}

}  // namespace

const std::string& row_value(const table_row& row, const std::string& column) {
  // Static, so that the returned reference outlives the call.
  static const std::string none;
  if (column == "amount") return row.amount;
  if (column == "type") return row.type;
  if (column == "timestamp") return row.timestamp;
  if (column == "transactionid") return row.transaction_id;
  return none;
}

std::vector<table_row> build_rows(const std::vector<transfer_record>& records, bool merge,
                                  const std::function<std::string(double seconds)>& date_text) {
  std::vector<table_row> rows;
  std::unordered_map<std::string, size_t> index;
  for (const auto& r : records) {
    std::string date = unlock_text(r.unlock_time, date_text);
    if (merge) {
      const auto it = index.find(r.transaction_id);
      if (it != index.end()) {
        merge_into(rows[it->second], r);
        continue;
      }
      // Must precede the push_back, since the present size is the new row's position. Positions
      // stay valid when the vector grows.
      index.emplace(r.transaction_id, rows.size());
    }
    rows.push_back({r.amount, r.spent ? spent : received, std::move(date), r.transaction_id});
  }
  return rows;
}

}  // namespace gui
