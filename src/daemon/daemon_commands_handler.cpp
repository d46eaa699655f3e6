/*
 * Turns words typed at the node's console into calls on the running node. The constructor ties
 * command names to member functions, and the binder then calls the matching one with the words
 * after the command name, so args[0] is the first parameter. Handlers check their parameters
 * first, then reach the core, its miner or its block storage through node_core(), which goes by
 * way of m_srv's protocol handler. Results go to std::cout or, for the pool and the difficulty, to
 * the log. The class keeps no data of its own between commands; what lasts is in the node and the
 * logger.
 */
#include "daemon/daemon_commands_handler.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/thread/thread.hpp>
#include <iostream>
#include <list>

#include "common/version.h"
#include "dravenholt_core/account_address.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/json_print.h"
#include "dravenholt_core/parse_hash.h"
#include "misc_log.h"
#include "string_tools.h"

namespace {

// Mining threads hash with a large scratchpad on the stack.
constexpr size_t mining_thread_stack_size = 5 * 1024 * 1024;

}  // namespace

daemon_cmmands_handler::daemon_cmmands_handler(node_server_t& srv, int input_fd)
    : m_srv(srv), m_cmd_binder(input_fd) {
  using std::placeholders::_1;
  // The stored callbacks hold a plain this pointer, so the object must stay at one address for as
  // long as the binder can call them. The binder is a member declared after m_srv, so it is
  // destroyed while the reference is still there.
  const auto bind = [this](const char* name, bool (daemon_cmmands_handler::*fn)(const args_t&), const char* help) {
    m_cmd_binder.bind_command(name, std::bind(fn, this, _1), help);
  };
  bind("help", &daemon_cmmands_handler::help, "Show this help");
  bind("print_pl", &daemon_cmmands_handler::print_pl, "Print peer list");
  bind("print_cn", &daemon_cmmands_handler::print_cn, "Print connections");
  bind("print_bc", &daemon_cmmands_handler::print_bc,
       "Print blockchain info in a given blocks range, print_bc <begin_height> [<end_height>]");
  bind("print_block", &daemon_cmmands_handler::print_block, "Print block, print_block <block_hash> | <block_height>");
  bind("print_tx", &daemon_cmmands_handler::print_tx, "Print transaction, print_tx <transaction_hash>");
  bind("start_mining", &daemon_cmmands_handler::start_mining,
       "Start mining for specified address, start_mining <addr> [threads=1]");
  bind("stop_mining", &daemon_cmmands_handler::stop_mining, "Stop mining");
  bind("print_pool", &daemon_cmmands_handler::print_pool, "Print transaction pool (long format)");
  bind("print_pool_sh", &daemon_cmmands_handler::print_pool_sh, "Print transaction pool (short format)");
  bind("show_hr", &daemon_cmmands_handler::show_hr, "Start showing hash rate");
  bind("hide_hr", &daemon_cmmands_handler::hide_hr, "Stop showing hash rate");
  bind("save", &daemon_cmmands_handler::save, "Save blockchain");
  bind("set_log", &daemon_cmmands_handler::set_log,
       "set_log <level> - Change current log detalization level, <level> is a number 0-4");
  bind("diff", &daemon_cmmands_handler::diff, "Show difficulty");
}

bool daemon_cmmands_handler::start_handling() {
  m_cmd_binder.start_handling(&m_srv, "", "");
  return true;
}

void daemon_cmmands_handler::stop_handling() { m_cmd_binder.stop_handling(); }

// Indents the binder's table by two spaces. The replacement handles lines that follow a line break
// and the insert handles the first line, so "a\nb" becomes "  a\n  b".
std::string daemon_cmmands_handler::get_commands_str() {
  std::string usage = m_cmd_binder.get_usage();
  boost::replace_all(usage, "\n", "\n  ");
  usage.insert(0, "  ");
  // The product name, version and line break are joined as adjacent string literals, so both
  // macros must expand to literals. The std::string around them is what lets + append the next
  // literal.
  return std::string(DRAVENHOLT_PRODUCT_NAME " v" DRAVENHOLT_VERSION "\n") + "Commands: \n" + usage + "\n";
}

bool daemon_cmmands_handler::help(const args_t&) {
  std::cout << get_commands_str() << std::endl;
  return true;
}

bool daemon_cmmands_handler::print_pl(const args_t&) {
  m_srv.log_peerlist();
  return true;
}

bool daemon_cmmands_handler::print_cn(const args_t&) {
  m_srv.get_payload_object().log_connections();
  return true;
}

// Prints a range of the chain. With a height of 100, "print_bc 90" and "print_bc 90 0" both ask
// for 90 to 100, while "print_bc 100" and "print_bc 90 101" are refused. Unlike the other
// commands, this one returns false on bad input.
bool daemon_cmmands_handler::print_bc(const args_t& args) {
  if (args.empty()) {
    std::cout << "need block index parameter" << std::endl;
    return false;
  }
  // Read once, so that the default end, the upper bound and the error text agree even if the chain
  // grows meanwhile.
  const uint64_t height = node_core().get_current_blockchain_height();
  uint64_t start_index = 0;
  if (!keel::string_tools::get_xtype_from_string(start_index, args[0])) {
    std::cout << "wrong starter block index parameter" << std::endl;
    return false;
  }
  uint64_t end_index = height;
  if (args.size() >= 2) {
    if (!keel::string_tools::get_xtype_from_string(end_index, args[1])) {
      std::cout << "wrong end block index parameter" << std::endl;
      return false;
    }
    // An end of 0 stands for the current height. This has to come before the comparison with
    // start_index, which would otherwise refuse it.
    if (end_index == 0) end_index = height;
    if (end_index > height) {
      std::cout << "end block index parameter shouldn't be greater than " << height << std::endl;
      return false;
    }
  }
  if (end_index <= start_index) {
    std::cout << "end block index should be greater than starter block index" << std::endl;
    return false;
  }
  node_core().print_blockchain(start_index, end_index);
  return true;
}

// The template is defined in this source file, so only code here can instantiate it; the handlers
// use it for blocks and transactions.
template <class t_object>
bool daemon_cmmands_handler::print_as_json(t_object& obj) {
  std::cout << dravenholt::obj_to_json_str(obj) << std::endl;
  return true;
}

// Asks for at most one block from the given height and judges success by the size of the list, so
// a height beyond the chain ends in the "wasn't found" message.
bool daemon_cmmands_handler::print_block_by_height(uint64_t height) {
  std::list<dravenholt::block> blocks;
  node_core().get_blocks(height, 1, blocks);
  if (blocks.size() == 1) {
    // A reference into the local list, valid only until this function returns.
    dravenholt::block& b = blocks.front();
    crypto::hash id{};
    // The block id is computed here from the block and printed on a line of its own ahead of the
    // JSON.
    dravenholt::get_block_hash(b, id);
    std::cout << "block_id: ";
    crypto::print256(std::cout, id) << std::endl;
    print_as_json(b);
    return true;
  }
  // The top block is looked up only for the message, to show how far the requested height is from
  // the chain's end. The top id is required by the call but not printed.
  uint64_t top_height = 0;
  crypto::hash top_id{};
  node_core().get_blockchain_top(top_height, top_id);
  std::cout << "block wasn't found. Current block chain height: " << top_height << ", requested: " << height
            << std::endl;
  return false;
}

// The storage call takes lists, so the single hash is wrapped in one. Hashes it can't find would
// go to missed, which isn't read: an empty blocks list already tells the same.
bool daemon_cmmands_handler::print_block_by_hash(const std::string& arg) {
  crypto::hash block_hash{};
  if (!parse_hash256(arg, block_hash)) return false;
  std::list<crypto::hash> ids{block_hash};
  std::list<dravenholt::block> blocks;
  std::list<crypto::hash> missed;
  node_core().get_blockchain_storage().get_blocks(ids, blocks, missed);
  if (blocks.size() == 1) {
    dravenholt::block b = blocks.front();
    print_as_json(b);
    return true;
  }
  std::cout << "block wasn't found: " << arg << std::endl;
  return false;
}

// Tries the argument as a height first and as a hash second. The results of the two helpers are
// dropped, so the command returns true whether or not a block was found.
bool daemon_cmmands_handler::print_block(const args_t& args) {
  if (args.empty()) {
    std::cout << "expected: print_block (<block_hash> | <block_height>)" << std::endl;
    return true;
  }
  const std::string& arg = args.front();
  uint64_t height = 0;
  bool is_height = false;
  try {
    // The whole text must be a number that fits 64 bits. "1500" is a height; a hash with a letter
    // in it fails the cast, and so does one of 64 decimal digits without leading zeros, since the
    // largest value has 20 digits. The exception is therefore the normal path for hashes, and
    // is_height stays false.
    height = boost::lexical_cast<uint64_t>(arg);
    is_height = true;
  } catch (const boost::bad_lexical_cast&) {
  }
  if (is_height)
    print_block_by_height(height);
  else
    print_block_by_hash(arg);
  return true;
}

bool daemon_cmmands_handler::print_tx(const args_t& args) {
  if (args.empty()) {
    std::cout << "expected: print_tx <transaction hash>" << std::endl;
    return true;
  }
  const std::string& str_hash = args.front();
  crypto::hash tx_hash{};
  // Without a parsed hash there is nothing to look up, so the command ends before it touches the
  // core.
  if (!parse_hash256(str_hash, tx_hash)) return true;
  std::vector<crypto::hash> ids{tx_hash};
  std::list<dravenholt::transaction> txs;
  std::list<crypto::hash> missed;
  node_core().get_transactions(ids, txs, missed);
  if (txs.size() == 1) {
    dravenholt::transaction tx = txs.front();
    print_as_json(tx);
  } else {
    std::cout << "transaction wasn't found: <" << str_hash << '>' << std::endl;
  }
  return true;
}

bool daemon_cmmands_handler::start_mining(const args_t& args) {
  if (args.empty()) {
    std::cout << "Please, specify wallet address to mine for: start_mining <addr> [threads=1]" << std::endl;
    return true;
  }
  // Left unset when parsing fails, so the early return below must stay ahead of the use in
  // start().
  dravenholt::account_public_address adr;
  if (!dravenholt::get_account_address_from_str(adr, args.front())) {
    std::cout << "target account address has wrong format" << std::endl;
    return true;
  }
  // The thread count falls back to 1 when the second word is absent, isn't a number or is 0:
  // "start_mining <addr> 4" asks for 4 threads, "start_mining <addr> 0" for one. Parsing into a
  // separate variable keeps a failed parse from disturbing the default.
  uint64_t threads_count = 1;
  if (args.size() > 1) {
    uint64_t count = 0;
    if (keel::string_tools::get_xtype_from_string(count, args[1]) && count != 0) threads_count = count;
  }
  boost::thread_attributes attrs;
  // Must be set before start(), which receives the attributes for the threads. The size is 5 *
  // 1024 * 1024 = 5242880 bytes; a stack too small for the scratchpad would overflow while
  // hashing.
  attrs.set_stack_size(mining_thread_stack_size);
  node_core().get_miner().start(adr, static_cast<size_t>(threads_count), attrs);
  return true;
}

bool daemon_cmmands_handler::stop_mining(const args_t&) {
  node_core().get_miner().stop();
  return true;
}

bool daemon_cmmands_handler::print_pool(const args_t&) {
  // The flag picks the format: false gives the long one here, true the short one in print_pool_sh.
  LOG_PRINT_L0("Pool state: \n" << node_core().print_pool(false));
  return true;
}

bool daemon_cmmands_handler::print_pool_sh(const args_t&) {
  LOG_PRINT_L0("Pool state: \n" << node_core().print_pool(true));
  return true;
}

// Refused while the miner is idle, since there would be no rate to show. hide_hr needs no such
// check, as switching the display off makes sense at any time.
bool daemon_cmmands_handler::show_hr(const args_t&) {
  if (!node_core().get_miner().is_mining()) {
    std::cout << "Mining is not started. You need start mining before you can see hash rate." << std::endl;
    return true;
  }
  node_core().get_miner().do_print_hashrate(true);
  return true;
}

bool daemon_cmmands_handler::hide_hr(const args_t&) {
  node_core().get_miner().do_print_hashrate(false);
  return true;
}

bool daemon_cmmands_handler::save(const args_t&) {
  node_core().get_blockchain_storage().store_blockchain();
  return true;
}

bool daemon_cmmands_handler::set_log(const args_t& args) {
  if (args.size() != 1) {
    std::cout << "use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }
  // The type is unsigned, so the range check further down needs only the upper bound: "4" is
  // accepted, "5" is refused with the range message.
  uint16_t level = 0;
  if (!keel::string_tools::get_xtype_from_string(level, args.front())) {
    std::cout << "wrong number format, use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }
  if (level > 4) {
    std::cout << "wrong number range, use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }
  // The first argument, true, makes this call set the level. Called without arguments, as in the
  // option code, the same function reads it.
  keel::log_space::log_singletone::get_set_log_detalisation_level(true, level);
  return true;
}

bool daemon_cmmands_handler::diff(const args_t&) {
  const dravenholt::difficulty_type difficulty =
      node_core().get_blockchain_storage().get_difficulty_for_next_block();
  const uint64_t height = node_core().get_current_blockchain_height();
  // The hash rate is an estimate derived from the next block's difficulty, not a measurement: a
  // difficulty of 6000 is shown as 100 H/s.
  LOG_PRINT_GREEN("BH: " << height << ", DIFF: " << difficulty << ", HR: " << difficulty / 60 << " H/s", 0);
  return true;
}
