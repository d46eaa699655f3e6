// The errors that the wallet's file, refresh and transfer operations throw.
//
// Every error carries the location of the failed check ("file:line"), its message (what()) and
// the data that explains it. Its full text comes from to_string(), which is deliberately not
// virtual: a class that adds to the text hides its base's to_string, so the text depends on the
// static type through which it is asked for. throw_wallet_ex logs the thrown class's own text at
// level 0 before it throws, so the log always holds the complete description.
//
// No error holds a secret key: acc_outs_lookup_error keeps only the public part of the keys.
#pragma once

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "dravenholt_core/account_address.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "dravenholt_core/json_print.h"
#include "dravenholt_core/money.h"
#include "misc_log.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace tools {
namespace error {

// Base of every wallet error, over std::logic_error or std::runtime_error.
template <typename Base>
class wallet_error_base : public Base {
public:
  // The "file:line" text that THROW_WALLET_EXCEPTION_IF builds at the place of the check.
  const std::string& location() const { return m_loc; }

  // Location, ":", the run-time type name, ": ", what(); no line end.
  std::string to_string() const {
    std::ostringstream ss;
    // The base has virtual functions, so typeid gives the class of the actual object even when
    // this runs as the base part of a derived to_string. The spelling of name() depends on the
    // compiler.
    ss << m_loc << ':' << typeid(*this).name() << ": " << Base::what();
    return ss.str();
  }

protected:
  // Protected, so only derived classes can create one. The location is moved in, while the message
  // is stored by the standard exception and comes back through what().
  wallet_error_base(std::string&& loc, const std::string& message) : Base(message), m_loc(std::move(loc)) {}

private:
  std::string m_loc;
};

// The two bases are separate branches: a handler for wallet_logic_error does not catch
// wallet_internal_error or classes derived from it. Catching both through one type takes
// std::exception, which offers what() but neither location() nor to_string().
typedef wallet_error_base<std::logic_error> wallet_logic_error;
typedef wallet_error_base<std::runtime_error> wallet_runtime_error;

// Used where an answer or the wallet's own data breaks an expectation, such as a wrong number of
// amounts from the node. The message carries the details, as there are no further fields.
class wallet_internal_error : public wallet_runtime_error {
public:
  wallet_internal_error(std::string&& loc, const std::string& message) : wallet_runtime_error(std::move(loc), message) {}
};

// Although transfer throws it, it derives from wallet_internal_error, so a handler for
// transfer_error does not catch it.
class unexpected_txin_type : public wallet_internal_error {
public:
  unexpected_txin_type(std::string&& loc, const dravenholt::transaction& tx)
      : wallet_internal_error(std::move(loc), "one of tx inputs has unexpected type"), m_tx(tx) {}

  const dravenholt::transaction& tx() const { return m_tx; }

  // Calls the base version by its qualified name and appends to it; an unqualified call would find
  // this method again and recurse. The other to_string methods extend their bases in the same way.
  std::string to_string() const {
    std::ostringstream ss;
    ss << wallet_internal_error::to_string() << ", tx:\n" << dravenholt::obj_to_json_str(m_tx);
    return ss.str();
  }

private:
  // A copy, because the exception outlives the scope in which the transaction was built.
  dravenholt::transaction m_tx;
};

// Failures that are reported by the kind of file operation and the path.
extern const char* const file_error_messages[4];

// The message is chosen at compile time, so msg_index has to stay within 0 to 3, the bounds of the
// table. Index 1 with the path a.keys gives: file not found "a.keys".
template <int msg_index>
class file_error_base : public wallet_logic_error {
public:
  file_error_base(std::string&& loc, const std::string& file)
      : wallet_logic_error(std::move(loc), std::string(file_error_messages[msg_index]) + " \"" + file + '"'),
        m_file(file) {}

  // The bare path, for handlers that would otherwise have to cut it out of the message.
  const std::string& file() const { return m_file; }

private:
  std::string m_file;
};

// Each index makes a distinct type, so the four can be caught separately. They have no common file
// error base; the nearest type covering them all is wallet_logic_error.
typedef file_error_base<0> file_exists;
typedef file_error_base<1> file_not_found;
typedef file_error_base<2> file_read_error;
typedef file_error_base<3> file_save_error;

class invalid_password : public wallet_logic_error {
public:
  explicit invalid_password(std::string&& loc) : wallet_logic_error(std::move(loc), "invalid password") {}
};

// The keys file is the first argument after the location, but the message names the wallet file
// first. Both are strings, so swapping them compiles without complaint.
class wallet_files_doesnt_correspond : public wallet_logic_error {
public:
  wallet_files_doesnt_correspond(std::string&& loc, const std::string& keys_file, const std::string& wallet_file)
      : wallet_logic_error(std::move(loc), "file " + wallet_file + " does not correspond to " + keys_file) {}
};

// Groups the failures of a refresh; never thrown by itself.
class refresh_error : public wallet_logic_error {
protected:
  refresh_error(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
};

// Keeps the transaction and its public key for the handler. The text adds only the transaction, so
// the key has to be read through tx_public_key().
class acc_outs_lookup_error : public refresh_error {
public:
  // Only the public address of the keys is kept.
  acc_outs_lookup_error(std::string&& loc, const dravenholt::transaction& tx, const crypto::public_key& tx_pub_key,
                        const dravenholt::account_keys& acc_keys)
      : refresh_error(std::move(loc), "account outs lookup error"), m_tx(tx), m_tx_pub_key(tx_pub_key) {
    m_acc_keys.m_account_address = acc_keys.m_account_address;
  }

  const dravenholt::transaction& tx() const { return m_tx; }
  const crypto::public_key& tx_public_key() const { return m_tx_pub_key; }
  // The account's public address; both secret keys are zero.
  const dravenholt::account_keys& account_keys() const { return m_acc_keys; }

  std::string to_string() const {
    std::ostringstream ss;
    ss << refresh_error::to_string() << ", tx: " << dravenholt::obj_to_json_str(m_tx);
    return ss.str();
  }

private:
  dravenholt::transaction m_tx;
  crypto::public_key m_tx_pub_key;
  dravenholt::account_keys m_acc_keys;
};

// The raw block is available to the handler but does not appear in the text, as this class adds no
// to_string of its own.
class block_parse_error : public refresh_error {
public:
  block_parse_error(std::string&& loc, const dravenholt::blobdata& block_blob)
      : refresh_error(std::move(loc), "block parse error"), m_block_blob(block_blob) {}

  const dravenholt::blobdata& block_blob() const { return m_block_blob; }

private:
  dravenholt::blobdata m_block_blob;
};

// Like block_parse_error, it leaves the unparsed bytes out of the log and offers them through its
// accessor.
class tx_parse_error : public refresh_error {
public:
  tx_parse_error(std::string&& loc, const dravenholt::blobdata& tx_blob)
      : refresh_error(std::move(loc), "transaction parse error"), m_tx_blob(tx_blob) {}

  const dravenholt::blobdata& tx_blob() const { return m_tx_blob; }

private:
  dravenholt::blobdata m_tx_blob;
};

// Groups the failures of a transfer; never thrown by itself.
class transfer_error : public wallet_logic_error {
protected:
  transfer_error(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
};

// tx_amount is the sum of the payments without the fee, so the shortfall is measured against both
// together: with 90 available, a tx_amount of 85 and a fee of 10, the need is 95 and 5 is missing.
class not_enough_money : public transfer_error {
public:
  not_enough_money(std::string&& loc, uint64_t available, uint64_t tx_amount, uint64_t fee)
      : transfer_error(std::move(loc), "not enough money"), m_available(available), m_tx_amount(tx_amount), m_fee(fee) {}

  uint64_t available() const { return m_available; }
  uint64_t tx_amount() const { return m_tx_amount; }
  uint64_t fee() const { return m_fee; }

  std::string to_string() const {
    std::ostringstream ss;
    // print_money formats the amounts for reading; the accessors return the plain integers.
    ss << transfer_error::to_string() << ", available = " << dravenholt::print_money(m_available)
       << ", tx_amount = " << dravenholt::print_money(m_tx_amount) << ", fee = " << dravenholt::print_money(m_fee);
    return ss.str();
  }

private:
  uint64_t m_available;
  uint64_t m_tx_amount;
  uint64_t m_fee;
};

// Holds the amounts for which the node offered fewer outputs than mixin_count, each with the
// outputs it did return.
class not_enough_outs_to_mix : public transfer_error {
public:
  typedef std::vector<dravenholt::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount> scanty_outs_t;

  not_enough_outs_to_mix(std::string&& loc, const scanty_outs_t& scanty_outs, uint64_t mixin_count)
      : transfer_error(std::move(loc), "not enough outputs to mix"), m_scanty_outs(scanty_outs),
        m_mixin_count(mixin_count) {}

  const scanty_outs_t& scanty_outs() const { return m_scanty_outs; }
  uint64_t mixin_count() const { return m_mixin_count; }

  std::string to_string() const {
    std::ostringstream ss;
    ss << transfer_error::to_string() << ", mixin_count = " << m_mixin_count << ", scanty_outs:";
    // One line per amount with the number of outputs received, which can be compared with the
    // mixin_count printed before it. The outputs themselves are not listed.
    for (const auto& outs_for_amount : m_scanty_outs)
      ss << '\n' << dravenholt::print_money(outs_for_amount.amount) << " - " << outs_for_amount.outs.size();
    return ss.str();
  }

private:
  scanty_outs_t m_scanty_outs;
  uint64_t m_mixin_count;
};

// Carries what was handed to construct_tx, so the failed attempt can be examined. The destinations
// are those after the split and therefore include change chunks and can outnumber the requested
// payments.
class tx_not_constructed : public transfer_error {
public:
  typedef std::vector<dravenholt::tx_source_entry> sources_t;
  typedef std::vector<dravenholt::tx_destination_entry> destinations_t;

  tx_not_constructed(std::string&& loc, const sources_t& sources, const destinations_t& destinations,
                     uint64_t unlock_time)
      : transfer_error(std::move(loc), "transaction was not constructed"), m_sources(sources),
        m_destinations(destinations), m_unlock_time(unlock_time) {}

  const sources_t& sources() const { return m_sources; }
  const destinations_t& destinations() const { return m_destinations; }
  uint64_t unlock_time() const { return m_unlock_time; }

  std::string to_string() const {
    std::ostringstream ss;
    ss << transfer_error::to_string();
    ss << "\nSources:";
    // Only the amount of each source is printed; its ring has to be read through sources().
    for (size_t i = 0; i < m_sources.size(); ++i)
      ss << "\n  source " << i << ":" << "\n    amount: " << dravenholt::print_money(m_sources[i].amount);
    ss << "\nDestinations:";
    for (size_t i = 0; i < m_destinations.size(); ++i)
      ss << "\n  " << i << ": " << dravenholt::get_account_address_as_str(m_destinations[i].addr) << " "
         << dravenholt::print_money(m_destinations[i].amount);
    ss << "\nunlock_time: " << m_unlock_time;
    return ss.str();
  }

private:
  sources_t m_sources;
  destinations_t m_destinations;
  uint64_t m_unlock_time;
};

// The status is the node's own text. In transfer a busy answer is tested earlier and raises
// daemon_busy, so it does not arrive here.
class tx_rejected : public transfer_error {
public:
  tx_rejected(std::string&& loc, const dravenholt::transaction& tx, const std::string& status)
      : transfer_error(std::move(loc), "transaction was rejected by daemon"), m_tx(tx), m_status(status) {}

  const dravenholt::transaction& tx() const { return m_tx; }
  const std::string& status() const { return m_status; }

  std::string to_string() const {
    std::ostringstream ss;
    ss << transfer_error::to_string() << ", status = " << m_status << ", tx:\n" << dravenholt::obj_to_json_str(m_tx);
    return ss.str();
  }

private:
  dravenholt::transaction m_tx;
  std::string m_status;
};

// No total is stored, since a sum that has wrapped says nothing useful. The fee and the full
// destination list are kept instead, so the reader can see which amounts caused it.
class tx_sum_overflow : public transfer_error {
public:
  // The limit in the message is the largest uint64_t, formatted as money.
  tx_sum_overflow(std::string&& loc, const std::vector<dravenholt::tx_destination_entry>& destinations, uint64_t fee)
      : transfer_error(std::move(loc), "transaction sum + fee exceeds " + dravenholt::print_money(UINT64_MAX)),
        m_destinations(destinations), m_fee(fee) {}

  const std::vector<dravenholt::tx_destination_entry>& destinations() const { return m_destinations; }
  uint64_t fee() const { return m_fee; }

  std::string to_string() const {
    std::ostringstream ss;
    ss << transfer_error::to_string() << ", fee = " << dravenholt::print_money(m_fee) << ", destinations:";
    for (const auto& dst : m_destinations)
      ss << '\n' << dravenholt::print_money(dst.amount) << " -> " << dravenholt::get_account_address_as_str(dst.addr);
    return ss.str();
  }

private:
  std::vector<dravenholt::tx_destination_entry> m_destinations;
  uint64_t m_fee;
};

// transfer throws this when the size reaches the limit, so the two sizes in the text can be equal.
class tx_too_big : public transfer_error {
public:
  tx_too_big(std::string&& loc, const dravenholt::transaction& tx, uint64_t tx_size_limit)
      : transfer_error(std::move(loc), "transaction is too big"), m_tx(tx), m_tx_size_limit(tx_size_limit) {}

  const dravenholt::transaction& tx() const { return m_tx; }
  uint64_t tx_size_limit() const { return m_tx_size_limit; }

  std::string to_string() const {
    dravenholt::blobdata blob;
    // The size is not passed to the constructor; it is worked out here by serializing the stored
    // transaction, at the cost of doing so again on each call.
    dravenholt::t_serializable_object_to_blob(m_tx, blob);
    std::ostringstream ss;
    ss << transfer_error::to_string() << ", tx_size_limit = " << m_tx_size_limit << ", tx size = " << blob.size()
       << ", tx:\n" << dravenholt::obj_to_json_str(m_tx);
    return ss.str();
  }

private:
  dravenholt::transaction m_tx;
  uint64_t m_tx_size_limit;
};

// Also thrown for an empty destination list, although the message speaks of an amount. It does not
// tell which destination was at fault.
class zero_destination : public transfer_error {
public:
  explicit zero_destination(std::string&& loc) : transfer_error(std::move(loc), "destination amount is zero") {}
};

// A failed node call: the call's path without its leading slash, e.g. "getblocks.bin".
class wallet_rpc_error : public wallet_logic_error {
public:
  const std::string& request() const { return m_request; }

  std::string to_string() const {
    std::ostringstream ss;
    ss << wallet_logic_error::to_string() << ", request = " << m_request;
    return ss.str();
  }

protected:
  // Protected, so a concrete error such as daemon_busy has to be thrown. These classes are not
  // transfer errors: code that handles transfer_error must catch wallet_rpc_error separately to
  // see a failed connection.
  wallet_rpc_error(std::string&& loc, const std::string& message, const std::string& request)
      : wallet_logic_error(std::move(loc), message), m_request(request) {}

private:
  std::string m_request;
};

// The node was reached but answered with the busy status, unlike no_connection_to_daemon, where
// the call itself failed.
class daemon_busy : public wallet_rpc_error {
public:
  daemon_busy(std::string&& loc, const std::string& request)
      : wallet_rpc_error(std::move(loc), "daemon is busy", request) {}
};

class no_connection_to_daemon : public wallet_rpc_error {
public:
  no_connection_to_daemon(std::string&& loc, const std::string& request)
      : wallet_rpc_error(std::move(loc), "no connection to daemon", request) {}
};

// Indexed by the msg_index of failed_rpc_request, which has to stay within 0 to 2.
extern const char* const failed_rpc_request_messages[3];

// A node call answered with a status other than "OK" or "BUSY".
template <typename Base, int msg_index>
class failed_rpc_request : public Base {
public:
  // Base needs a constructor taking a location and a message that derived classes can reach, as
  // refresh_error and transfer_error have.
  failed_rpc_request(std::string&& loc, const std::string& status)
      : Base(std::move(loc), failed_rpc_request_messages[msg_index]), m_status(status) {}

  const std::string& status() const { return m_status; }

  std::string to_string() const {
    std::ostringstream ss;
    // The qualification is required: Base depends on the template argument, and the plain name
    // would mean this method itself.
    ss << Base::to_string() << ", status = " << m_status;
    return ss.str();
  }

private:
  std::string m_status;
};

// The base argument sets which handler sees the error: the first two count as refresh failures,
// the last as a transfer failure. None derives from wallet_rpc_error, so request() is not
// available on them.
typedef failed_rpc_request<refresh_error, 0> get_blocks_error;
typedef failed_rpc_request<refresh_error, 1> get_out_indices_error;
typedef failed_rpc_request<transfer_error, 2> get_random_outs_error;

// Builds the error from the location and the arguments, logs its own full text at level 0 (when
// the log is not silenced) and throws it. Never returns.
template <typename TException, typename... TArgs>
[[noreturn]] void throw_wallet_ex(std::string&& loc, const TArgs&... args) {
  // The arguments are taken by const reference and passed on unchanged, so they must fit the
  // error's constructor after the location. A mismatch fails at compile time.
  TException e(std::move(loc), args...);
  if (keel::log_space::log_singletone::get_set_log_detalisation_level() >= 0) {
    // e has the exact type TException here, so the most detailed to_string is chosen, which a call
    // through a base reference would not do.
    const std::string line = keel::log_space::log_singletone::get_prefix_entry() + e.to_string() + "\n";
    keel::log_space::log_singletone::do_log_message(line, 0, keel::log_space::console_color_default, false, nullptr);
  }
  // Thrown by its exact type as well, so nothing of the derived class is cut off.
  throw e;
}

}  // namespace error
}  // namespace tools

// The # operator does not expand its argument, so two steps are needed: the outer macro expands
// __LINE__ to a number such as 42 and this one turns it into "42". Applied directly, it would give
// the text "__LINE__". The literal then joins the file name and the colon.
#define WALLET_ERROR_STRINGIZE_DETAIL(x) #x
#define WALLET_ERROR_STRINGIZE(x) WALLET_ERROR_STRINGIZE_DETAIL(x)

// When cond holds: an error line with the condition's text and the class, then the throw.
#define THROW_WALLET_EXCEPTION_IF(cond, err_type, ...)                                              \
  do {                                                                                              \
    if (cond) {                                                                                     \
      LOG_ERROR(#cond << ". THROW EXCEPTION: " << #err_type);                                       \
      ::tools::error::throw_wallet_ex<err_type>(std::string(__FILE__ ":" WALLET_ERROR_STRINGIZE(__LINE__)), \
                                                ##__VA_ARGS__);                                     \
    }                                                                                               \
  } while (0)
