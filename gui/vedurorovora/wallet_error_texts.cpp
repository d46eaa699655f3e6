/*
 * Maps a stored exception to its texts by rethrowing it and letting the first matching catch
 * handler choose. Handlers for particular errors therefore stand before the general ones, with
 * std::exception and the catch-all last; moving a base class above its derived class would hide
 * the derived row. An empty log line tells the caller to skip the log. In the transfer table every
 * row except the RPC one returns the printed message itself, while the refresh table often returns
 * something shorter.
 */
#include "vedurorovora/wallet_error_texts.h"

#include <sstream>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/money.h"
#include "vedurorovora/hash_text.h"
#include "wallet/wallet_errors.h"

namespace dravenholt {

namespace err = tools::error;

// The wallet errors' to_string is not virtual: each handler asks through the class it caught.
error_texts refresh_error_texts(const std::exception_ptr& error) {
  try {
    // Rethrowing inside the try block gives the handlers the exception's real type. The pointer
    // must not be null, as rethrow_exception requires.
    std::rethrow_exception(error);
  } catch (const err::daemon_busy&) {
    return {"", "daemon is busy. Please try later", "daemon is busy. Please try later"};
  } catch (const err::no_connection_to_daemon&) {
    return {"", "no connection to daemon. Please, make sure daemon is running",
            "no connection to daemon. Please, make sure daemon is running"};
  } catch (const err::wallet_rpc_error& e) {
    // Three degrees of detail: to_string for the log, what() for the printed line, and a fixed
    // phrase for the caller.
    return {"Unknown RPC error: " + e.to_string(), "RPC error \"" + std::string(e.what()) + '"', "RPC error"};
  } catch (const err::refresh_error& e) {
    return {"refresh error: " + e.to_string(), e.what(), "refresh error"};
  } catch (const err::wallet_internal_error& e) {
    return {"internal error: " + e.to_string(), "internal error: " + std::string(e.what()), "internal error"};
  } catch (const std::exception& e) {
    return {"unexpected error: " + std::string(e.what()), "unexpected error: " + std::string(e.what()),
            "unexpected error"};
  } catch (...) {
    return {"Unknown error", "unknown error", "unknown error"};
  }
}

namespace {

// The message text is also what transfer returns.
error_texts same(const std::string& log_line, const std::string& message) { return {log_line, message, message}; }

}  // namespace

// Works like refresh_error_texts, with added rows for errors in building and sending a
// transaction. These stand ahead of transfer_error, which is left to catch those without a row of
// their own.
error_texts transfer_error_texts(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const err::daemon_busy&) {
    return same("", "daemon is busy. Please try later");
  } catch (const err::no_connection_to_daemon&) {
    return same("", "no connection to daemon. Please, make sure daemon is running.");
  } catch (const err::wallet_rpc_error& e) {
    return {"Unknown RPC error: " + e.to_string(), "RPC error \"" + std::string(e.what()) + '"', "RPC error"};
  } catch (const err::get_random_outs_error&) {
    return same("", "failed to get random outputs to mix");
  } catch (const err::not_enough_money& e) {
    std::ostringstream text;
    // Spells out the sum, so the user sees that the fee counts too: an amount of 2 coins with the
    // fixed fee reads "2.005000000000 = 2.000000000000 + 0.005000000000 (fee)".
    text << "not enough money to transfer, available only " << print_money(e.available())
         << ", transaction amount " << print_money(e.tx_amount() + e.fee()) << " = " << print_money(e.tx_amount())
         << " + " << print_money(e.fee()) << " (fee)";
    return same("", text.str());
  } catch (const err::not_enough_outs_to_mix& e) {
    std::ostringstream text;
    text << "not enough outputs for specified mixin_count = " << e.mixin_count() << ":";
    // Adds one line for each amount that lacked outputs, with the number found for it, so this
    // message can span several lines.
    for (const auto& outs : e.scanty_outs())
      text << "\noutput amount = " << print_money(outs.amount) << ", fount outputs to mix = " << outs.outs.size();
    return same("", text.str());
  } catch (const err::tx_not_constructed&) {
    return same("", "transaction was not constructed");
  } catch (const err::tx_rejected& e) {
    return same("", "transaction " + hash_to_text(get_transaction_hash(e.tx())) +
                        " was rejected by daemon with status \"" + e.status() + '"');
  } catch (const err::tx_sum_overflow& e) {
    return same("", e.what());
  } catch (const err::tx_too_big& e) {
    std::ostringstream text;
    // The size is measured on the serialised transaction carried by the error and shown beside the
    // limit from the same error.
    text << "transaction " << hash_to_text(get_transaction_hash(e.tx()))
         << " is too big. Transaction size: " << tx_to_blob(e.tx()).size()
         << " bytes, transaction size limit: " << e.tx_size_limit() << " bytes";
    return same("", text.str());
  } catch (const err::zero_destination&) {
    return same("", "one of destinations is zero");
  } catch (const err::transfer_error& e) {
    // From here on the rows are general, so each supplies a log line: to_string where a wallet
    // class was caught, what() for other standard exceptions, and a fixed text when nothing is
    // known.
    return same("unknown transfer error: " + e.to_string(), "unknown transfer error: " + std::string(e.what()));
  } catch (const err::wallet_internal_error& e) {
    return same("internal error: " + e.to_string(), "internal error: " + std::string(e.what()));
  } catch (const std::exception& e) {
    return same("unexpected error: " + std::string(e.what()), "unexpected error: " + std::string(e.what()));
  } catch (...) {
    return same("Unknown error", "unknown error");
  }
}

}  // namespace dravenholt
