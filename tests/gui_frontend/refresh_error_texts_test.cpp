/*
 * Checks how an exception caught during a refresh becomes three texts: a line for the log, a
 * message for the user and a short result. A table pairs a function that throws with the texts
 * expected. The loop runs each one, catches what it throws as an exception_ptr and hands that to
 * refresh_error_texts, so the mapping is tested without a wallet or a node.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "vedurorovora/wallet_error_texts.h"
#include "wallet/wallet_errors.h"

namespace {

namespace err = tools::error;

// A node call failure of a kind the front end has no row for.
struct odd_rpc_error : err::wallet_rpc_error {
  // Derives from wallet_rpc_error directly, so it can only match the general RPC case and not a
  // more specific one such as daemon_busy.
  odd_rpc_error() : err::wallet_rpc_error("node.cpp:7", "odd failure", "getblocks.bin") {}
};

// One row of the table. The message and the result are compared whole, the log line only by its
// start and by a part it contains, so the rest of its wording stays free.
struct error_case {
  const char* name;
  std::function<void()> raise;
  std::string log_start;  // empty: no log line
  std::string log_part;   // also in the log line
  std::string message;
  std::string result;
};

TEST(refresh_error_texts, every_kind_of_exception_has_its_texts) {
  // Declared before the table because two rows capture it by reference when they build their
  // errors.
  const dravenholt::transaction tx;
  const error_case cases[] = {
      {"busy", [] { throw err::daemon_busy("a.cpp:1", "getblocks.bin"); }, "", "",
       "daemon is busy. Please try later", "daemon is busy. Please try later"},
      {"no connection", [] { throw err::no_connection_to_daemon("a.cpp:1", "get_o_indexes.bin"); }, "", "",
       "no connection to daemon. Please, make sure daemon is running",
       "no connection to daemon. Please, make sure daemon is running"},
      {"other rpc", [] { throw odd_rpc_error(); }, "Unknown RPC error: node.cpp:7:", ", request = getblocks.bin",
       "RPC error \"odd failure\"", "RPC error"},
      {"get blocks", [] { throw err::get_blocks_error("r.cpp:2", "Failed"); }, "refresh error: r.cpp:2:",
       "failed to get blocks", "failed to get blocks", "refresh error"},
      {"out indices", [] { throw err::get_out_indices_error("r.cpp:3", "Failed"); }, "refresh error: r.cpp:3:",
       "failed to get out indices", "failed to get out indices", "refresh error"},
      {"block parse", [] { throw err::block_parse_error("r.cpp:4", "xx"); }, "refresh error: r.cpp:4:",
       "block parse error", "block parse error", "refresh error"},
      {"tx parse", [] { throw err::tx_parse_error("r.cpp:5", "xx"); }, "refresh error: r.cpp:5:",
       "transaction parse error", "transaction parse error", "refresh error"},
      {"outs lookup",
       [&tx] { throw err::acc_outs_lookup_error("r.cpp:6", tx, crypto::public_key{}, dravenholt::account_keys{}); },
       "refresh error: r.cpp:6:", "account outs lookup error", "account outs lookup error", "refresh error"},
      {"internal", [] { throw err::wallet_internal_error("w.cpp:9", "chain view broken"); },
       "internal error: w.cpp:9:", "chain view broken", "internal error: chain view broken", "internal error"},
      {"txin type", [&tx] { throw err::unexpected_txin_type("w.cpp:10", tx); }, "internal error: w.cpp:10:",
       "one of tx inputs has unexpected type", "internal error: one of tx inputs has unexpected type",
       "internal error"},
      // A wallet error of another operation is no refresh error.
      {"transfer error", [] { throw err::not_enough_money("t.cpp:1", 1, 2, 3); }, "unexpected error: not enough money",
       "", "unexpected error: not enough money", "unexpected error"},
      {"standard", [] { throw std::runtime_error("disk on fire"); }, "unexpected error: disk on fire", "",
       "unexpected error: disk on fire", "unexpected error"},
      {"bad alloc", [] { throw std::bad_alloc(); }, "unexpected error: std::bad_alloc", "",
       "unexpected error: std::bad_alloc", "unexpected error"},
      {"not an exception", [] { throw 7; }, "Unknown error", "", "unknown error", "unknown error"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr error;
    try {
      c.raise();
    } catch (...) {
      // Catching everything is needed because the last row throws an int. The exception_ptr keeps
      // the thrown object and its real type alive after the handler ends.
      error = std::current_exception();
    }
    // A null pointer here would mean that the row threw nothing, and there would be no error to
    // translate.
    ASSERT_TRUE(error);
    const dravenholt::error_texts texts = dravenholt::refresh_error_texts(error);
    EXPECT_EQ(c.message, texts.message);
    EXPECT_EQ(c.result, texts.result);
    if (c.log_start.empty()) {
      EXPECT_EQ("", texts.log_line);
    } else {
      // Position 0 means that the line begins with this text; a match further in fails.
      EXPECT_EQ(0u, texts.log_line.find(c.log_start)) << texts.log_line;
      // An empty log_part passes by itself, since find returns 0 for an empty string. The
      // "standard" row relies on this.
      EXPECT_NE(std::string::npos, texts.log_line.find(c.log_part)) << texts.log_line;
    }
  }
}

}  // namespace
