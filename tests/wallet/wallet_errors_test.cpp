/*
 * Pins the exact texts, type names and base classes of the wallet's error classes, and what is
 * logged when they are thrown. Small builders supply a transaction, account keys and an address,
 * and a table pairs each error with the tail of its full text. Later tests build single errors to
 * compare what() with to_string(), to call to_string() through base references, and to throw
 * through throw_wallet_ex and THROW_WALLET_EXCEPTION_IF while log_capture records the output. The
 * expected type names are mangled as the Itanium C++ ABI does it, so they hold only for compilers
 * that follow that ABI.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "dravenholt_core/json_print.h"
#include "string_tools.h"
#include "wallet/account.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

using namespace tools;

namespace {

const std::string loc = "src/wallet/x.cpp:17";

// Has fixed fields, one output and no inputs. Tests take the expected JSON from one call and build
// the error from another, so every call must return an equal transaction.
dravenholt::transaction sample_tx() {
  dravenholt::transaction tx;
  tx.version = 1;
  tx.unlock_time = 5;
  dravenholt::tx_out out;
  out.amount = 7;
  out.target = dravenholt::txout_to_key();
  tx.vout.push_back(out);
  return tx;
}

// A freshly generated account's keys: both secret keys non-zero.
dravenholt::account_keys sample_keys() {
  dravenholt::account_base account;
  account.generate();
  return account.get_keys();
}

// Both secrets go into the same throwaway variable, since only the public halves are needed. The
// keys are new on each call, so an expected text must use the same address object as the error it
// describes.
dravenholt::account_public_address sample_address() {
  dravenholt::account_public_address a;
  crypto::secret_key s;
  crypto::generate_keys(a.m_spend_public_key, s);
  crypto::generate_keys(a.m_view_public_key, s);
  return a;
}

// One row of the table. The std::function members hide the concrete error class, so errors with
// different constructors fit in one vector.
struct text_case {
  const char* name;
  std::function<std::string()> to_string;  // through the thrown class
  std::function<std::string()> what;
  const char* type_name;
  std::string expected_tail;  // after "<loc>:<type name>: "
};

std::vector<text_case> text_cases() {
  const dravenholt::transaction tx = sample_tx();
  const std::string json = dravenholt::obj_to_json_str(tx);
  dravenholt::blobdata blob;
  // Serialized only for its length: the tx_too_big row expects the blob's size in bytes, not the
  // length of the JSON.
  dravenholt::t_serializable_object_to_blob(tx, blob);
  const dravenholt::account_public_address addr = sample_address();
  const std::string addr_text = dravenholt::get_account_address_as_str(addr);

  // Amounts print with 12 decimal places, so 1000000000000 reads 1.000000000000 and 5 reads
  // 0.000000000005.
  std::vector<dravenholt::tx_destination_entry> dsts{{1000000000000ull, addr}, {5, addr}};
  // One entry with two outputs and one with none, so the text must give the count found per
  // amount, zero included: "3.000000000000 - 2" and "0.000000000001 - 0".
  error::not_enough_outs_to_mix::scanty_outs_t scanty(2);
  scanty[0].amount = 3000000000000ull;
  scanty[0].outs.resize(2);
  scanty[1].amount = 1;
  error::tx_not_constructed::sources_t sources(2);
  sources[0].amount = 1;
  sources[1].amount = 2000000000000ull;

  std::vector<text_case> cases;
// Each lambda builds a fresh error when called. The [=] capture copies the local arguments, which
// keeps a row usable after text_cases() has returned. The ## before __VA_ARGS__ drops the comma
// for classes that take nothing but the location, such as zero_destination.
#define ERROR_CASE(cls, mangled, tail, ...)                                           \
  cases.push_back({#cls, [=] { return error::cls(std::string(loc), ##__VA_ARGS__).to_string(); }, \
                   [=] { return std::string(error::cls(std::string(loc), ##__VA_ARGS__).what()); }, mangled, tail})
  ERROR_CASE(wallet_internal_error, "N5tools5error21wallet_internal_errorE", "boom", std::string("boom"));
  ERROR_CASE(unexpected_txin_type, "N5tools5error20unexpected_txin_typeE",
             "one of tx inputs has unexpected type, tx:\n" + json, tx);
  ERROR_CASE(zero_destination, "N5tools5error16zero_destinationE", "destination amount is zero");
  // The limit is the largest uint64_t, 18446744073709551615, printed with 12 decimals; the fee of
  // 10 becomes 0.000000000010.
  ERROR_CASE(tx_sum_overflow, "N5tools5error15tx_sum_overflowE",
             "transaction sum + fee exceeds 18446744.073709551615, fee = 0.000000000010, destinations:\n"
             "1.000000000000 -> " + addr_text + "\n0.000000000005 -> " + addr_text,
             dsts, uint64_t(10));
  ERROR_CASE(not_enough_money, "N5tools5error16not_enough_moneyE",
             "not enough money, available = 0.000000000000, tx_amount = 0.000000000000, fee = 0.000000000000",
             uint64_t(0), uint64_t(0), uint64_t(0));
  ERROR_CASE(not_enough_outs_to_mix, "N5tools5error22not_enough_outs_to_mixE",
             "not enough outputs to mix, mixin_count = 4, scanty_outs:\n3.000000000000 - 2\n0.000000000001 - 0",
             scanty, uint64_t(4));
  ERROR_CASE(tx_not_constructed, "N5tools5error18tx_not_constructedE",
             "transaction was not constructed\nSources:\n  source 0:\n    amount: 0.000000000001\n  source 1:\n"
             "    amount: 2.000000000000\nDestinations:\n  0: " + addr_text + " 1.000000000000\n  1: " + addr_text +
                 " 0.000000000005\nunlock_time: 9",
             sources, dsts, uint64_t(9));
  ERROR_CASE(tx_too_big, "N5tools5error10tx_too_bigE",
             "transaction is too big, tx_size_limit = 24400, tx size = " + std::to_string(blob.size()) + ", tx:\n" + json,
             tx, uint64_t(24400));
  ERROR_CASE(tx_rejected, "N5tools5error11tx_rejectedE",
             "transaction was rejected by daemon, status = Failed, tx:\n" + json, tx, std::string("Failed"));
  // The name in the text is that of the template instance, failed_rpc_request with transfer_error
  // and 2, not the name used at the throw site. The number keeps instances with the same base
  // apart: get_blocks_error has refresh_error with 0, get_out_indices_error with 1.
  ERROR_CASE(get_random_outs_error, "N5tools5error18failed_rpc_requestINS0_14transfer_errorELi2EEE",
             "failed to get random outs, status = x", std::string("x"));
  ERROR_CASE(daemon_busy, "N5tools5error11daemon_busyE", "daemon is busy, request = getblocks.bin",
             std::string("getblocks.bin"));
  ERROR_CASE(no_connection_to_daemon, "N5tools5error23no_connection_to_daemonE",
             "no connection to daemon, request = sendrawtransaction", std::string("sendrawtransaction"));
  // Only the transaction reaches the text; the public key and the account keys passed along do
  // not.
  ERROR_CASE(acc_outs_lookup_error, "N5tools5error21acc_outs_lookup_errorE", "account outs lookup error, tx: " + json,
             tx, addr.m_view_public_key, sample_keys());
  // The raw block bytes are left out of the text, as are the transaction bytes in the next row.
  ERROR_CASE(block_parse_error, "N5tools5error17block_parse_errorE", "block parse error", std::string("\x01\x02"));
  ERROR_CASE(tx_parse_error, "N5tools5error14tx_parse_errorE", "transaction parse error", std::string("\x03"));
  ERROR_CASE(get_blocks_error, "N5tools5error18failed_rpc_requestINS0_13refresh_errorELi0EEE",
             "failed to get blocks, status = Failed", std::string("Failed"));
  // An empty status still leaves its label, so the text ends in "status = ".
  ERROR_CASE(get_out_indices_error, "N5tools5error18failed_rpc_requestINS0_13refresh_errorELi1EEE",
             "failed to get out indices, status = ", std::string(""));
  ERROR_CASE(file_exists, "N5tools5error15file_error_baseILi0EEE", "file already exists \"w\"", std::string("w"));
  // An empty name still gets its quotes, and in the next row a quote inside the name is printed
  // without escaping.
  ERROR_CASE(file_not_found, "N5tools5error15file_error_baseILi1EEE", "file not found \"\"", std::string(""));
  ERROR_CASE(file_read_error, "N5tools5error15file_error_baseILi2EEE", "failed to read file \"a\"b\"",
             std::string("a\"b"));
  ERROR_CASE(file_save_error, "N5tools5error15file_error_baseILi3EEE", "failed to save file \"/x y\"",
             std::string("/x y"));
  ERROR_CASE(invalid_password, "N5tools5error16invalid_passwordE", "invalid password");
  // The constructor takes the keys file first and the wallet file second, the reverse of their
  // order in the message.
  ERROR_CASE(wallet_files_doesnt_correspond, "N5tools5error30wallet_files_doesnt_correspondE",
             "file w does not correspond to w.keys", std::string("w.keys"), std::string("w"));
#undef ERROR_CASE
  return cases;
}

}  // namespace

TEST(wallet_errors, full_texts_of_every_class) {
  for (const text_case& c : text_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loc + ":" + c.type_name + ": " + c.expected_tail, c.to_string());
  }
}

// what() carries neither the location and type name nor details such as the request, status or
// transaction; to_string() adds those.
TEST(wallet_errors, what_is_the_message_alone) {
  EXPECT_EQ("daemon is busy", std::string(error::daemon_busy(std::string(loc), "getblocks.bin").what()));
  EXPECT_EQ("failed to get blocks", std::string(error::get_blocks_error(std::string(loc), "Failed").what()));
  EXPECT_EQ("transaction was rejected by daemon",
            std::string(error::tx_rejected(std::string(loc), sample_tx(), "Failed").what()));
  EXPECT_EQ("file " "c" " does not correspond to " "k",
            std::string(error::wallet_files_doesnt_correspond(std::string(loc), "k", "c").what()));
}

TEST(wallet_errors, grouping_bases_have_their_own_type_names) {
  const error::daemon_busy busy(std::string(loc), "r");
  // typeid is applied to the types themselves here, so no object is needed and the names are those
  // of the bases.
  EXPECT_STREQ("N5tools5error16wallet_rpc_errorE", typeid(error::wallet_rpc_error).name());
  EXPECT_STREQ("N5tools5error13refresh_errorE", typeid(error::refresh_error).name());
  EXPECT_STREQ("N5tools5error14transfer_errorE", typeid(error::transfer_error).name());
  EXPECT_STREQ("N5tools5error17wallet_error_baseISt11logic_errorEE", typeid(error::wallet_logic_error).name());
  EXPECT_STREQ("N5tools5error17wallet_error_baseISt13runtime_errorEE", typeid(error::wallet_runtime_error).name());
  // The family each error belongs to decides which standard catcher takes it.
  EXPECT_NE(nullptr, dynamic_cast<const std::logic_error*>(&busy));
  const error::unexpected_txin_type txin(std::string(loc), sample_tx());
  EXPECT_NE(nullptr, dynamic_cast<const std::runtime_error*>(&txin));
  EXPECT_NE(nullptr, dynamic_cast<const error::wallet_internal_error*>(&txin));
}

// The text follows the static type through which to_string is called; the type name inside it
// stays the thrown one.
TEST(wallet_errors, text_follows_the_static_type) {
  const std::string json = dravenholt::obj_to_json_str(sample_tx());
  const error::get_blocks_error blocks(std::string(loc), "Failed");
  const error::refresh_error& as_refresh = blocks;
  // Even through the base reference the type name is that of failed_rpc_request; only the status
  // is lost, because refresh_error's to_string() does not know of it.
  const std::string base = loc + ":N5tools5error18failed_rpc_requestINS0_13refresh_errorELi0EEE: failed to get blocks";
  EXPECT_EQ(base, as_refresh.to_string());
  EXPECT_EQ(base + ", status = Failed", blocks.to_string());

  const error::tx_rejected rejected(std::string(loc), sample_tx(), "Failed");
  const error::transfer_error& as_transfer = rejected;
  const std::string rejected_base = loc + ":N5tools5error11tx_rejectedE: transaction was rejected by daemon";
  EXPECT_EQ(rejected_base, as_transfer.to_string());
  EXPECT_EQ(rejected_base + ", status = Failed, tx:\n" + json, rejected.to_string());

  // Three levels are involved: wallet_rpc_error already adds the request, while wallet_logic_error
  // stops at the message.
  const error::daemon_busy busy(std::string(loc), "getblocks.bin");
  const error::wallet_rpc_error& as_rpc = busy;
  const error::wallet_logic_error& as_base = busy;
  EXPECT_EQ(loc + ":N5tools5error11daemon_busyE: daemon is busy, request = getblocks.bin", as_rpc.to_string());
  EXPECT_EQ(loc + ":N5tools5error11daemon_busyE: daemon is busy", as_base.to_string());
}

TEST(wallet_errors, throw_logs_the_thrown_class_text_then_throws_a_copy) {
  wallet_tests::log_capture capture(0);
  const std::string json = dravenholt::obj_to_json_str(sample_tx());
  try {
    error::throw_wallet_ex<error::tx_rejected>(std::string(loc), sample_tx(), std::string("Failed"));
    FAIL() << "no throw";
  } catch (const error::transfer_error& e) {
    const std::string base = loc + ":N5tools5error11tx_rejectedE: transaction was rejected by daemon";
    EXPECT_EQ(base, e.to_string());
    // Catching by reference keeps the whole object, so the cast back to tx_rejected succeeds and
    // the status can still be read, although to_string() through the base omits it.
    const error::tx_rejected* full = dynamic_cast<const error::tx_rejected*>(&e);
    ASSERT_NE(nullptr, full);
    EXPECT_EQ("Failed", full->status());
    ASSERT_EQ(1u, capture.lines().size());
    const std::string line = capture.lines()[0];
    const std::string expected = base + ", status = Failed, tx:\n" + json + "\n";
    ASSERT_GE(line.size(), expected.size());
    // Only the end of the line is compared, which leaves room for whatever prefix the logger puts
    // before the text.
    EXPECT_EQ(expected, line.substr(line.size() - expected.size()));
    EXPECT_EQ(std::string::npos, line.find("ERROR"));
  }
}

TEST(wallet_errors, silenced_log_still_throws) {
  // At level -1 nothing is captured, yet the exception must still leave the function: throwing may
  // not depend on logging.
  wallet_tests::log_capture capture(-1);
  EXPECT_THROW(error::throw_wallet_ex<error::invalid_password>(std::string(loc)), error::invalid_password);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(wallet_errors, check_macro_logs_condition_and_class_then_the_text) {
  wallet_tests::log_capture capture(0);
  const std::string status = "Failed";
  // The error count is shared by the whole process and other tests may have raised it, so only the
  // difference is checked.
  const uint64_t before = keel::log_space::log_singletone::get_set_err_count();
  int line_of_check = 0;
  try {
    // Must stay directly above the macro call: the location holds the macro's line, and a line
    // inserted between them would make the expected number wrong.
    line_of_check = __LINE__ + 1;
    THROW_WALLET_EXCEPTION_IF(status != "OK", error::get_blocks_error, status);
    FAIL() << "no throw";
  } catch (const error::get_blocks_error& e) {
    EXPECT_EQ(std::string(__FILE__) + ":" + std::to_string(line_of_check), e.location());
    EXPECT_EQ("Failed", e.status());
  }
  // Two lines are logged but the count rises by one.
  EXPECT_EQ(before + 1, keel::log_space::log_singletone::get_set_err_count());
  const auto lines = capture.lines();
  ASSERT_EQ(2u, lines.size());
  // The first line quotes the condition and the class as spelled in the source; the second has the
  // mangled name and the full text.
  const std::string first = std::string("ERROR ") + __FILE__ + ":" + std::to_string(line_of_check) +
                            " status != \"OK\". THROW EXCEPTION: error::get_blocks_error\n";
  EXPECT_NE(std::string::npos, lines[0].find(first)) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find(":N5tools5error18failed_rpc_requestINS0_13refresh_errorELi0EEE: "
                                             "failed to get blocks, status = Failed\n"));
}

TEST(wallet_errors, no_secret_key_is_kept_by_the_lookup_error) {
  const dravenholt::account_keys keys = sample_keys();
  const error::acc_outs_lookup_error e(std::string(loc), sample_tx(), keys.m_account_address.m_view_public_key, keys);
  EXPECT_EQ(keys.m_account_address.m_spend_public_key, e.account_keys().m_account_address.m_spend_public_key);
  EXPECT_EQ(keys.m_account_address.m_view_public_key, e.account_keys().m_account_address.m_view_public_key);
  EXPECT_EQ(crypto::secret_key(), e.account_keys().m_spend_secret_key);
  EXPECT_EQ(crypto::secret_key(), e.account_keys().m_view_secret_key);
  // Nowhere in the object's bytes, nor in its texts or the line that throwing it logs.
  const std::string bytes(reinterpret_cast<const char*>(&e), sizeof(e));
  wallet_tests::log_capture capture(0);
  EXPECT_THROW(error::throw_wallet_ex<error::acc_outs_lookup_error>(
                   std::string(loc), sample_tx(), keys.m_account_address.m_view_public_key, keys),
               error::acc_outs_lookup_error);
  // Joins the texts of the error built directly with the log of the second one, thrown with the
  // same keys, so one search covers both.
  const std::string texts = e.to_string() + e.what() + capture.all();
  for (const crypto::secret_key* key : {&keys.m_spend_secret_key, &keys.m_view_secret_key}) {
    // Pointer and length are given because a key is raw bytes and may contain zeros, which would
    // cut a C string short.
    const std::string secret(reinterpret_cast<const char*>(key), sizeof(*key));
    EXPECT_EQ(std::string::npos, bytes.find(secret));
    EXPECT_EQ(std::string::npos, texts.find(secret));
    // A key could also be printed as hex, which the search for raw bytes would not find.
    EXPECT_EQ(std::string::npos, texts.find(keel::string_tools::pod_to_hex(*key)));
  }
}
