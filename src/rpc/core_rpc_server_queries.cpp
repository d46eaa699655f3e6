// Read-only questions of wallets and monitoring tools: height, node summary, missing blocks,
// random outputs, output indexes and transactions by id.
#include <cstring>
#include <sstream>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "misc_log.h"
#include "rpc/core_rpc_server.h"
#include "string_tools.h"

namespace dravenholt {

namespace {
// A wallet's refresh takes what one answer gives and asks again; the store caps it lower still.
constexpr size_t GET_BLOCKS_MAX_COUNT = 1000;
}  // namespace

bool core_rpc_server::on_get_height(const COMMAND_RPC_GET_HEIGHT::request&, COMMAND_RPC_GET_HEIGHT::response& res,
                                    connection_context&) {
  // A busy node still returns true and leaves the height unset, so the status has to be read
  // first. The other handlers below open with the same gate.
  if (!check_core_busy()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  res.height = m_core.get_current_blockchain_height();
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

// Collects figures from the core, its block storage and the peer-to-peer node. No lock is held
// here across the reads, so the numbers may belong to slightly different moments, and both
// subtractions below are guarded for that reason.
bool core_rpc_server::on_get_info(const COMMAND_RPC_GET_INFO::request&, COMMAND_RPC_GET_INFO::response& res,
                                  connection_context&) {
  if (!check_core_busy()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  blockchain_storage& storage = m_core.get_blockchain_storage();
  res.height = m_core.get_current_blockchain_height();
  res.target_height = m_core.get_target_blockchain_height();
  res.difficulty = storage.get_difficulty_for_next_block();
  // Each value is read by itself; a block in between must not make the count wrap.
  const uint64_t total = storage.get_total_transactions();
  // Takes one transaction per block off the total, which leaves out the miner transactions. A
  // total of 1500 at height 1000 gives 500, and a total at or below the height gives 0.
  res.tx_count = total > res.height ? total - res.height : 0;
  res.tx_pool_size = m_core.get_pool_transactions_count();
  res.alt_blocks_count = storage.get_alternative_blocks_count();
  const uint64_t total_connections = m_p2p.get_connections_count();
  uint64_t outgoing = 0;
  // The callback returns true for each peer, so it never cuts the walk short and the count covers
  // every connection it is shown.
  m_p2p.for_each_connection([&](p2p_node::payload_context& context, uint64_t) {
    if (!context.m_is_income) ++outgoing;
    return true;
  });
  res.outgoing_connections_count = outgoing;
  // Incoming is what remains of the earlier total: 12 connections with 8 outgoing give 4. If peers
  // change between the two reads and 7 meets 8, the answer is 0 instead of a huge unsigned number.
  res.incoming_connections_count = total_connections > outgoing ? total_connections - outgoing : 0;
  res.white_peerlist_size = m_p2p.get_peerlist_manager().get_white_peers_count();
  res.grey_peerlist_size = m_p2p.get_peerlist_manager().get_gray_peers_count();
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request& req,
                                    COMMAND_RPC_GET_BLOCKS_FAST::response& res, connection_context&) {
  if (!check_core_busy()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  std::list<std::pair<block, std::list<transaction>>> blocks;
  // Writes both heights straight into the response, while the blocks land in a local list that
  // still has to be turned into blobs.
  if (!m_core.find_blockchain_supplement(req.block_ids, blocks, res.current_height, res.start_height,
                                         GET_BLOCKS_MAX_COUNT)) {
    res.status = CORE_RPC_STATUS_FAILED;
    // This is the one failure in these query handlers that returns false besides setting the
    // status; the others return true.
    return false;
  }
  for (const auto& entry : blocks) {
    res.blocks.emplace_back();
    // The entry is added empty and then filled in place, which saves copying its blobs. The
    // reference is used only until the next emplace_back, so growth of the container cannot leave
    // it dangling.
    block_complete_entry& out = res.blocks.back();
    out.block = block_to_blob(entry.first);
    for (const transaction& tx : entry.second) out.txs.push_back(tx_to_blob(tx));
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool core_rpc_server::on_get_random_outs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                         COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res,
                                         connection_context&) {
  if (!check_core_busy()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  // The core fills the same res that carries the status, so the failed status is set beforehand
  // and replaced only once the call has succeeded.
  res.status = CORE_RPC_STATUS_FAILED;
  if (!m_core.get_random_outs_for_amounts(req, res)) return true;
  res.status = CORE_RPC_STATUS_OK;
  std::stringstream ss;
  // From here on only log text is built, and the response is already complete. Amount 500 with
  // indexes 3 and 9 prints as "[500]:3 9 ".
  for (const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount& ofa : res.outs) {
    ss << "[" << ofa.amount << "]:";
    // An amount without outputs is logged as an error but stays in the answer, and the status
    // remains OK. A client has to expect an empty list.
    if (ofa.outs.empty()) {
      LOG_ERROR("internal error: ofa.outs.size() is empty for amount " << ofa.amount);
      continue;
    }
    for (const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::out_entry& entry : ofa.outs)
      ss << entry.global_index << " ";
    ss << "\n";
  }
  LOG_PRINT_L2("COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: \n" << ss.str());
  return true;
}

bool core_rpc_server::on_get_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& req,
                                     COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& res, connection_context&) {
  if (!check_core_busy()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  // The indexes go directly into the response, and the log line below gives only their number.
  if (!m_core.get_tx_outputs_gindexs(req.txid, res.o_indexes)) {
    res.status = CORE_RPC_STATUS_FAILED;
    return true;
  }
  res.status = CORE_RPC_STATUS_OK;
  LOG_PRINT_L2("COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES: [" << res.o_indexes.size() << "]");
  return true;
}

bool core_rpc_server::on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request& req,
                                          COMMAND_RPC_GET_TRANSACTIONS::response& res, connection_context&) {
  if (!check_core_busy()) {
    res.status = CORE_RPC_STATUS_BUSY;
    return true;
  }
  std::vector<crypto::hash> ids;
  // All ids are decoded before the core is asked, so one malformed id fails the whole request and
  // nothing is looked up.
  for (const std::string& hex : req.txs_hashes) {
    std::string bytes;
    if (!keel::string_tools::parse_hexstr_to_binbuff(hex, bytes)) {
      res.status = "Failed to parse hex representation of transaction hash";
      return true;
    }
    // The memcpy below always copies sizeof(id) bytes, so a shorter string would be read past its
    // end and a longer one silently cut. The length must therefore match exactly.
    if (bytes.size() != sizeof(crypto::hash)) {
      res.status = "Failed, size of data mismatch";
      return true;
    }
    crypto::hash id;
    std::memcpy(&id, bytes.data(), sizeof(id));
    ids.push_back(id);
  }
  std::list<transaction> txs;
  std::list<crypto::hash> missed;
  // An id that ends up in missed is not a failure: the request still ends with OK and the id is
  // returned in missed_tx.
  if (!m_core.get_transactions(ids, txs, missed)) {
    res.status = CORE_RPC_STATUS_FAILED;
    return true;
  }
  // Found transactions are returned without their ids. Once an id is missed, positions in
  // txs_as_hex no longer line up with those in the request.
  for (const transaction& tx : txs) res.txs_as_hex.push_back(keel::string_tools::buff_to_hex_nodelimer(tx_to_blob(tx)));
  for (const crypto::hash& id : missed) res.missed_tx.push_back(keel::string_tools::pod_to_hex(id));
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

}  // namespace dravenholt
