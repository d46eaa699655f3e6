// The calls that change the node's state: a wallet's transaction, and the built-in miner's
// start and stop, with its status.
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include <boost/thread/thread.hpp>

#include "dravenholt_core/account_address.h"
#include "dravenholt_protocol/dravenholt_connection_context.h"
#include "misc_log.h"
#include "net/http_base.h"
#include "rpc/core_rpc_server.h"
#include "string_tools.h"

namespace dravenholt {

// Every path returns true, so a caller learns the outcome from res.status alone. The steps depend
// on each other: the hex becomes the blob, the core judges the blob and fills tvc, and the relay
// comes last.
bool core_rpc_server::on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request& req,
                                     COMMAND_RPC_SEND_RAW_TX::response& res, connection_context&) {
  if (!check_core_ready()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  std::string tx_blob;
  if (!keel::string_tools::parse_hexstr_to_binbuff(req.tx_as_hex, tx_blob)) {
    // Outside text: escaped and cut, so it cannot forge or flood log lines.
    LOG_PRINT_L0("[on_send_raw_tx]: Failed to parse tx from hexbuff: " << keel::net_utils::http::text_for_log(req.tx_as_hex));
    res.status = CORE_RPC_STATUS_FAILED;
    return true;
  }
  // The relay's context names no connection, so every handshaken peer gets the transaction.
  dravenholt_connection_context fake_context{};
  fake_context.m_started = ::time(nullptr);
  tx_verification_context tvc{};
  // A false return and the m_verification_failed flag are separate reports from the core. Both
  // give the client the same failed status, and only the log line tells them apart.
  if (!m_core.handle_incoming_tx(tx_blob, tvc, false)) {
    LOG_PRINT_L0("[on_send_raw_tx]: Failed to process tx");
    res.status = CORE_RPC_STATUS_FAILED;
    return true;
  }
  if (tvc.m_verification_failed) {
    LOG_PRINT_L0("[on_send_raw_tx]: tx verification failed");
    res.status = CORE_RPC_STATUS_FAILED;
    return true;
  }
  // An accepted transaction that is not to be passed on gets its own status text, so a client that
  // compares only with the OK status counts it as not sent.
  if (!tvc.m_should_be_relayed) {
    LOG_PRINT_L0("[on_send_raw_tx]: tx accepted, but not relayed");
    res.status = "Not relayed";
    return true;
  }
  NOTIFY_NEW_TRANSACTIONS::request r;
  r.txs.push_back(tx_blob);
  // Sends the same bytes the core has just accepted. The relay's result is not read here, so OK
  // means handed over for relay, not received by a peer.
  m_core.get_protocol()->relay_transactions(r, fake_context);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_start_mining(const COMMAND_RPC_START_MINING::request& req,
                                      COMMAND_RPC_START_MINING::response& res, connection_context&) {
  if (!check_core_ready()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  account_public_address adr;
  if (!get_account_address_from_str(adr, req.miner_address)) {
    res.status = "Failed, wrong address";
    return true;
  }
  boost::thread::attributes attrs;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages, because some systems refuse a thread stack size that is not a
  // multiple of the page size. With 4096-byte pages, 10000 becomes 14095 / 4096 = 3 pages, or
  // 12288, while 8192 stays 8192.
  attrs.set_stack_size((miner::thread_stack_size + page - 1) / page * page);
  // The miner refuses a count of 0 or over its cap; a 64-bit count must not wrap into range.
  const size_t threads = req.threads_count > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(req.threads_count);
  // Where size_t has 32 bits, a request for 4294967297 threads arrives here as 4294967295 and not
  // as 1.
  if (!m_core.get_miner().start(adr, threads, attrs)) {
    res.status = "Failed, mining not started";
    return true;
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_stop_mining(const COMMAND_RPC_STOP_MINING::request&, COMMAND_RPC_STOP_MINING::response& res,
                                     connection_context&) {
  // Stopping does not ask check_core_ready first, unlike starting and the status call, so a core
  // that is not ready does not hold it up.
  if (!m_core.get_miner().stop()) {
    res.status = "Failed, mining not stopped";
    return true;
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_mining_status(const COMMAND_RPC_MINING_STATUS::request&,
                                       COMMAND_RPC_MINING_STATUS::response& res, connection_context&) {
  if (!check_core_ready()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  const miner& lmwr = m_core.get_miner();
  res.active = lmwr.is_mining();
  // Speed, thread count and address are filled in only while mining, so a client must look at
  // active before it reads them.
  if (res.active) {
    res.speed = lmwr.get_speed();
    res.threads_count = lmwr.get_threads_count();
    res.address = get_account_address_as_str(lmwr.get_mining_address());
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

}  // namespace dravenholt
