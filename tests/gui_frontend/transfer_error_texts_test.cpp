/*
 * Checks how the front end words a failed transfer. Each table row throws one kind of exception;
 * the loop catches it as an exception_ptr, hands it to transfer_error_texts and compares the three
 * texts that come back: the message, the short result and the log line. Texts that hold a
 * transaction id or size are computed from one transaction built at the start, so they follow it
 * if its contents change. The two odd types below stand for failures that have no wording of their
 * own and so reach the fallback texts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "dravenholt_core/blob_hashing.h"
#include "frontend_test_support.h"
#include "vedurorovora/hash_text.h"
#include "vedurorovora/wallet_error_texts.h"
#include "wallet/wallet_errors.h"

namespace {

namespace err = tools::error;

// Its location, node.cpp:7, must come back at the start of the log line, while the message quotes
// only "odd failure".
struct odd_rpc_error : err::wallet_rpc_error {
  odd_rpc_error() : err::wallet_rpc_error("node.cpp:7", "odd failure", "sendrawtransaction") {}
};
// A transfer failure of a kind the front end has no row for.
struct odd_transfer_error : err::transfer_error {
  odd_transfer_error() : err::transfer_error("t.cpp:8", "odd transfer") {}
};

struct error_case {
  const char* name;
  // Throws instead of returning an exception object, so that a row can also throw something that
  // is no std::exception, such as the plain text in the last row.
  std::function<void()> raise;
  std::string log_start;  // empty: no log line
  std::string message;
  std::string result;  // empty: the message
};

TEST(transfer_error_texts, every_kind_of_exception_has_its_texts) {
  const dravenholt::transaction tx = wallet_tests::make_payment(dravenholt::account_public_address{}, {5}, 3);
  const std::string id = dravenholt::hash_to_text(dravenholt::get_transaction_hash(tx));
  const std::string size = std::to_string(dravenholt::tx_to_blob(tx).size());
  // Two entries pin the list layout: the first has one output and is reported with "= 1", the
  // second has none and must still be listed with "= 0". Amounts are printed with twelve decimals,
  // so 30 becomes 0.000000000030.
  err::not_enough_outs_to_mix::scanty_outs_t scanty(2);
  scanty[0].amount = 7000000000000;
  scanty[0].outs.resize(1);
  scanty[1].amount = 30;
  // In the money row the stated total is the amount plus the fee: 2000000000000 + 5000000000 is
  // printed as 2.005000000000. Lambdas that take tx or scanty hold references, so both must
  // outlive the table.
  const error_case cases[] = {
      {"busy", [] { throw err::daemon_busy("a.cpp:1", "sendrawtransaction"); }, "",
       "daemon is busy. Please try later", ""},
      {"no connection", [] { throw err::no_connection_to_daemon("a.cpp:1", "getrandom_outs.bin"); }, "",
       "no connection to daemon. Please, make sure daemon is running.", ""},
      {"other rpc", [] { throw odd_rpc_error(); }, "Unknown RPC error: node.cpp:7:", "RPC error \"odd failure\"",
       "RPC error"},
      {"random outs", [] { throw err::get_random_outs_error("t.cpp:1", "Failed"); }, "",
       "failed to get random outputs to mix", ""},
      {"money", [] { throw err::not_enough_money("t.cpp:2", 1000000000000, 2000000000000, 5000000000); }, "",
       "not enough money to transfer, available only 1.000000000000, transaction amount 2.005000000000 = "
       "2.000000000000 + 0.005000000000 (fee)",
       ""},
      {"mix", [&scanty] { throw err::not_enough_outs_to_mix("t.cpp:3", scanty, 3); }, "",
       "not enough outputs for specified mixin_count = 3:\noutput amount = 7.000000000000, fount outputs to mix = "
       "1\noutput amount = 0.000000000030, fount outputs to mix = 0",
       ""},
      {"not constructed", [] { throw err::tx_not_constructed("t.cpp:4", {}, {}, 0); }, "",
       "transaction was not constructed", ""},
      {"rejected", [&tx] { throw err::tx_rejected("t.cpp:5", tx, "Failed"); }, "",
       "transaction " + id + " was rejected by daemon with status \"Failed\"", ""},
      {"overflow", [] { throw err::tx_sum_overflow("t.cpp:6", {}, 5); }, "",
       "transaction sum + fee exceeds 18446744.073709551615", ""},
      {"too big", [&tx] { throw err::tx_too_big("t.cpp:7", tx, 24400); }, "",
       "transaction " + id + " is too big. Transaction size: " + size + " bytes, transaction size limit: 24400 bytes",
       ""},
      {"zero", [] { throw err::zero_destination("t.cpp:8"); }, "", "one of destinations is zero", ""},
      {"other transfer", [] { throw odd_transfer_error(); }, "unknown transfer error: t.cpp:8:",
       "unknown transfer error: odd transfer", ""},
      {"internal", [] { throw err::wallet_internal_error("w.cpp:9", "answer does not fit"); },
       "internal error: w.cpp:9:", "internal error: answer does not fit", ""},
      {"txin type", [&tx] { throw err::unexpected_txin_type("w.cpp:10", tx); }, "internal error: w.cpp:10:",
       "internal error: one of tx inputs has unexpected type", ""},
      {"file error", [] { throw err::file_save_error("f.cpp:1", "/x"); }, "unexpected error: failed to save file",
       "unexpected error: failed to save file \"/x\"", ""},
      {"standard", [] { throw std::logic_error("odd"); }, "unexpected error: odd", "unexpected error: odd", ""},
      {"not an exception", [] { throw "text"; }, "Unknown error", "unknown error", ""},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr error;
    try {
      c.raise();
    } catch (...) {
      error = std::current_exception();
    }
    // A row that threw nothing would leave this null; the test stops here before such a pointer is
    // passed on.
    ASSERT_TRUE(error);
    const dravenholt::error_texts texts = dravenholt::transfer_error_texts(error);
    EXPECT_EQ(c.message, texts.message);
    EXPECT_EQ(c.result.empty() ? c.message : c.result, texts.result);
    // An empty log_start demands an empty log line. Otherwise only the beginning is pinned: find
    // must return 0, so the same words further along the line do not pass.
    if (c.log_start.empty())
      EXPECT_EQ("", texts.log_line);
    else
      EXPECT_EQ(0u, texts.log_line.find(c.log_start)) << texts.log_line;
  }
}

}  // namespace
